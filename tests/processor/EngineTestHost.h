#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "host/InProcessHost.h"
#include "processor/PluginProcessor.h"

// A host of our own for engine tests: sets the layout, prepares, sets parameters in their own
// units and pushes generated input through processBlock in blocks of chosen sizes.
class EngineTestHost
{
public:
    using Layout = InProcessHost::Layout;

    // Input value of sample index (counted from the first block after preparation) and channel.
    using Signal = std::function<float (juce::int64 sample, int channel)>;
    // Called after each block with the block's first sample index and its output.
    using BlockObserver = std::function<void (juce::int64 firstSample, const juce::AudioBuffer<float>& block)>;

    explicit EngineTestHost (juce::int64 seed = 1) : processor (std::make_unique<CairnV1AudioProcessor>())
    {
        processor->setRandomSeed (seed);
        processor->setPlayHead (&playHead);
    }

    static int inputsOf (Layout layout) { return InProcessHost::inputsOf (layout); }
    static int outputsOf (Layout layout) { return InProcessHost::outputsOf (layout); }

    bool prepare (double sampleRate, int blockSize, Layout layout = Layout::stereoToStereo)
    {
        currentLayout = layout;
        rate = sampleRate;
        return InProcessHost::prepare (*processor, layout, playHead, sampleRate, blockSize);
    }

    // Sets a parameter in its own units (a choice by index, a bool as 0 or 1).
    void set (const juce::String& id, float value)
    {
        auto* parameter = processor->parameterState.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Runs numSamples of input in blocks whose sizes come from blockSizes (called per block).
    void run (juce::int64 numSamples, const Signal& signal, const std::function<int()>& blockSizes,
              const BlockObserver& observer = {})
    {
        const auto channels = juce::jmax (inputsOf (currentLayout), outputsOf (currentLayout));
        for (juce::int64 done = 0; done < numSamples;)
        {
            const auto length = (int) juce::jmin ((juce::int64) juce::jmax (1, blockSizes()), numSamples - done);
            block.setSize (channels, length, false, false, true);
            block.clear();
            for (int channel = 0; channel < inputsOf (currentLayout); ++channel)
                for (int i = 0; i < length; ++i)
                    block.setSample (channel, i, signal (position + i, channel));

            processBlock();
            if (observer)
                observer (position, block);

            position += length;
            playHead.timeInSamples = position;
            done += length;
        }
    }

    void run (juce::int64 numSamples, const Signal& signal, int blockSize, const BlockObserver& observer = {})
    {
        run (numSamples, signal, [blockSize] { return blockSize; }, observer);
    }

    // Overridable so a test can wrap the call (for example in an allocation count).
    std::function<void (juce::AudioBuffer<float>&)> processWrapper;

    static float silence (juce::int64, int) { return 0.0f; }

    // Loud sine bursts at 48 kHz that start every period samples and last burstLength samples; each
    // channel has its own pitch.
    static float sineBursts (juce::int64 t, int channel, juce::int64 period, juce::int64 burstLength)
    {
        if (t % period > burstLength)
            return 0.0f;
        return 0.6f * (float) std::sin (6.283185307179586 * (220.0 + 55.0 * channel) * (double) t / 48000.0);
    }

    std::unique_ptr<CairnV1AudioProcessor> processor;
    InProcessHost::PlayHead playHead;
    juce::AudioBuffer<float> block;
    juce::int64 position = 0;
    double rate = 48000.0;
    Layout currentLayout = Layout::stereoToStereo;

private:
    void processBlock()
    {
        if (processWrapper)
            processWrapper (block);
        else
            processor->processBlock (block, midi);
    }

    juce::MidiBuffer midi;
};
