/*
 * Builds held-note records, each with a random id; one made from a message starts with equal
 * source and current forms.
 */
#include "ActiveNote.h"

#include "PerThreadRandom.h"

ActiveNote::ActiveNote() : noteId (drawNoteId())
{
}

ActiveNote::ActiveNote (const juce::MidiMessage& message) : noteId (drawNoteId())
{
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();
    const int status = size > 0 ? data[0] : 0;

    NoteInfo info;
    info.noteNumber = size > 1 ? data[1] : 0;
    // Status 0x93 gives channel 4; system messages, from 0xF0 up, give 0.
    info.channel = status < 0xF0 ? (status & 0x0F) + 1 : 0;
    info.velocity = (status >= 0x80 && status <= 0x9F && size > 2) ? data[2] : 0;

    source = info;
    current = info;
}

int ActiveNote::drawNoteId() noexcept
{
    return PerThreadRandom::get().nextInt (maxNoteId + 1);
}
