#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "RenderOptions.h"
#include "host/InProcessHost.h"

// Loads the processor in-process as a host would and pushes audio through it.
class RenderHost
{
public:
    explicit RenderHost (const RenderOptions& options);

    // Applies "id=value" settings in the parameters' own units; returns an error message or "".
    static juce::String applyParameterValues (juce::AudioProcessor& processor,
                                              const std::vector<std::pair<juce::String, juce::String>>& values);

    // The identity and every parameter in host order with range, default and choices.
    static juce::String describe (juce::AudioProcessor& processor);

    // A render is a bounce (non-real-time: the engine may wait for what it asked for); the bench
    // plays as a live host does.
    enum class Timing
    {
        offline,
        realTime
    };

    juce::String prepare (juce::AudioProcessor& processor, double sampleRate, Timing timing = Timing::offline);

    // Processes the whole buffer in blocks of the chosen sizes; the buffer has the output's channel count.
    void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int numInputChannels,
                  std::vector<double>* blockSeconds = nullptr);

    InProcessHost::PlayHead playHead;

private:
    const RenderOptions& options;
    juce::Random blockSizeRandom { 1 };
};
