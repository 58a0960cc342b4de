#include <gtest/gtest.h>

#include <string>

#include "processor/StateVariableFilter.h"
#include "support/SameSamples.h"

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
            same_samples::fillWithNoise (expected, actual, length, level, random);

            // A cutoff that moves every segment, as the smoothed cutoffs do.
            const auto cutoff = 50.0f + 14000.0f * random.nextFloat();
            framework.setCutoffFrequency (cutoff);
            ours.setCutoffFrequency (cutoff);

            if (segment == 320)
            {
                framework.reset();
                ours.reset();
            }

            ASSERT_TRUE (same_samples::processBoth (framework, ours, expected, actual, length)) << "segment " << segment;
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
            same_samples::fillWithNoise (expected, actual, length, level, random);

            const auto low = 50.0f + 1950.0f * random.nextFloat(), high = 500.0f + 14500.0f * random.nextFloat();
            highpass.setCutoffFrequency (low);
            ourHighpass.setCutoffFrequency (low);
            lowpass.setCutoffFrequency (high);
            ourLowpass.setCutoffFrequency (high);

            auto expectedBlock = same_samples::firstSamples (expected, length);
            highpass.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
            lowpass.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
            StateVariableFilter::processInSeries (ourHighpass, ourLowpass, same_samples::firstSamples (actual, length));

            ASSERT_TRUE (same_samples::identical (expected, actual, length)) << "segment " << segment;
        }
    }
}
