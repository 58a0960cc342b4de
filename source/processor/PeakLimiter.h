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
    static constexpr size_t maxChannels = 2;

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

    // The envelope, to be carried over a new preparation.
    std::array<float, maxChannels> getEnvelope() const noexcept { return envelope; }
    void setEnvelope (const std::array<float, maxChannels>& newEnvelope) noexcept { envelope = newEnvelope; }

    // False once a sample that is no finite number has passed: the envelope then stays no number,
    // and so does every sample the limiter gives after it.
    bool hasFiniteEnvelope() const noexcept { return std::isfinite (envelope[0]) && std::isfinite (envelope[1]); }

    // The limiter sample by sample, for a pass that does other work too: its settings and
    // envelopes are copied in at the start and the envelopes written back by finish().
    class Running
    {
    public:
        explicit Running (PeakLimiter& limiterToRun) noexcept
            : owner (limiterToRun),
              attack (limiterToRun.attackCoefficient),
              release (limiterToRun.releaseCoefficient),
              limit (limiterToRun.threshold),
              limitInverse (limiterToRun.thresholdInverse),
              exponent (limiterToRun.ratioInverse - 1.0f),
              envelope (limiterToRun.envelope)
        {
        }

        float processSample (size_t channel, float in) noexcept
        {
            auto& previous = envelope[channel];
            const auto level = std::abs (in);
            const auto coefficient = level > previous ? attack : release;
            previous = level + coefficient * (previous - level);

            const auto gain = previous < limit ? 1.0f : std::pow (previous * limitInverse, exponent);
            return gain * in;
        }

        void finish() noexcept { owner.envelope = envelope; }

    private:
        PeakLimiter& owner;
        const float attack, release, limit, limitInverse, exponent;
        std::array<float, maxChannels> envelope;
    };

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

        Running running (*this);

        // Both channels in one pass, so their envelopes' recursions overlap.
        if (numChannels == 2)
        {
            const auto* left = inputBlock.getChannelPointer (0);
            const auto* right = inputBlock.getChannelPointer (1);
            auto* leftOut = outputBlock.getChannelPointer (0);
            auto* rightOut = outputBlock.getChannelPointer (1);

            for (size_t i = 0; i < numSamples; ++i)
            {
                const auto l = running.processSample (0, left[i]);
                const auto r = running.processSample (1, right[i]);
                leftOut[i] = l;
                rightOut[i] = r;
            }
        }
        else if (numChannels == 1)
        {
            const auto* input = inputBlock.getChannelPointer (0);
            auto* output = outputBlock.getChannelPointer (0);

            for (size_t i = 0; i < numSamples; ++i)
                output[i] = running.processSample (0, input[i]);
        }

        running.finish();
    }

private:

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
