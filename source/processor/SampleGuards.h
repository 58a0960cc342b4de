#pragma once

#include <juce_core/juce_core.h>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// What the audio block lets into the engine and out of it.
namespace SampleGuards
{
// The largest input magnitude the engine takes, 120 dB above full scale: far beyond any real signal,
// and far enough below the largest float that no sum of loops and no filter's recursion overflows.
inline constexpr float maxInputMagnitude = 1.0e6f;

// A sample that is no finite number is silence; a larger one is as loud as the engine takes.
inline void limitInput (float* samples, int numSamples) noexcept
{
    auto i = 0;
   #if defined(__SSE2__)
    {
        // Four at a time: the compiler does not vectorise the loop below on its own.
        const auto limit = _mm_set1_ps (maxInputMagnitude), negativeLimit = _mm_set1_ps (-maxInputMagnitude);
        const auto largest = _mm_set1_ps (std::numeric_limits<float>::max()), sign = _mm_set1_ps (-0.0f);
        for (; i + 4 <= numSamples; i += 4)
        {
            const auto x = _mm_loadu_ps (samples + i);
            const auto finite = _mm_cmple_ps (_mm_andnot_ps (sign, x), largest); // false for NaN and infinity
            const auto limited = _mm_min_ps (_mm_max_ps (x, negativeLimit), limit);
            _mm_storeu_ps (samples + i, _mm_and_ps (finite, limited));
        }
    }
   #endif
    for (; i < numSamples; ++i)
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
