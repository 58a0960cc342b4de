#pragma once

#include "MidiModule.h"
#include "StepSequencerInternal.h"

namespace ModuleData
{
// The Turing machine's record: a step table of values 0..1, the pitch range they map into, and
// how often and how much the sequence mutates. Laid out as its 664-byte settings block.
struct TuringMachine
{
    using Table = StepSequencerInternal<double>;

    static constexpr size_t rangeBottomOffset = Table::recordSize;
    static constexpr size_t rangeTopOffset = rangeBottomOffset + 4;
    static constexpr size_t numberOfChangesOffset = rangeBottomOffset + 8;
    static constexpr size_t frequencyOfChangesOffset = rangeBottomOffset + 12;
    static constexpr size_t passCounterOffset = rangeBottomOffset + 16;
    static constexpr size_t mutationCandidatesOffset = rangeBottomOffset + 20;
    static constexpr size_t recordSize = (mutationCandidatesOffset + 4 * Table::maxStages + 7) / 8 * 8;

    Table table;
    int rangeBottom = -12;
    int rangeTop = 12;
    int numberOfChanges = 1;
    int frequencyOfChanges = 1;
    int passCounter = 0;
    std::array<int, Table::maxStages> mutationCandidates {};

    // One mutation: re-draws up to numberOfChanges distinct unlocked stages in use, each chosen
    // uniformly among those not yet chosen (nextInt), each given a value uniform in [0, 1)
    // (nextDouble), from the calling thread's generator.
    void recalculateStages();

    // Counts a completed pass of voice 0 and mutates when enough have passed.
    void countPass();

    // Both range bounds between semitones and major-scale degrees.
    void rangeToDegrees();
    void rangeToSemitones();
};
} // namespace ModuleData

// Module kind 4: a step sequence whose values 0..1 map into a pitch range and slowly mutate: after
// every so many passes of voice 0 a number of randomly chosen unlocked stages are drawn anew.
class TuringMachineMidiModule : public MidiModule
{
public:
    using Table = ModuleData::TuringMachine::Table;
    static constexpr size_t recordSize = ModuleData::TuringMachine::recordSize;

    TuringMachineMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback);

    void setModuleType (MidiModuleType type, bool unused, bool silent) override;
    void setModifyMode (ModifyMode mode, bool unused, bool silent) override;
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

    void setStageLocked (int stage, bool locked);

    // Voice 0's position; in ADDING mode that of the most recently started sub-instance.
    int getPosition (int unused = 0);

    ModuleData::TuringMachine data;

private:
    // The pitch of a stage value: bottom + span x value, rounded half to even, within the int range.
    double pitchOf (double value) const;
    const ModuleData::SequencerStage<double>* currentStage();

    JUCE_DECLARE_NON_COPYABLE (TuringMachineMidiModule)
};
