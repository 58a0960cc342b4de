/*
 * Sends incoming notes to the active outputs, those whose channel isn't 0. process takes the
 * events inside its window one by one, collects the results in outputBuffer and hands them to the
 * window at the end. Sounding notes are remembered in a table that depends on the mode, so that a
 * note-off can end them on the channel they were sent to, even if the output's channel has changed
 * since. SHIFT differs from the other modes: its notes form one chain across the outputs, and a
 * single note-off releases all of it.
 */
#include "ChannelsMidiModule.h"

#include "RecordFields.h"

ChannelsMidiModule::ChannelsMidiModule (PlaybackInfo& info, StateChangedCallback callback)
    : MidiModule (info, std::move (callback), NONE)
{
    random.setSeedRandomly();
    // Room is taken up front, so process needn't allocate while a block's events fit in it.
    outputBuffer.ensureSize (MidiWindow::defaultReservedBytes);
    updateXmlState();
}

juce::MemoryBlock ChannelsMidiModule::serializeData()
{
    // The mode comes first, then five channels from byte 4: 4 + 5 * 4 = 24 bytes.
    auto block = RecordFields::makeRecord (settingsSize);
    RecordFields::writeInt (block, 0, distributionMode);
    for (size_t i = 0; i < outputChannels.size(); ++i)
        RecordFields::writeInt (block, 4 + 4 * i, outputChannels[i]);
    return block;
}

void ChannelsMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    const int mode = RecordFields::readInt (block, 0);
    // A mode outside 1..4 leaves the present settings untouched, so the switches on the mode keep
    // meeting known values.
    if (block.getSize() < 4 || mode < RANDOM || mode > SHIFT)
        return;

    distributionMode = mode;
    for (size_t i = 0; i < outputChannels.size(); ++i)
        outputChannels[i] = RecordFields::readInt (block, 4 + 4 * i);
}

// A cycle position equal to the number of active outputs is one past the last turn, which
// distributeNoteOn takes back to 0.
void ChannelsMidiModule::resetSequence()
{
    // The next note goes to the first active output.
    if (distributionMode == CYCLE)
        cyclePosition = countActiveOutputs();
}

std::unique_ptr<MidiModule> ChannelsMidiModule::getInstance()
{
    return std::make_unique<ChannelsMidiModule> (playbackInfo, nullptr);
}

int ChannelsMidiModule::countActiveOutputs() const noexcept
{
    return (int) std::count_if (outputChannels.begin(), outputChannels.end(), [] (int c) { return c != 0; });
}

int ChannelsMidiModule::nthActiveOutput (int n) const noexcept
{
    int seen = 0;
    // Outputs that are off are skipped: with channels { 3, 0, 5, 0, 0 }, n = 2 gives index 2.
    for (int i = 0; i < numOutputs; ++i)
        if (outputChannels[(size_t) i] != 0 && ++seen == n)
            return i;
    return 0;
}

ActiveNote ChannelsMidiModule::generateNewNote (juce::MidiBuffer& buffer, const juce::MidiMessageMetadata& message,
                                                int sampleIndex, int output, juce::uint64 position)
{
    ActiveNote note;
    note.source = { NoteMessages::noteNumberOf (message), position + (juce::uint64) sampleIndex,
                    NoteMessages::channelOf (message), (juce::uint8) NoteMessages::velocityOf (message) };
    // source keeps the incoming channel, by which the note-off is matched later; current gets the
    // output's channel, on which the note sounds and must end.
    note.current = note.source;
    note.current.channel = outputChannels[(size_t) output];

    NoteMessages::addNoteOn (buffer, note.current.channel, note.current.noteNumber, note.current.velocity, sampleIndex);
    return note;
}

void ChannelsMidiModule::addDistributedNote (int output, const ActiveNote& note)
{
    // Slots freed by note-offs are filled again from the front, so the order in a row says nothing
    // about age; note-offs compare start times instead.
    for (auto& entry : distributedNotes[(size_t) output])
    {
        if (! entry.has_value())
        {
            entry = note;
            return;
        }
    }
}

bool ChannelsMidiModule::matches (const std::optional<ActiveNote>& entry, int noteNumber, int channel) noexcept
{
    // Compared with the note as it arrived, because its note-off comes in on the incoming channel
    // and not on the output's.
    return entry.has_value() && entry->source.noteNumber == noteNumber && entry->source.channel == channel;
}

void ChannelsMidiModule::sendNoteOff (const ActiveNote& note, int sample)
{
    NoteMessages::addNoteOff (outputBuffer, note.current.channel, note.current.noteNumber, 0, sample);
}

void ChannelsMidiModule::distributeNoteOn (const juce::MidiMessageMetadata& event, int t, juce::uint64 position,
                                           int startSample)
{
    const int active = countActiveOutputs();

    switch (distributionMode)
    {
        case RANDOM:
        {
            // Scales a 32-bit draw to 1..active by taking the upper half of a 64-bit product. With
            // three active outputs, a draw of 0x80000000 gives 1 + 1 = 2. The cast to unsigned
            // first keeps negative draws from being sign-extended.
            const auto u = (juce::uint64) (juce::uint32) random.nextInt();
            const int r = 1 + (int) ((u * (juce::uint64) active) >> 32);
            const int output = nthActiveOutput (r);
            addDistributedNote (output, generateNewNote (outputBuffer, event, t, output, position));
            break;
        }

        case CYCLE:
        {
            // Outputs may have been switched off since the last note, so the position is checked
            // before use as well as after the increment.
            if (cyclePosition >= active || cyclePosition < 0)
                cyclePosition = 0;
            const int output = nthActiveOutput (cyclePosition + 1);
            addDistributedNote (output, generateNewNote (outputBuffer, event, t, output, position));
            if (++cyclePosition >= active)
                cyclePosition = 0;
            break;
        }

        case ALL_OUTPUTS:
            for (int m = 1; m <= active; ++m)
            {
                // Each output keeps its own copy of the note, since each needs a note-off on its
                // own channel.
                const int output = nthActiveOutput (m);
                const auto note = generateNewNote (outputBuffer, event, t, output, position);
                for (auto& entry : allOutputNotes[(size_t) output])
                {
                    if (! entry.has_value())
                    {
                        entry = note;
                        break;
                    }
                }
            }
            break;

        // With a lead of 16, a new note at sample 100 ends the chain's notes at 84; if the window
        // starts at 90, at 90; and a note that itself began at 95 ends at 95. After a release the
        // note-offs have already gone out, so none are sent here.
        case SHIFT:
        {
            // The chain's notes end just before the new note, never before the window nor before
            // their own note-on (a note-off ahead of it would leave the note sounding).
            if (! shiftReleased)
                for (const auto& entry : shiftNotes)
                    if (entry.has_value())
                        sendNoteOff (*entry, (int) juce::jmax ((juce::int64) t - shiftReleaseLead, (juce::int64) startSample,
                                                               (juce::int64) entry->current.startTime - (juce::int64) position));

            // Goes from the last output down, so that each note is copied on before its slot is
            // overwritten: with three active outputs, the third takes the second's note, then the
            // second takes the first's. An empty slot is copied as well and moves on as a gap.
            for (int u = active; u >= 2; --u)
            {
                const int to = nthActiveOutput (u);
                auto& entry = shiftNotes[(size_t) to];
                entry = shiftNotes[(size_t) nthActiveOutput (u - 1)];
                if (entry.has_value())
                {
                    entry->current.channel = outputChannels[(size_t) to];
                    entry->current.startTime = position + (juce::uint64) t;
                    NoteMessages::addNoteOn (outputBuffer, entry->current.channel, entry->current.noteNumber,
                                             entry->current.velocity, t);
                }
            }

            // The new note is held where the shift looks for it, so the chain moves on also
            // when output 1 is off.
            const int first = nthActiveOutput (1);
            shiftNotes[(size_t) first] = generateNewNote (outputBuffer, event, t, first, position);
            // The chain sounds again, so the next note-off has to end it.
            shiftReleased = false;
            break;
        }

        default:
            break;
    }
}

void ChannelsMidiModule::distributeNoteOff (const juce::MidiMessageMetadata& event, int t)
{
    const int n = NoteMessages::noteNumberOf (event);
    const int channel = NoteMessages::channelOf (event);

    switch (distributionMode)
    {
        // The note-off's own number and channel don't matter here: any one of them ends the whole
        // chain.
        case SHIFT:
            if (! shiftReleased)
            {
                for (const auto& entry : shiftNotes)
                    if (entry.has_value())
                        sendNoteOff (*entry, t);
                // The entries stay in place, silent, for the next note-on to move on and sound
                // again. The flag keeps further note-offs from ending them twice.
                shiftReleased = true;
            }
            break;

        case ALL_OUTPUTS:
            for (auto& row : allOutputNotes)
            {
                // If the same key is held twice, one note-off ends the older note in each output's
                // row and leaves the newer one sounding.
                std::optional<ActiveNote>* oldest = nullptr;
                for (auto& entry : row)
                    if (matches (entry, n, channel) && (oldest == nullptr || entry->source.startTime < (*oldest)->source.startTime))
                        oldest = &entry;
                if (oldest != nullptr)
                {
                    sendNoteOff (**oldest, t);
                    oldest->reset();
                }
            }
            break;

        case RANDOM:
        case CYCLE:
        {
            // Searched across all rows, because the note went to just one output and the note-off
            // doesn't tell which.
            std::optional<ActiveNote>* oldest = nullptr;
            for (auto& row : distributedNotes)
                for (auto& entry : row)
                    if (matches (entry, n, channel) && (oldest == nullptr || entry->source.startTime < (*oldest)->source.startTime))
                        oldest = &entry;
            if (oldest != nullptr)
            {
                sendNoteOff (**oldest, t);
                oldest->reset();
            }
            break;
        }

        default:
            break;
    }
}

void ChannelsMidiModule::distributeAftertouch (const juce::MidiMessageMetadata& event, int t)
{
    // The chain isn't matched by key, so the pressure message passes on unchanged, on its incoming
    // channel.
    if (distributionMode == SHIFT)
    {
        outputBuffer.addEvent (event.data, event.numBytes, t);
        return;
    }

    const int n = NoteMessages::noteNumberOf (event);
    const int channel = NoteMessages::channelOf (event);
    const auto& table = distributionMode == ALL_OUTPUTS ? allOutputNotes : distributedNotes;

    // Pressure goes to all matching notes, not only the oldest, each on the channel it sounds on.
    // The event's second data byte is read as a velocity but holds the pressure.
    for (const auto& row : table)
        for (const auto& entry : row)
            if (matches (entry, n, channel))
                NoteMessages::add (outputBuffer, 0xA0, entry->current.channel, n, NoteMessages::velocityOf (event), t);
}

void ChannelsMidiModule::process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position,
                                  int startSample, bool)
{
    const juce::ScopedLock sl (moduleLock);

    // Read once, so that both comparisons see the same state even if it changes meanwhile.
    const int state = runState.load();
    if ((state == pausing || state == stopping) && distributionMode == SHIFT)
    {
        // Transparent while paused or stopped: only the chain's note-offs are added.
        for (auto& entry : shiftNotes)
        {
            // Emptying the slot makes this happen once: later blocks in the same state find
            // nothing to end, and the chain starts empty when playing resumes.
            if (entry.has_value())
            {
                NoteMessages::addNoteOff (midiMessages, entry->current.channel, entry->current.noteNumber, 0, startSample);
                entry.reset();
            }
        }
        return;
    }

    outputBuffer.clear();

    // Results go to a separate buffer because adding events to the one being walked over would
    // upset the iteration.
    for (const auto event : midiMessages)
    {
        const int t = event.samplePosition;
        if (! MidiWindow::contains (t, startSample, numSamples))
            continue;

        if (NoteMessages::isNoteOn (event))
            distributeNoteOn (event, t, position, startSample);
        else if (NoteMessages::isNoteOff (event))
            distributeNoteOff (event, t);
        else if (NoteMessages::isPolyAftertouch (event))
            distributeAftertouch (event, t);
    }

    window.finish (midiMessages, startSample, numSamples, false, outputBuffer);
}
