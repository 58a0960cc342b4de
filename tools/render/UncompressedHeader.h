#pragma once

#include <juce_core/juce_core.h>

// What a WAV or AIFF file says a frame is, read by us before the framework's reader opens or maps
// it: that reader divides by the frame's size, copies frames in passes of a fixed size, and decodes
// only some sample sizes, so a header outside those kills, holds or fools the tool.
namespace UncompressedHeader
{
// Well above the two channels the tool renders, and small enough that a frame of 32-bit samples
// stays within the 5760 bytes the framework's readers copy in one pass.
constexpr int maxChannels = 256;

// Chunks walked to find the format; a few KB of headers are read, nothing is mapped.
constexpr int maxChunks = 256;

// Why frames of this kind cannot be decoded: a sample size the framework's readers have no case
// for, floating point of another size than 32 bits, no channels or more than maxChannels. Empty if
// they can.
juce::String whyRefused (juce::int64 channels, juce::int64 bits, bool floatingPoint);

// Why the file's frames cannot be decoded as it declares them, or empty. Files that are no WAV or
// AIFF, and those the framework's reader refuses anyway (compressed ones), are left to it.
juce::String whyFrameRefused (const juce::File& file);
} // namespace UncompressedHeader
