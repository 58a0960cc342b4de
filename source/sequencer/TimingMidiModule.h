#pragma once

#include "MidiModule.h"
#include "NoteMessages.h"

#include <array>
#include <optional>

// Shapes the timing of incoming notes: swing delays the notes of every second cell of a grid,
// humanize delays each note by a random time, step delays delay it by the current step's time.
// Delayed notes wait in a fixed table of held notes; the note-off of a note released before its
// delayed note-on follows it at the same length. No pitch of its own.
class TimingMidiModule : public MidiModule
{
public:
    enum TimingMode { SWING = 1, HUMANIZE = 2, STEP_DELAYS = 3 };

    static constexpr int numStepDelays = 16;
    static constexpr int numHeldNotes = 25;
    static constexpr size_t settingsSize = 88;
    static constexpr int maxHumanizeMs = 500;

    // A held note starting again ends the sounding one this many samples earlier; when that would
    // fall before the window, the new note-on moves this many samples later instead.
    static constexpr int retriggerLead = 16;
    static constexpr int retriggerDelay = 8;

    struct TimingChangeEvent
    {
        enum Kind { midiMessage = 0, progressionStep = 1, heldNoteOn = 2, heldNoteOff = 3 };

        juce::int64 samplePosition = 0;
        int kind = midiMessage;
        int slot = 0;
        juce::uint32 serial = 0; // the held note the entry was made for
    };

    struct HeldNote
    {
        ActiveNote note;
        juce::uint64 startTime = 0;
        juce::int64 delaySamples = 0;
        bool noteOffReceived = false;
        std::optional<juce::int64> noteOffOffset;
        bool noteOnSent = false;
        juce::int64 noteOnTime = 0; // absolute sample of the delayed note-on, once sent
        juce::uint32 serial = 0;
    };

    TimingMidiModule (PlaybackInfo& info, StateChangedCallback callback);

    void process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample,
                  bool endActiveNotes) override;

    bool isProgressionStylePermitted (ProgressionStyle style) override;
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock) override {}
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override { return { MODIFY }; }
    juce::Array<std::pair<int, juce::String>> getParameterDestinations (bool includeNoteDestinations) override;
    void applyParameterChange (int index, float value, DestinationProduct product) override;
    double getPitchInternal (int) override { return 0.0; }
    void advance (int voice) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    // Stores a delayed note in the first free slot; none when all are taken (the note is dropped).
    std::optional<int> addHeldNote (const ActiveNote& note, juce::uint64 startTime, juce::int64 delaySamples);

    // Ends every sounding held note of the message's note number before a new note-on at sample;
    // true when the new note-on must move later because a note-off had to take the window's start.
    // A note-off never goes before the note-on it ends.
    bool killHeldNoteIfNecessary (juce::MidiBuffer& buffer, int noteNumber, juce::int64 sample, juce::uint64 position,
                                  int startSample);

    // One swing cell in samples at the context's tempo and rate; never below one sample.
    double getSwingCell() const noexcept;

    int timingMode = SWING;
    int swingGrid = 2;
    double swingAmount = 0.0;
    int humanizeMs = 25;
    std::array<int, numStepDelays> stepDelaysMs {};
    int delayStepCount = 8;

    int swingPhase = 0;
    double swingPosition = 0.0;
    int delayStepIndex = 0;
    std::array<std::optional<HeldNote>, numHeldNotes> heldNotes {};

    // The module's own generator for humanize; tests may seed it.
    juce::Random random;

private:
    // The time line: the held notes' entries of this call, ordered by sample, then kind.
    static constexpr int timeLineRoom = 2 * numHeldNotes + 8;

    void insertEntry (const TimingChangeEvent& entry);
    void dropEntriesOf (int slot);
    void emptySlot (int slot);
    bool liveEntry (const TimingChangeEvent& entry) const noexcept;

    void advanceSwingClock (juce::int64 samples);
    void handleNoteOn (const juce::MidiMessageMetadata& event, int t, juce::uint64 position, int startSample,
                       int numSamples);
    void handleNoteOff (const juce::MidiMessageMetadata& event, int t, juce::uint64 position);
    juce::int64 sendNoteOn (const juce::uint8* bytes, int numBytes, int noteNumber, juce::int64 t, juce::uint64 position,
                     int startSample);
    void sendHeldNoteOn (int slot, juce::int64 t, juce::uint64 position, int startSample);
    
    void endForStop (juce::MidiBuffer& midiMessages, int startSample, bool finalStop);

    std::array<TimingChangeEvent, timeLineRoom> timingEvents {};
    int timeLineHead = 0;
    int timeLineSize = 0;
    juce::uint32 nextSerial = 1;
    MidiWindow window;
};
