#pragma once

#include "MidiModule.h"
#include "StepSequencerInternal.h"

// Module kind 3: a sequence of up to sixteen stages, each a pitch in semitones with its gate length,
// velocity and enabled and locked flags. Every voice walks the sequence from its own start offset.
class StepSequencerMidiModule : public MidiModule
{
public:
    using Table = ModuleData::StepSequencerInternal<int>;
    static constexpr size_t recordSize = Table::recordSize;

    StepSequencerMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback);

    double getRelativeGateLength() override;
    double getRelativeVelocity() override;
    bool isProgressionStylePermitted (ProgressionStyle style) override;
    int getSequenceLength() override;
    void setStageEnabled (int stage, bool enabled) override;
    bool getCurrentStageEnabled() override;
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock block) override;
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override;
    juce::Array<std::pair<int, juce::String>> getParameterDestinations (bool includeNoteDestinations) override;
    void applyParameterChange (int index, float value, DestinationProduct product) override;
    int getFirstPitch() override;
    double getPitchInternal (int voice) override;
    void advance (int voice) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    // Voice 0's position; in ADDING mode that of the most recently started sub-instance.
    int getPosition (int unused = 0);

    Table table;

private:
    const ModuleData::SequencerStage<int>* currentStage();

    JUCE_DECLARE_NON_COPYABLE (StepSequencerMidiModule)
};
