#pragma once

#include <juce_core/juce_core.h>
#include <cmath>

// What the audio block lets into the engine and out of it.
namespace SampleGuards
{
// The largest input magnitude the engine takes, 120 dB above full scale: far beyond any real signal,
// and far enough below the largest float that no sum of loops and no filter's recursion overflows.
inline constexpr float maxInputMagnitude = 1.0e6f;

// A sample that is no number is silence; a larger one is as loud as the engine takes.
inline void limitInput (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto sample = samples[i];
        samples[i] = std::isfinite (sample) ? juce::jlimit (-maxInputMagnitude, maxInputMagnitude, sample) : 0.0f;
    }
}

inline void replaceNonFinite (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}
} // namespace SampleGuards
