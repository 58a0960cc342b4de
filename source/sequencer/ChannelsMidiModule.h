#pragma once

#include "MidiModule.h"
#include "NoteMessages.h"

#include <array>
#include <optional>

// Spreads incoming notes over up to five outputs, each a MIDI channel: one output at random, the
// outputs in turn, all at once, or a shift chain in which each new note enters the first output
// and moves the earlier ones one output on. No pitch sequence of its own.
class ChannelsMidiModule : public MidiModule
{
public:
    enum DistributionMode { RANDOM = 1, CYCLE = 2, ALL_OUTPUTS = 3, SHIFT = 4 };

    static constexpr int numOutputs = 5;
    static constexpr int notesPerOutput = 25;
    static constexpr size_t settingsSize = 24;

    // A SHIFT chain's earlier notes end this many samples before a new note.
    static constexpr int shiftReleaseLead = 16;

    using NoteRow = std::array<std::optional<ActiveNote>, notesPerOutput>;
    using NoteTable = std::array<NoteRow, numOutputs>;

    ChannelsMidiModule (PlaybackInfo& info, StateChangedCallback callback);

    void process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample,
                  bool endActiveNotes) override;

    bool isProgressionStylePermitted (ProgressionStyle style) override { return style == NONE; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock) override {}
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override { return { MODIFY }; }
    double getPitchInternal (int) override { return 0.0; }
    void advance (int) override {}
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    // The note an output plays for an incoming note-on; its note-on goes into buffer at sampleIndex.
    ActiveNote generateNewNote (juce::MidiBuffer& buffer, const juce::MidiMessageMetadata& message, int sampleIndex,
                                int output, juce::uint64 position);

    void addDistributedNote (int output, const ActiveNote& note);

    // How many outputs have a channel; the n-th of them (n from 1), or output 0 when there is none.
    int countActiveOutputs() const noexcept;
    int nthActiveOutput (int n) const noexcept;

    int distributionMode = CYCLE;
    std::array<int, numOutputs> outputChannels { 1, 0, 0, 0, 0 };
    NoteTable distributedNotes {};
    int cyclePosition = 0;
    NoteTable allOutputNotes {};
    std::array<std::optional<ActiveNote>, numOutputs> shiftNotes {};
    bool shiftReleased = false;

    // The module's own generator for RANDOM; tests may seed it.
    juce::Random random;

private:
    void distributeNoteOn (const juce::MidiMessageMetadata& event, int t, juce::uint64 position, int startSample);
    void distributeNoteOff (const juce::MidiMessageMetadata& event, int t);
    void distributeAftertouch (const juce::MidiMessageMetadata& event, int t);

    static bool matches (const std::optional<ActiveNote>& entry, int noteNumber, int channel) noexcept;
    void sendNoteOff (const ActiveNote& note, int sample);

    MidiWindow window;
};
