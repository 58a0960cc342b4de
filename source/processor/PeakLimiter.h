#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

// The framework's compressor with peak level detection, step for step and bit for bit, with its
// per-sample work inline: the framework makes two out-of-line calls per sample and channel. For at
// most two channels, as the output has.
class PeakLimiter
{
public:
    PeakLimiter() { update(); }

    void setThreshold (float newThresholdDb) noexcept
    {
        thresholdDb = newThresholdDb;
        update();
    }

    void setRatio (float newRatio) noexcept
    {
        jassert (newRatio >= 1.0f);
        ratio = newRatio;
        update();
    }

    void setAttack (float newAttackMs) noexcept
    {
        attackMs = newAttackMs;
        update();
    }

    void setRelease (float newReleaseMs) noexcept
    {
        releaseMs = newReleaseMs;
        update();
    }

    void prepare (const juce::dsp::ProcessSpec& spec) noexcept
    {
        jassert (spec.sampleRate > 0);
        jassert (spec.numChannels > 0 && spec.numChannels <= maxChannels);
        sampleRate = spec.sampleRate;
        expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;
        update();
        reset();
    }

    void reset() noexcept { envelope.fill (0.0f); }

    template <typename ProcessContext>
    void process (const ProcessContext& context) noexcept
    {
        const auto& inputBlock = context.getInputBlock();
        auto& outputBlock = context.getOutputBlock();
        const auto numChannels = juce::jmin (outputBlock.getNumChannels(), (size_t) maxChannels);
        const auto numSamples = outputBlock.getNumSamples();

        jassert (inputBlock.getNumChannels() == outputBlock.getNumChannels());
        jassert (inputBlock.getNumSamples() == numSamples);

        if (context.isBypassed)
        {
            outputBlock.copyFrom (inputBlock);
            return;
        }

        // Locals, since the output samples could otherwise alias the settings.
        const auto attack = attackCoefficient, release = releaseCoefficient;
        const auto limit = threshold, limitInverse = thresholdInverse, exponent = ratioInverse - 1.0f;

        const auto limitSample = [=] (float in, float& previous)
        {
            const auto level = std::abs (in);
            const auto coefficient = level > previous ? attack : release;
            previous = level + coefficient * (previous - level);

            const auto gain = previous < limit ? 1.0f : std::pow (previous * limitInverse, exponent);
            return gain * in;
        };

        // Both channels in one pass, so their envelopes' recursions overlap.
        if (numChannels == 2)
        {
            const auto* left = inputBlock.getChannelPointer (0);
            const auto* right = inputBlock.getChannelPointer (1);
            auto* leftOut = outputBlock.getChannelPointer (0);
            auto* rightOut = outputBlock.getChannelPointer (1);
            auto leftEnvelope = envelope[0], rightEnvelope = envelope[1];

            for (size_t i = 0; i < numSamples; ++i)
            {
                const auto l = limitSample (left[i], leftEnvelope);
                const auto r = limitSample (right[i], rightEnvelope);
                leftOut[i] = l;
                rightOut[i] = r;
            }

            envelope = { leftEnvelope, rightEnvelope };
        }
        else if (numChannels == 1)
        {
            const auto* input = inputBlock.getChannelPointer (0);
            auto* output = outputBlock.getChannelPointer (0);
            auto previous = envelope[0];

            for (size_t i = 0; i < numSamples; ++i)
                output[i] = limitSample (input[i], previous);

            envelope[0] = previous;
        }
    }

private:
    static constexpr size_t maxChannels = 2;

    // A time below a microsecond is instant.
    float coefficientFor (float timeMs) const noexcept
    {
        return timeMs < 1.0e-3f ? 0.0f : static_cast<float> (std::exp (expFactor / timeMs));
    }

    void update() noexcept
    {
        threshold = juce::Decibels::decibelsToGain (thresholdDb, -200.0f);
        thresholdInverse = 1.0f / threshold;
        ratioInverse = 1.0f / ratio;
        attackCoefficient = coefficientFor (attackMs);
        releaseCoefficient = coefficientFor (releaseMs);
    }

    std::array<float, maxChannels> envelope {};
    double sampleRate = 44100.0, expFactor = -0.142;
    float thresholdDb = 0.0f, ratio = 1.0f, attackMs = 1.0f, releaseMs = 100.0f;
    float threshold = 1.0f, thresholdInverse = 1.0f, ratioInverse = 1.0f;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
};
