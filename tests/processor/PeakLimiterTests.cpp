#include <gtest/gtest.h>

#include "processor/PeakLimiter.h"
#include "support/SameSamples.h"

// The inline limiter stands in for the framework's compressor on the output: it must give the very
// same samples, over the limit and under it, through segments of any length and a reset.
TEST (PeakLimiter, GivesTheFrameworkCompressorsSamplesBitForBit)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        float thresholdDb, ratio, attackMs, releaseMs;
    };

    const Case cases[] = {
        { "the output limiter, stereo", 2, 48000.0, -0.3f, 1000.0f, 0.001f, 10.0f },
        { "the output limiter, mono, 44.1 kHz", 1, 44100.0, -0.3f, 1000.0f, 0.001f, 10.0f },
        { "a gentle compressor, stereo, 96 kHz", 2, 96000.0, -20.0f, 4.0f, 5.0f, 80.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::dsp::ProcessSpec spec { c.rate, 512, (juce::uint32) c.channels };

        juce::dsp::Compressor<float> framework;
        PeakLimiter ours;
        framework.reset();
        framework.prepare (spec);
        framework.setThreshold (c.thresholdDb);
        framework.setRatio (c.ratio);
        framework.setAttack (c.attackMs);
        framework.setRelease (c.releaseMs);
        ours.reset();
        ours.prepare (spec);
        ours.setThreshold (c.thresholdDb);
        ours.setRatio (c.ratio);
        ours.setAttack (c.attackMs);
        ours.setRelease (c.releaseMs);

        juce::Random random (5);
        juce::AudioBuffer<float> expected (c.channels, 512), actual (c.channels, 512);

        for (int segment = 0; segment < 400; ++segment)
        {
            const auto length = 1 + random.nextInt (300);

            // Bursts well over the limit between stretches under it.
            const auto level = segment % 3 == 0 ? 3.0f : (segment % 3 == 1 ? 0.9f : 0.01f);
            same_samples::fillWithNoise (expected, actual, length, level, random);

            if (segment == 250)
            {
                framework.reset();
                ours.reset();
            }

            ASSERT_TRUE (same_samples::processBoth (framework, ours, expected, actual, length)) << "segment " << segment;
        }
    }
}
