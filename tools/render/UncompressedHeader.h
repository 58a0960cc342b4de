#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Where a WAV or AIFF file's samples are and what a frame of them is, read by us before the
// framework's reader sees the file. That reader walks every chunk to the end of the file and trusts
// each one: it allocates a chunk at its declared length, loops for ever on labels cut short,
// divides by the frame's size, copies frames in passes of a fixed size, and decodes only some sample
// sizes. So it is given a header of our own that holds only the format chunk and the sample
// chunk's head, followed by the file's samples: no other chunk reaches it.
namespace UncompressedHeader
{
// Well above the two channels the tool renders, and small enough that a frame of 32-bit samples
// stays within the 5760 bytes the framework's readers copy in one pass.
constexpr int maxChannels = 256;

// Chunks walked to find the format; a few KB of headers are read, nothing is mapped.
constexpr int maxChunks = 256;
// Chunks walked in all to find the samples once the format is known: as the framework's reader
// walks, any number of other chunks may stand between them, but the walk stays short.
constexpr int maxChunksToSamples = 1 << 16;

// Why frames of this kind cannot be decoded: a sample size the framework's readers have no case
// for, floating point of another size than 32 bits, no channels or more than maxChannels. Empty if
// they can.
juce::String whyRefused (juce::int64 channels, juce::int64 bits, bool floatingPoint);

// What the walk found: the reader's view of the file, or why there is none.
struct Samples
{
    juce::String refusal;
    bool aiff = false;
    // The reader is given this header, then the file's bytes from `from` to `to`: the rest of the
    // sample chunk, as far as the file holds it.
    juce::MemoryBlock header;
    juce::int64 from = 0, to = 0;
    // The bytes from where the samples start to the end of what holds them, which the declared
    // samples must fit: the file's end for WAV, the sound chunk's end as the file holds it for AIFF.
    juce::int64 heldBytes = 0;
};

// The format chunk is the last one before the samples; the sample chunk is the first after it (in
// AIFF, where the two may come in either order, the walk ends once it has met both). Chunks after
// that are never read. Files that are no WAV or AIFF give nothing; they are left to the framework's
// readers.
std::optional<Samples> find (const juce::File& file);
} // namespace UncompressedHeader
