#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// One note that a module holds or is about to end: as it arrived (or was first generated) and as
// it sounds at the output. The note-off is always sent for the current form.
struct ActiveNote
{
    // One MIDI note as seen at one point of the chain.
    struct NoteInfo
    {
        int noteNumber = 0;
        juce::uint64 startTime = 0; // absolute sample position of the note-on
        int channel = 0;            // 1..16; 0 for a message without a channel
        juce::uint8 velocity = 0;
    };

    static constexpr int maxNoteId = 99999;

    // An empty note with a fresh random id.
    ActiveNote();

    // Both forms from the message's bytes; bytes the message does not have read as 0.
    explicit ActiveNote (const juce::MidiMessage& message);

    NoteInfo source;
    NoteInfo current;
    double relativeGateLength = 1.0;
    int noteId = 0;

    // A random id 0..99999 from the calling thread's generator.
    static int drawNoteId() noexcept;
};
