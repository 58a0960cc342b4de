#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

// The render's input file, read whole at its own rate. Its header is not trusted: a length the
// file cannot hold would have the tool allocate and "read" gigabytes of nothing.
namespace InputAudio
{
constexpr double maxSeconds = 3600.0;

// Why the reader's declared length is refused, or empty: more than an uncompressed file's bytes
// can hold (heldBytes: those from where its samples start to the end of what holds them), longer
// than maxSeconds at the file's own rate, or more than a compressed file decodes to (counted in
// bounded steps up to its real end, keeping nothing).
juce::String whyLengthRefused (juce::AudioFormatReader& reader, const juce::File& file, std::optional<juce::int64> heldBytes);

// The caller's refusal of what the header declares (rate, samples, channels), or empty.
using Bound = std::function<juce::String (double rate, juce::int64 length, int channels)>;

// The whole file in audio, with its rate and whether it holds floating-point samples; an error
// message, or empty on success. The header's frame, its length and the caller's bound are checked
// before anything is allocated.
juce::String read (const juce::File& file, juce::AudioBuffer<float>& audio, double& fileRate, bool& floatingPoint,
                   const Bound& whyTooLarge = {});
} // namespace InputAudio
