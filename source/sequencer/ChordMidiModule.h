#pragma once

#include "MidiModule.h"
#include "NoteMessages.h"

#include <array>

// Turns each incoming note into a chord: up to five harmony notes a number of scale degrees from
// the played note, snapped to the allowed pitch classes; the played note's note-off and
// aftertouch reach its harmony notes. No pitch sequence of its own.
class ChordMidiModule : public MidiModule
{
public:
    static constexpr int numHarmonies = 5;
    static constexpr int numHeldChords = 25;
    static constexpr size_t harmonyRecordSize = 5;
    static constexpr size_t settingsSize = numHarmonies * harmonyRecordSize;

    struct Harmony
    {
        int degreeOffset = 0;
        bool enabled = false;
    };

    // A played note and the harmony notes sent for it, in the order sent, each at most once.
    struct HeldChord
    {
        bool inUse = false;
        int noteNumber = 0;
        std::array<juce::int64, numHarmonies> harmonyNotes {};
        int numHarmonyNotes = 0;
    };

    ChordMidiModule (PlaybackInfo& info, StateChangedCallback callback);

    void process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample,
                  bool endActiveNotes) override;

    bool isProgressionStylePermitted (ProgressionStyle style) override { return style == NONE; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock) override {}
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override { return { ADDING }; }
    juce::Array<std::pair<int, juce::String>> getParameterDestinations (bool includeNoteDestinations) override;
    void applyParameterChange (int index, float value, DestinationProduct product) override;
    double getPitchInternal (int) override { return 0.0; }
    void advance (int) override {}
    void resetSequence() override {}
    std::unique_ptr<MidiModule> getInstance() override;

    // The harmony note for a played note and a degree offset: the degree read as semitones of the
    // major scale, half steps included, then snapped to the allowed pitch classes.
    juce::int64 harmonyNote (int playedNote, int degreeOffset) const;

    std::array<Harmony, numHarmonies> harmonies { { { 2, true }, { 4, true }, { 0, false }, { 0, false }, { 0, false } } };
    std::array<HeldChord, numHeldChords> heldChords {};

private:
    HeldChord* findChord (int noteNumber) noexcept;

    MidiWindow window;
};
