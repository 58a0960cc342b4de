#pragma once

#include "MidiModule.h"

#include <array>
#include <atomic>

// Kind 2: each voice's pitch is the last note-on on its channel, in semitones from a reference
// note. Steps on MIDI note-ons.
class MidiControllerMidiModule : public MidiModule
{
public:
    static constexpr size_t recordSize = 32;
    static constexpr int defaultReferenceNote = 36;

    MidiControllerMidiModule (PlaybackInfo& info, StateChangedCallback callback);
    ~MidiControllerMidiModule() override;

    // Takes the note-on's pitch for every voice listening on its channel (under the module's
    // lock, so a state report reads the pitches whole), then steps as the base does.
    std::array<bool, numVoices> applyMidiMessage (const juce::MidiMessage& message) override;

    bool isProgressionStylePermitted (ProgressionStyle style) override;
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock block) override;
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override;
    double getPitchInternal (int voice) override;
    void advance (int voice) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    std::array<std::atomic<int>, numVoices> pitches {};
    std::atomic<int> referenceNote { defaultReferenceNote };
};
