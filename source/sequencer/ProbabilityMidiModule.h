#pragma once

#include "MidiModule.h"

// Module kind 8: a note filter. Each incoming note-on passes with the chance of the current step of
// an eight-step sequence, and its note-off and polyphonic aftertouch follow the same decision. Its
// pitch is 0 for every voice; voice 0's steps move the sequence.
class ProbabilityMidiModule : public MidiModule
{
public:
    static constexpr int numSteps = 8;
    static constexpr int maxNoteDecisions = 25;
    static constexpr size_t blockSize = 4 + numSteps * 8;
    static constexpr size_t shortBlockSize = 8;

    // A note-on seen and not yet ended, with whether it was let through.
    struct NoteDecision
    {
        bool inUse = false;
        int noteNumber = 0;
        bool passed = false;
    };

    ProbabilityMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback);

    // Filters the window [startSample, startSample + numSamples) of the buffer in place. Allocates
    // nothing once its buffers have grown to the load.
    void process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample,
                  bool endActiveNotes) override;

    bool isProgressionStylePermitted (ProgressionStyle style) override;
    int getSequenceLength() override;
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

    std::array<double, numSteps> stepProbabilities;
    int sequenceLength = 1; // as received; the steps wrap at it limited to 1..8
    int currentStep = 0;
    std::array<NoteDecision, maxNoteDecisions> noteDecisions {};

    // The pass decisions' own generator, seeded randomly at construction; tests may seed it.
    juce::Random random;

private:
    NoteDecision* findDecision (int noteNumber);

    // The caller's buffer is rebuilt through this one, so that its storage is never shrunk.
    juce::MidiBuffer rebuildBuffer;

    JUCE_DECLARE_NON_COPYABLE (ProbabilityMidiModule)
};
