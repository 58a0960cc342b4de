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
    static constexpr size_t maxChannels = 2;

    // The recursion's memory per channel: carried over to a copy of the filter, or checked.
    struct State
    {
        std::array<float, maxChannels> s1 {}, s2 {};

        bool isFinite() const noexcept
        {
            for (size_t channel = 0; channel < maxChannels; ++channel)
                if (! std::isfinite (s1[channel]) || ! std::isfinite (s2[channel]))
                    return false;
            return true;
        }
    };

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

    State getState() const noexcept { return { s1, s2 }; }

    void setState (const State& state) noexcept
    {
        s1 = state.s1;
        s2 = state.s2;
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

        const auto stage = coefficients();
        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            const auto* input = inputBlock.getChannelPointer (channel);
            auto* output = outputBlock.getChannelPointer (channel);
            auto ls1 = s1[channel], ls2 = s2[channel];

            for (size_t i = 0; i < numSamples; ++i)
                output[i] = stage.processSample (input[i], ls1, ls2);

            s1[channel] = ls1;
            s2[channel] = ls2;
        }

        snapToZero();
    }

    // Runs `first` and then `second` over the block in place, as two process calls would, sample
    // for sample the same; both filters and both channels share one pass, so their independent
    // recursions overlap instead of waiting on each other. `then (i, left, right)` sees each
    // filtered sample (right is unused for one channel) and may change it before it is stored, so
    // the stages after the filters can share the pass too. A stretch split over several calls
    // snaps the filters' state to zero only after its last call, as one process call would.
    template <typename Then>
    static void processInSeries (StateVariableFilter& first, StateVariableFilter& second,
                                 const juce::dsp::AudioBlock<float>& block, Then&& then, bool endOfStretch = true) noexcept
    {
        const auto numChannels = juce::jmin (block.getNumChannels(), (size_t) maxChannels);
        const auto numSamples = block.getNumSamples();
        const auto a = first.coefficients(), b = second.coefficients();

        if (numChannels == 2)
        {
            auto* left = block.getChannelPointer (0);
            auto* right = block.getChannelPointer (1);
            auto a1l = first.s1[0], a2l = first.s2[0], a1r = first.s1[1], a2r = first.s2[1];
            auto b1l = second.s1[0], b2l = second.s2[0], b1r = second.s1[1], b2r = second.s2[1];

            for (size_t i = 0; i < numSamples; ++i)
            {
                auto l = a.processSample (left[i], a1l, a2l);
                auto r = a.processSample (right[i], a1r, a2r);
                l = b.processSample (l, b1l, b2l);
                r = b.processSample (r, b1r, b2r);
                then (i, l, r);
                left[i] = l;
                right[i] = r;
            }

            first.s1 = { a1l, a1r };
            first.s2 = { a2l, a2r };
            second.s1 = { b1l, b1r };
            second.s2 = { b2l, b2r };
        }
        else if (numChannels == 1)
        {
            auto* samples = block.getChannelPointer (0);
            auto a1 = first.s1[0], a2 = first.s2[0], b1 = second.s1[0], b2 = second.s2[0];

            for (size_t i = 0; i < numSamples; ++i)
            {
                auto x = b.processSample (a.processSample (samples[i], a1, a2), b1, b2);
                auto unused = 0.0f;
                then (i, x, unused);
                samples[i] = x;
            }

            first.s1[0] = a1;
            first.s2[0] = a2;
            second.s1[0] = b1;
            second.s2[0] = b2;
        }

        if (endOfStretch)
        {
            first.snapToZero();
            second.snapToZero();
        }
    }

    static void processInSeries (StateVariableFilter& first, StateVariableFilter& second,
                                 const juce::dsp::AudioBlock<float>& block) noexcept
    {
        processInSeries (first, second, block, [] (size_t, float&, float&) {});
    }

private:
    // Copied out of the filter so that writing samples cannot be taken to change them.
    struct Coefficients
    {
        float g, R2, h;
        Type type;

        float processSample (float input, float& ls1, float& ls2) const noexcept
        {
            const auto yHP = h * (input - ls1 * (g + R2) - ls2);
            const auto yBP = yHP * g + ls1;
            ls1 = yHP * g + yBP;
            const auto yLP = yBP * g + ls2;
            ls2 = yBP * g + yLP;
            return type == Type::highpass ? yHP : (type == Type::bandpass ? yBP : yLP);
        }
    };

    Coefficients coefficients() const noexcept { return { g, R2, h, filterType }; }

    void snapToZero() noexcept
    {
       #if JUCE_DSP_ENABLE_SNAP_TO_ZERO
        for (auto* state : { &s1, &s2 })
            for (auto& value : *state)
                juce::dsp::util::snapToZero (value);
       #endif
    }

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
