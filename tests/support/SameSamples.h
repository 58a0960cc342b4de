#pragma once

// The inline stand-ins for framework processors must give the framework's samples bit for bit;
// these run one segment through both and compare.
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cstring>

namespace same_samples
{
// The first `length` samples of every channel: noise at `level` in `expected`, copied to `actual`.
inline void fillWithNoise (juce::AudioBuffer<float>& expected, juce::AudioBuffer<float>& actual, int length,
                           float level, juce::Random& random)
{
    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        for (int i = 0; i < length; ++i)
            expected.setSample (channel, i, level * (random.nextFloat() * 2.0f - 1.0f));
    actual.makeCopyOf (expected, true);
}

inline juce::dsp::AudioBlock<float> firstSamples (juce::AudioBuffer<float>& buffer, int length)
{
    return juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) length);
}

// Which channel first differs over the first `length` samples, if any.
inline ::testing::AssertionResult identical (const juce::AudioBuffer<float>& expected,
                                             const juce::AudioBuffer<float>& actual, int length)
{
    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        if (std::memcmp (expected.getReadPointer (channel), actual.getReadPointer (channel),
                         (size_t) length * sizeof (float))
            != 0)
            return ::testing::AssertionFailure() << "channel " << channel << " differs";
    return ::testing::AssertionSuccess();
}

// One segment through the framework's processor and ours, each in place.
template <typename Framework, typename Ours>
::testing::AssertionResult processBoth (Framework& framework, Ours& ours, juce::AudioBuffer<float>& expected,
                                        juce::AudioBuffer<float>& actual, int length)
{
    auto expectedBlock = firstSamples (expected, length);
    auto actualBlock = firstSamples (actual, length);
    framework.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
    ours.process (juce::dsp::ProcessContextReplacing<float> (actualBlock));
    return identical (expected, actual, length);
}
} // namespace same_samples
