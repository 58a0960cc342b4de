#pragma once

#include "MidiModule.h"
#include "NoteMessages.h"

#include <array>
#include <optional>

// Keeps incoming notes inside a note range: a note outside it is folded by octaves, muted,
// clamped to the nearer end or passed, and its note-off and aftertouch follow the note it sent.
// No pitch sequence of its own.
class LimiterMidiModule : public MidiModule
{
public:
    enum LimitMode { FOLD = 1, MUTE = 2, CLAMP = 3, PASS = 4 };

    static constexpr size_t settingsSize = 12;
    static constexpr int numRecentNotes = 5;
    static constexpr int numLimitedNotes = 25;

    struct LimitedNote
    {
        ActiveNote note;
        bool muted = false;
    };

    LimiterMidiModule (PlaybackInfo& info, StateChangedCallback callback);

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

    // The note number sent for an out-of-range note n under the current mode and range.
    juce::int64 mapNote (juce::int64 n) const noexcept;

    bool recentNotesChanged = false;
    int limitMode = FOLD;
    int rangeBottom = 24;
    int rangeTop = 60;
    std::array<std::optional<LimitedNote>, numRecentNotes> recentNotes {};
    std::array<std::optional<LimitedNote>, numLimitedNotes> limitedNotes {};

private:
    void pushRecent (const LimitedNote& note) noexcept;

    // The held out-of-range note with this incoming note number that started first, if any.
    std::optional<LimitedNote>* findLimited (int noteNumber) noexcept;

    MidiWindow window;
};
