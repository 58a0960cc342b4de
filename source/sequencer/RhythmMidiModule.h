#pragma once

#include "MidiModule.h"
#include "NoteMessages.h"

#include <array>
#include <optional>

namespace ModuleData
{
// The rhythm's settings record: up to 32 on/off steps laid out by a Euclidean rule or one by one.
struct RhythmController
{
    static constexpr int maxSteps = 32;

    struct RhythmStep
    {
        bool noteOn = false;
        double gateLength = 1.0;
        double velocity = 1.0;
    };

    // Stores the numbers and, while the pattern follows the rule, spreads onSteps on-steps as
    // evenly as the rule allows over length steps, rotated toward higher indices. Refuses a length
    // below 1 and on-steps outside 1..length.
    void setEuclideanRhythm (int length, int onSteps, int rotation);

    std::array<RhythmStep, maxSteps> steps {};
    int currentStep = 0;
    int sequenceLength = 8;
    bool isEuclidean = true;
    int euclidSteps = 3;
    int euclidRotation = 0;
};
} // namespace ModuleData

// A rhythm of up to 32 on/off steps that can mutate itself every so many passes. No pitch of its
// own; the step position moves with the timed or MIDI-driven progression.
class RhythmMidiModule : public MidiModule
{
public:
    enum RhythmMode { GATE = 1, QUANTIZE_LAST = 2, QUANTIZE_ALL = 3 };

    static constexpr int maxSteps = ModuleData::RhythmController::maxSteps;
    static constexpr size_t recordSize = 792;
    static constexpr size_t settingsSize = 838;
    static constexpr int numNoteSlots = 25;

    // Parameter destinations of the kind.
    static constexpr int firstStepDestination = 3;
    static constexpr int lengthDestination = 35;
    static constexpr int euclidStepsDestination = 36;
    static constexpr int euclidRotationDestination = 37;
    static constexpr int numberOfChangesDestination = 38;
    static constexpr int frequencyOfChangesDestination = 39;

    RhythmMidiModule (PlaybackInfo& info, StateChangedCallback callback);

    // The note output: GENERATE sounds a note on every on-step; MODIFY gates incoming notes to the
    // on-steps or holds them back for the next one.
    void process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample,
                  bool endActiveNotes) override;

    double getRelativeGateLength() override;
    double getRelativeVelocity() override;
    bool isProgressionStylePermitted (ProgressionStyle style) override { return style == REGULAR || style == MIDI; }
    int getSequenceLength() override { return rhythm.sequenceLength; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock block) override;
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override { return { GENERATE, MODIFY }; }
    juce::Array<std::pair<int, juce::String>> getParameterDestinations (bool includeNoteDestinations) override;
    void applyParameterChange (int index, float value, DestinationProduct product) override;
    double getPitchInternal (int) override { return 0.0; }
    void advance (int voice) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    // One mutation: toggles up to numberOfChanges distinct unlocked steps, drawn from the calling
    // thread's generator.
    void recalculateStages();

    // Keeps a sounded note for its note-off at the next step; dropped when all slots are taken.
    void addReleasedNote (const ActiveNote& note);

    // Whether a step index is an on-step of the pattern (only 0..31 can be).
    bool isStepOn (int step) const noexcept;

    ModuleData::RhythmController rhythm;
    int rhythmMode = GATE;
    bool mutationEnabled = false;
    int numberOfChanges = 1;
    int frequencyOfChanges = 1;
    int passCounter = 0;
    std::array<int, maxSteps> mutationCandidates {};
    std::array<bool, maxSteps> lockedSteps {};
    bool useLastNote = false;
    std::array<std::optional<ActiveNote>, numNoteSlots> queuedNotes {};
    std::array<std::optional<ActiveNote>, numNoteSlots> releasedNotes {};
    std::optional<juce::MidiMessage> lastNoteOn;

    // Notes ended ahead of the next note or step by this many samples.
    static constexpr int legatoGap = 16;

private:
    void countPass();

    bool generateStepOn() const noexcept;
    void soundGenerateStep (int t, juce::uint64 position);
    void soundQueuedNotes (int t, juce::uint64 position, bool release);
    void endPromptly (juce::MidiBuffer& target, const ActiveNote& note, int numSamples, juce::uint64 position,
                      int startSample);
    void generateOnMidiSteps (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample);
    void generateOnTimedSteps (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample);
    void modifyIncoming (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample);

    MidiWindow window;
};
