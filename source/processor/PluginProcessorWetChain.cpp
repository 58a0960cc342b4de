#include "PluginProcessor.h"
#include "SampleGuards.h"

#include <array>

// The wet chain of a segment: cutoffs, filters and wet gain, the mix into the host buffer and the
// output limiter, and the guard that lets nothing that is no number stay in them.

void CairnV1AudioProcessor::runWetChain (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const auto nyquistLimit = 0.499f * (float) preparedSampleRate.load();
    highpassCutoffSmoother.setTargetValue (juce::jmin (highpassCutoff, nyquistLimit));
    lowpassCutoffSmoother.setTargetValue (juce::jmin (lowpassCutoff, nyquistLimit));
    wetChain.get<highpassIndex>().setCutoffFrequency (highpassCutoffSmoother.getNextValue());
    wetChain.get<lowpassIndex>().setCutoffFrequency (lowpassCutoffSmoother.getNextValue());
    // A whole block's worth per segment, so the smoothing time is counted in blocks.
    highpassCutoffSmoother.skip (currentBlockSize - 1);
    lowpassCutoffSmoother.skip (currentBlockSize - 1);

    auto& wetGain = wetChain.get<wetGainIndex>();
    wetGain.setGainLinear (wetGainValue);
    auto wetBlock = juce::dsp::AudioBlock<float> (wetBuffer).getSubBlock ((size_t) startSample, (size_t) numSamples);

    // The wet chain's stages in their order (high-pass, low-pass, wet gain), then the mix into the
    // host buffer and the output limiter, all in one pass: each sample goes through the same steps
    // as it would stage by stage, and the filters' and the limiter's recursions overlap.
    const auto outputs = juce::jmin (numOutputChannels, buffer.getNumChannels());
    const auto mixed = (size_t) juce::jmin (wetBuffer.getNumChannels(), outputs);
    const auto limited = (size_t) juce::jlimit (0, (int) PeakLimiter::maxChannels, outputs);
    float* const out[2] = { limited > 0 ? buffer.getWritePointer (0) : nullptr,
                            limited > 1 ? buffer.getWritePointer (1) : nullptr };
    PeakLimiter::Running limiting (limiter);

    // The wet gain's own values, taken a stretch at a time by letting it scale ones.
    constexpr int stretch = WetFilterHandOver::maxStretch;
    std::array<float, stretch> gains;
    auto& highpass = wetChain.get<highpassIndex>();
    auto& lowpass = wetChain.get<lowpassIndex>();

    for (int done = 0; done < numSamples; done += stretch)
    {
        const auto length = juce::jmin (stretch, numSamples - done);
        if (wetGain.isSmoothing())
        {
            std::fill (gains.begin(), gains.begin() + length, 1.0f);
            float* gainChannels[] = { gains.data() };
            auto gainBlock = juce::dsp::AudioBlock<float> (gainChannels, 1, (size_t) length);
            wetGain.process (juce::dsp::ProcessContextReplacing<float> (gainBlock));
        }
        else
        {
            // A gain that has arrived gives its target for every sample and stays where it is.
            std::fill (gains.begin(), gains.begin() + length, wetGain.getGainLinear());
        }

        const auto first = (size_t) (startSample + done);
        const auto gainMixAndLimit = [&] (size_t i, float& left, float& right)
        {
            left *= gains[i];
            right *= gains[i];

            const auto n = first + i;
            if (limited > 0)
                out[0][n] = limiting.processSample (0, mixed > 0 ? out[0][n] + left : out[0][n]);
            if (limited > 1)
                out[1][n] = limiting.processSample (1, mixed > 1 ? out[1][n] + right : out[1][n]);
        };

        const auto stretchBlock = wetBlock.getSubBlock ((size_t) done, (size_t) length);
        const auto endOfStretch = done + length >= numSamples;
        if (wetHandOver.isRunning())
        {
            wetHandOver.runOver (highpass, lowpass, stretchBlock);
            StateVariableFilter::processInSeries (highpass, lowpass, stretchBlock, [&] (size_t i, float& left, float& right)
            {
                wetHandOver.mix (i, left, right);
                gainMixAndLimit (i, left, right);
            }, endOfStretch);
            wetHandOver.finishStretch();
        }
        else
        {
            StateVariableFilter::processInSeries (highpass, lowpass, stretchBlock, gainMixAndLimit, endOfStretch);
        }
    }

    limiting.finish();
    clearNonFiniteState (buffer, startSample, numSamples);
}

void CairnV1AudioProcessor::clearNonFiniteState (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // With the input limited nothing here should ever become no number; if something does, it goes
    // no further: a state that is no number starts again from silence.
    for (auto* filter : { &wetChain.get<highpassIndex>(), &wetChain.get<lowpassIndex>() })
        if (! filter->getState().isFinite())
            filter->reset();

    // Every sample that leaves the block passed the limiter, whose envelope stays no number once
    // such a sample has passed: only then can there be samples to silence.
    if (limiter.hasFiniteEnvelope())
        return;

    const auto outputs = juce::jmin (numOutputChannels, buffer.getNumChannels());
    for (int channel = 0; channel < outputs; ++channel)
        SampleGuards::replaceNonFinite (buffer.getWritePointer (channel, startSample), numSamples);
    limiter.reset();
}

