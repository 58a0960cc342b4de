#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

// The framework's topology-preserving state-variable filter, step for step and bit for bit, with
// its per-sample work inline: the framework compiles that work out of line, a call per sample and
// channel, which was the wet chain's largest cost. For at most two channels, as the wet signal has.
class StateVariableFilter
{
public:
    using Type = juce::dsp::StateVariableTPTFilterType;

    StateVariableFilter() { update(); }

    void setType (Type newType) noexcept { filterType = newType; }

    void setCutoffFrequency (float newCutoffFrequencyHz) noexcept
    {
        jassert (juce::isPositiveAndBelow (newCutoffFrequencyHz, static_cast<float> (sampleRate * 0.5)));
        if (newCutoffFrequencyHz == cutoffFrequency)
            return; // the coefficients would come out the same
        cutoffFrequency = newCutoffFrequencyHz;
        update();
    }

    float getCutoffFrequency() const noexcept { return cutoffFrequency; }

    void prepare (const juce::dsp::ProcessSpec& spec) noexcept
    {
        jassert (spec.sampleRate > 0);
        jassert (spec.numChannels > 0 && spec.numChannels <= maxChannels);
        sampleRate = spec.sampleRate;
        reset();
        update();
    }

    void reset() noexcept
    {
        s1.fill (0.0f);
        s2.fill (0.0f);
    }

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

        // Locals, since the output samples could otherwise alias the coefficients.
        const auto gain = g, resonanceTerm = R2, scale = h;
        const auto type = filterType;

        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            const auto* input = inputBlock.getChannelPointer (channel);
            auto* output = outputBlock.getChannelPointer (channel);
            auto ls1 = s1[channel], ls2 = s2[channel];

            for (size_t i = 0; i < numSamples; ++i)
            {
                const auto yHP = scale * (input[i] - ls1 * (gain + resonanceTerm) - ls2);
                const auto yBP = yHP * gain + ls1;
                ls1 = yHP * gain + yBP;
                const auto yLP = yBP * gain + ls2;
                ls2 = yBP * gain + yLP;
                output[i] = type == Type::highpass ? yHP : (type == Type::bandpass ? yBP : yLP);
            }

            s1[channel] = ls1;
            s2[channel] = ls2;
        }

       #if JUCE_DSP_ENABLE_SNAP_TO_ZERO
        for (auto* state : { &s1, &s2 })
            for (auto& value : *state)
                juce::dsp::util::snapToZero (value);
       #endif
    }

private:
    static constexpr size_t maxChannels = 2;

    void update() noexcept
    {
        g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffFrequency / sampleRate));
        R2 = static_cast<float> (1.0 / resonance);
        h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
    }

    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    std::array<float, maxChannels> s1 {}, s2 {};

    double sampleRate = 44100.0;
    Type filterType = Type::lowpass;
    float cutoffFrequency = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
};
