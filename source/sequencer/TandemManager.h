#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

#include "PitchSequencerManager.h"

// Owner of the pitch sequencer; its own operations are stopping the sequence and stepping it.
class TandemManager
{
public:
    explicit TandemManager (juce::AudioProcessorValueTreeState& state);

    void stopSequence();
    void increment (int numSamples);

    // In sync modes 1 and 2 the host's transport plays, pauses or stops the sequence: at each start
    // or stop seen while linked, and once at the first linked block after a peer connected when the
    // sequence's playing state differs from the host's, so a start or stop made while no peer was
    // linked still reaches it. Audio thread, under the engine's link lock.
    void followHostTransport (bool hostPlaying, bool hostChanged);

    // Set when a peer connects; a Playback message from that peer clears it, so the peer's own
    // choice wins whether it comes before or after the first linked block.
    std::atomic<bool> hostTransportDueAtLink { false };

    PitchSequencerManager pitchSequencer;

private:
    juce::AudioProcessorValueTreeState& parameterState;
};
