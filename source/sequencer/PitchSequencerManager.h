#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <memory>
#include <vector>

#include "MidiModule.h"
#include "PlaybackInfo.h"

// Gives each looper a pitch from the first pitch module, step by step.
class PitchSequencerManager
{
public:
    enum SequencerType { PitchShifter = 1, MidiController, StepSequencer, TuringMachine, Randomizer, Squares,
                         Brownian, Probability, Chord, Channels, Rhythm, Limiter, Timing };
    using PlaybackSyncing = int;

    struct ModuleEntry
    {
        int type = 0;
        std::unique_ptr<MidiModule> module;
        int entryId = 0;
    };

    PitchSequencerManager();
    ~PitchSequencerManager();

    // The first module's pitch for a voice 0..6; 0 for any other voice or without a module.
    int getPitch (int voice);
    void playSequence (bool ignored);
    void pauseSequence();

    // Records the largest block the audio thread will use and makes room for it in every module.
    // Call off the audio thread, holding engineLinkLock.
    void setMaximumBlockSize (int maxBlockSize);

    PlaybackInfo playbackInfo;
    juce::ValueTree sequencerTree { "PitchSequencerManager" };
    juce::ValueTree modulesTree { "MidiModules" };
    std::atomic<PlaybackSyncing> playbackSyncing { 1 };
    std::vector<juce::MidiMessage> pendingMidi;
    std::vector<ModuleEntry> modules;
    juce::int64 sequencePosition = 0;
    std::atomic<bool> sequencePlaying { false };
    juce::CriticalSection sequencerLock;
    juce::CriticalSection moduleListLock;
};
