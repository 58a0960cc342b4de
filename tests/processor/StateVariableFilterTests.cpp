#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "processor/StateVariableFilter.h"

// The inline filter stands in for the framework's in the wet chain: it must give the very same
// samples, through cutoff changes, segments of any length, resets and signals that die away.
TEST (StateVariableFilter, GivesTheFrameworkFiltersSamplesBitForBit)
{
    using Type = juce::dsp::StateVariableTPTFilterType;

    struct Case
    {
        const char* name;
        Type type;
        int channels;
        double rate;
    };

    const Case cases[] = {
        { "high-pass, stereo, 48 kHz", Type::highpass, 2, 48000.0 },
        { "low-pass, stereo, 44.1 kHz", Type::lowpass, 2, 44100.0 },
        { "low-pass, mono, 96 kHz", Type::lowpass, 1, 96000.0 },
        { "band-pass, mono, 48 kHz", Type::bandpass, 1, 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::dsp::ProcessSpec spec { c.rate, 512, (juce::uint32) c.channels };

        juce::dsp::StateVariableTPTFilter<float> framework;
        StateVariableFilter ours;
        framework.prepare (spec);
        framework.setType (c.type);
        ours.prepare (spec);
        ours.setType (c.type);

        juce::Random random (7);
        juce::AudioBuffer<float> expected (c.channels, 512), actual (c.channels, 512);

        for (int segment = 0; segment < 400; ++segment)
        {
            const auto length = 1 + random.nextInt (300);

            // Loud noise, then quiet noise, then silence long enough for the state to snap to zero.
            const auto level = segment < 150 ? 1.0f : (segment < 250 ? 1.0e-6f : 0.0f);
            for (int channel = 0; channel < c.channels; ++channel)
                for (int i = 0; i < length; ++i)
                    expected.setSample (channel, i, level * (random.nextFloat() * 2.0f - 1.0f));
            actual.makeCopyOf (expected, true);

            // A cutoff that moves every segment, as the smoothed cutoffs do.
            const auto cutoff = 50.0f + 14000.0f * random.nextFloat();
            framework.setCutoffFrequency (cutoff);
            ours.setCutoffFrequency (cutoff);

            if (segment == 320)
            {
                framework.reset();
                ours.reset();
            }

            auto expectedBlock = juce::dsp::AudioBlock<float> (expected).getSubBlock (0, (size_t) length);
            auto actualBlock = juce::dsp::AudioBlock<float> (actual).getSubBlock (0, (size_t) length);
            framework.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
            ours.process (juce::dsp::ProcessContextReplacing<float> (actualBlock));

            for (int channel = 0; channel < c.channels; ++channel)
                ASSERT_EQ (std::memcmp (expected.getReadPointer (channel), actual.getReadPointer (channel),
                                        (size_t) length * sizeof (float)),
                           0)
                    << "segment " << segment << ", channel " << channel;
        }
    }
}

// The wet chain runs its two filters in one pass: the same samples as one filter after the other.
TEST (StateVariableFilter, InSeriesGivesTheSamplesOfOneAfterTheOther)
{
    using Type = juce::dsp::StateVariableTPTFilterType;

    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (std::to_string (channels) + " channels");
        const juce::dsp::ProcessSpec spec { 48000.0, 512, (juce::uint32) channels };

        juce::dsp::StateVariableTPTFilter<float> highpass, lowpass;
        StateVariableFilter ourHighpass, ourLowpass;
        highpass.prepare (spec);
        lowpass.prepare (spec);
        ourHighpass.prepare (spec);
        ourLowpass.prepare (spec);
        highpass.setType (Type::highpass);
        ourHighpass.setType (Type::highpass);
        lowpass.setType (Type::lowpass);
        ourLowpass.setType (Type::lowpass);

        juce::Random random (11);
        juce::AudioBuffer<float> expected (channels, 512), actual (channels, 512);

        for (int segment = 0; segment < 300; ++segment)
        {
            const auto length = 1 + random.nextInt (300);
            const auto level = segment < 200 ? 1.0f : 0.0f;
            for (int channel = 0; channel < channels; ++channel)
                for (int i = 0; i < length; ++i)
                    expected.setSample (channel, i, level * (random.nextFloat() * 2.0f - 1.0f));
            actual.makeCopyOf (expected, true);

            const auto low = 50.0f + 1950.0f * random.nextFloat(), high = 500.0f + 14500.0f * random.nextFloat();
            highpass.setCutoffFrequency (low);
            ourHighpass.setCutoffFrequency (low);
            lowpass.setCutoffFrequency (high);
            ourLowpass.setCutoffFrequency (high);

            auto expectedBlock = juce::dsp::AudioBlock<float> (expected).getSubBlock (0, (size_t) length);
            highpass.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
            lowpass.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
            StateVariableFilter::processInSeries (ourHighpass, ourLowpass,
                                                  juce::dsp::AudioBlock<float> (actual).getSubBlock (0, (size_t) length));

            for (int channel = 0; channel < channels; ++channel)
                ASSERT_EQ (std::memcmp (expected.getReadPointer (channel), actual.getReadPointer (channel),
                                        (size_t) length * sizeof (float)),
                           0)
                    << "segment " << segment << ", channel " << channel;
        }
    }
}
