#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>

#include "StateVariableFilter.h"

// When the wet filters' state is cleared while loops play through them, their output jumps from what
// the old state would have given to what the cleared filters give: a click many times the signal's
// own steps. For a few milliseconds after a clear the old state goes on in copies of the filters, set
// as the filters are now, and its output fades out while the cleared filters' output fades in.
class WetFilterHandOver
{
public:
    // The most samples handed over per stretch: the wet pass works in stretches of at most this many.
    static constexpr int maxStretch = 256;

    // The filters have just been cleared (and prepared again, if so); their states before the clear
    // are given. A state that is no number is not handed over: the filters start from silence.
    void begin (StateVariableFilter::State highpassBefore, StateVariableFilter::State lowpassBefore,
                int lengthInSamples) noexcept
    {
        // A clear during a hand-over: what was heard is the mix of the two states, and the filters
        // are linear, so the mixed state goes on giving the mixed output.
        if (isRunning())
        {
            const auto weight = (float) done / (float) length;
            highpassBefore = blend (highpass, highpassBefore, weight);
            lowpassBefore = blend (lowpass, lowpassBefore, weight);
        }

        cancel();
        if (lengthInSamples <= 0 || ! highpassBefore.isFinite() || ! lowpassBefore.isFinite())
            return;

        highpass = highpassBefore;
        lowpass = lowpassBefore;
        length = lengthInSamples;
    }

    void cancel() noexcept
    {
        length = done = 0;
        stretchLength = 0;
    }

    bool isRunning() const noexcept { return done < length; }

    // Runs the old state through copies of the filters over the first samples of a stretch of the wet
    // input, before the filters themselves run over it in place.
    void runOver (const StateVariableFilter& highpassNow, const StateVariableFilter& lowpassNow,
                  const juce::dsp::AudioBlock<float>& input) noexcept
    {
        stretchLength = (size_t) juce::jmin ((int) input.getNumSamples(), length - done, maxStretch);
        const auto channels = juce::jmin (input.getNumChannels(), outgoing.size());

        std::array<float*, 2> pointers { outgoing[0].data(), outgoing[1].data() };
        for (size_t channel = 0; channel < channels; ++channel)
            std::copy_n (input.getChannelPointer (channel), stretchLength, pointers[channel]);

        auto oldHighpass = highpassNow;
        auto oldLowpass = lowpassNow;
        oldHighpass.setState (highpass);
        oldLowpass.setState (lowpass);
        StateVariableFilter::processInSeries (oldHighpass, oldLowpass, juce::dsp::AudioBlock<float> (pointers.data(), channels, stretchLength));
        highpass = oldHighpass.getState();
        lowpass = oldLowpass.getState();

        // A state that has become no number goes no further.
        if (! highpass.isFinite() || ! lowpass.isFinite())
            for (auto& samples : outgoing)
                std::fill_n (samples.begin(), stretchLength, 0.0f);
    }

    // Sample i of the stretch from the cleared filters, faded in over the old state's; unchanged past
    // the hand-over's end.
    void mix (size_t i, float& left, float& right) const noexcept
    {
        if (i >= stretchLength)
            return;

        const auto weight = (float) (done + (int) i + 1) / (float) length;
        left = outgoing[0][i] + weight * (left - outgoing[0][i]);
        right = outgoing[1][i] + weight * (right - outgoing[1][i]);
    }

    void finishStretch() noexcept
    {
        done += (int) stretchLength;
        stretchLength = 0;
        if (! highpass.isFinite() || ! lowpass.isFinite())
            cancel();
    }

private:
    static StateVariableFilter::State blend (const StateVariableFilter::State& from, const StateVariableFilter::State& to,
                                             float weight) noexcept
    {
        auto mixed = from;
        for (size_t channel = 0; channel < StateVariableFilter::maxChannels; ++channel)
        {
            mixed.s1[channel] += weight * (to.s1[channel] - from.s1[channel]);
            mixed.s2[channel] += weight * (to.s2[channel] - from.s2[channel]);
        }
        return mixed;
    }

    StateVariableFilter::State highpass, lowpass;
    std::array<std::array<float, maxStretch>, 2> outgoing {};
    int length = 0, done = 0;
    size_t stretchLength = 0;
};
