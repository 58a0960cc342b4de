/*
 * Maps each note-on outside the range to the number mapNote gives under the current mode, and
 * makes the later events of that note follow it. Within process, an in-range note-on is copied as
 * it is, while an outside one is recorded in limitedNotes and, unless muted, sent at its new
 * number. findLimited then matches a note-off or aftertouch to that record. A block is handled
 * under moduleLock from start to end, since the records have to stay in step with the notes sent.
 */
#include "LimiterMidiModule.h"

#include "RecordFields.h"

LimiterMidiModule::LimiterMidiModule (PlaybackInfo& info, StateChangedCallback callback)
    : MidiModule (info, std::move (callback), NONE)
{
    outputBuffer.ensureSize (MidiWindow::defaultReservedBytes);
    // Runs here because the base constructor cannot reach this class's serializeData through a
    // virtual call. The mode and range already hold their initial values, so the first saved text
    // describes them.
    updateXmlState();
}

juce::MemoryBlock LimiterMidiModule::serializeData()
{
    auto block = RecordFields::makeRecord (settingsSize);
    RecordFields::writeInt (block, 0, limitMode);
    RecordFields::writeInt (block, 4, rangeBottom);
    RecordFields::writeInt (block, 8, rangeTop);
    return block;
}

void LimiterMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    // A missing or unknown mode keeps the present one: 0 or 5 is refused, 1 to 4 are taken.
    const int mode = RecordFields::readInt (block, 0);
    if (block.getSize() >= 4 && mode >= FOLD && mode <= PASS)
        limitMode = mode;

    // A range end whose bytes are missing reads as 0.
    rangeBottom = RecordFields::readInt (block, 4);
    rangeTop = RecordFields::readInt (block, 8);
}

juce::Array<std::pair<int, juce::String>> LimiterMidiModule::getParameterDestinations (bool)
{
    juce::Array<std::pair<int, juce::String>> destinations;
    destinations.add ({ 0, "Range bottom" });
    destinations.add ({ 1, "Range top" });
    return destinations;
}

void LimiterMidiModule::applyParameterChange (int index, float value, DestinationProduct)
{
    // The value is a note number, taken whole; one that is not a number changes nothing.
    if ((index != 0 && index != 1) || std::isnan (value))
        return;

    const int note = NoteMessages::truncateLimited<int> (value, 0);
    (index == 0 ? rangeBottom : rangeTop) = note;
}

std::unique_ptr<MidiModule> LimiterMidiModule::getInstance()
{
    // The new module starts with default settings, and the null callback means its state reports
    // only refresh its own text.
    return std::make_unique<LimiterMidiModule> (playbackInfo, nullptr);
}

juce::int64 LimiterMidiModule::mapNote (juce::int64 n) const noexcept
{
    // 64-bit: the range ends come unchecked from blocks and parameters.
    const juce::int64 bottom = rangeBottom;
    const juce::int64 top = rangeTop;

    switch (limitMode)
    {
        case FOLD:
            if (n > top)
            {
                // The distance is rounded up to whole octaves: with a top of 60, note 61 drops one
                // octave to 49 and note 73 drops two, also to 49. A range narrower than an octave
                // can be jumped over: in 60 to 64, note 70 folds to 58, so the top is sent
                // instead.
                const juce::int64 folded = n - 12 * ((n - top + 11) / 12);
                return folded < bottom ? top : folded;
            }
            if (n < bottom)
            {
                const juce::int64 folded = n + 12 * ((bottom - n + 11) / 12);
                return folded > top ? bottom : folded;
            }
            return n;

        case CLAMP:
            return bottom > n ? bottom : juce::jmin (top, n);

        default:
            return n;
    }
}

void LimiterMidiModule::pushRecent (const LimitedNote& note) noexcept
{
    for (size_t i = 0; i + 1 < recentNotes.size(); ++i)
        recentNotes[i] = recentNotes[i + 1];
    recentNotes.back() = note;
}

std::optional<LimiterMidiModule::LimitedNote>* LimiterMidiModule::findLimited (int noteNumber) noexcept
{
    // One number can be held several times. The earliest start wins, so repeated note-offs end the
    // notes in the order they began; equal start times keep the lower slot.
    std::optional<LimitedNote>* found = nullptr;
    for (auto& slot : limitedNotes)
        if (slot.has_value() && slot->note.source.noteNumber == noteNumber
            && (found == nullptr || slot->note.source.startTime < (*found)->note.source.startTime))
            found = &slot;
    return found;
}

void LimiterMidiModule::process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position,
                                 int startSample, bool)
{
    const juce::ScopedLock sl (moduleLock);
    outputBuffer.clear();

    for (const auto event : midiMessages)
    {
        const int t = event.samplePosition;
        if (! MidiWindow::contains (t, startSample, numSamples))
            continue;

        const int n = NoteMessages::noteNumberOf (event);
        const int channel = NoteMessages::channelOf (event);

        if (NoteMessages::isNoteOn (event))
        {
            LimitedNote limited;
            limited.note.source = { n, position + (juce::uint64) t, channel, (juce::uint8) NoteMessages::velocityOf (event) };
            limited.note.current = limited.note.source;

            if (n >= rangeBottom && n <= rangeTop)
            {
                outputBuffer.addEvent (event.data, event.numBytes, t);
            }
            else
            {
                const auto mapped = mapNote (n);
                limited.muted = limitMode == MUTE;
                // The mapped number can lie outside 0 to 127 when a range end does, so the record
                // keeps its low seven bits: 130 becomes 2.
                limited.note.current.noteNumber = (int) (mapped & 0x7F);

                for (auto& slot : limitedNotes)
                {
                    if (! slot.has_value())
                    {
                        slot = limited;
                        break;
                    }
                }

                if (! limited.muted)
                    NoteMessages::addNoteOn (outputBuffer, channel, mapped, NoteMessages::velocityOf (event), t);
            }

            pushRecent (limited);
            recentNotesChanged = true;
        }
        else if (NoteMessages::isNoteOff (event) || NoteMessages::isPolyAftertouch (event))
        {
            auto* slot = findLimited (n);
            if (slot == nullptr)
            {
                outputBuffer.addEvent (event.data, event.numBytes, t);
                continue;
            }

            // The record decides the number, not the present range or mode, so a setting changed
            // while the note is held does not redirect its note-off.
            const auto& current = (*slot)->note.current;
            if (NoteMessages::isNoteOff (event))
            {
                NoteMessages::addNoteOff (outputBuffer, current.channel, current.noteNumber, 0, t);
                // Comes after the note-off is written, since current refers into this slot.
                slot->reset();
            }
            else
            {
                NoteMessages::add (outputBuffer, 0xA0, current.channel, current.noteNumber,
                                   NoteMessages::velocityOf (event), t);
            }
        }
    }

    window.finish (midiMessages, startSample, numSamples, false, outputBuffer);
}
