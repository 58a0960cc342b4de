#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PitchSequencerManager.h"

// Owner of the pitch sequencer; its own operations are stopping the sequence and stepping it.
class TandemManager
{
public:
    explicit TandemManager (juce::AudioProcessorValueTreeState& state);

    void stopSequence();
    void increment (int numSamples);

    PitchSequencerManager pitchSequencer;

private:
    juce::AudioProcessorValueTreeState& parameterState;
};
