#pragma once

#include "MidiModule.h"

#include <array>
#include <atomic>

// Kind 1: a fixed pitch offset in semitones for each voice; it never steps.
class PitchShifterMidiModule : public MidiModule
{
public:
    static constexpr size_t recordSize = 28;

    PitchShifterMidiModule (PlaybackInfo& info, StateChangedCallback callback);
    ~PitchShifterMidiModule() override;

    bool isProgressionStylePermitted (ProgressionStyle style) override;
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock block) override;
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override;
    juce::Array<std::pair<int, juce::String>> getParameterDestinations (bool includeNoteDestinations) override;
    void applyParameterChange (int index, float value, DestinationProduct product) override;
    double getPitchInternal (int voice) override;
    void advance (int voice) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    // Each pitch is written and read whole, from any thread.
    std::array<std::atomic<int>, numVoices> pitches {};
};
