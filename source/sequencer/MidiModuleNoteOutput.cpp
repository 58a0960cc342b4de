// The note output of MidiModule: GENERATE, MODIFY and ADDING over one window of a host's buffer.

#include "MidiModule.h"

#include "PerThreadRandom.h"
#include "TandemCommon.h"

#include <algorithm>
#include <cmath>

namespace
{
// Turns one window of a MIDI buffer into the module's own notes. process holds moduleLock
// throughout and answers a pause or stop by ending what sounds. Otherwise processChangeEvents or
// processAdding reads the window and writes into outputBuffer, which is merged back once the input
// has been kept or removed. activeNotes holds what the module has sounding, heldInputNotes the
// input notes let through, and endingNotes those still owed a note-off. Both paths cut the window
// at its events, so gates, clock and sub-instances reach an event's sample before that event is
// handled.
constexpr int legatoGap = 16;

// Works on raw bytes, so a buffer can be scanned without building a MidiMessage for each event.
// Velocity 0 is left out because MIDI treats such a note-on as a note-off.
bool isNoteOnWithVelocity (const juce::uint8* data, int size)
{
    return size >= 3 && (data[0] & 0xF0) == 0x90 && data[2] > 0;
}

bool isNoteEnd (const juce::uint8* data, int size)
{
    return size >= 3 && ((data[0] & 0xF0) == 0x80 || ((data[0] & 0xF0) == 0x90 && data[2] == 0));
}

// The status byte stores channels as 0..15, while the parameters, the progression and JUCE count
// 1..16.
int channelOf (const juce::uint8* data)
{
    return (data[0] & 0x0F) + 1;
}

void addMessage (juce::MidiBuffer& buffer, juce::uint8 status, int channel, int data1, int data2, int sample)
{
    const juce::uint8 bytes[] { (juce::uint8) (status | (juce::jlimit (1, 16, channel) - 1)), (juce::uint8) data1,
                                (juce::uint8) data2 };
    // MidiBuffer places an event after those already on the same sample, so a note-off added
    // before a note-on is also sent before it.
    buffer.addEvent (bytes, 3, juce::jmax (0, sample));
}
} // namespace

int MidiModule::getOutputChannel() const
{
    auto* parameter = playbackInfo.channelParameters[0];
    if (parameter == nullptr)
        return 0;
    return juce::roundToInt (parameter->convertFrom0to1 (parameter->getValue()));
}

void MidiModule::createNoteOn (juce::MidiBuffer& buffer, int sampleIndex, juce::uint64 position)
{
    int channel = getOutputChannel();
    if (channel == 0)
        return;

    // Limited before it becomes an int: a relative velocity far outside 0..1 must not overflow it.
    const int baseVelocity = hasFixedVelocity ? fixedVelocity : (int) (velocity * 127.0);
    const double relativeVelocity = getRelativeVelocity();
    const double scaledVelocity = (double) baseVelocity * (std::isfinite (relativeVelocity) ? relativeVelocity : 1.0);
    // The default velocity of 0.8 gives 101, as 0.8 * 127 = 101.6 is cut. The floor of 1 matters
    // because a note-on with velocity 0 would be read as a note-off.
    const int noteVelocity = (int) juce::jlimit (1.0, 127.0, scaledVelocity);

    ActiveNote note;
    const int pitch = getPitch (0);
    if (hasFixedChannel)
        channel = fixedChannel;

    // A gate that is not a number would survive the limit and the note would never end.
    const double relativeGate = getRelativeGateLength();
    note.relativeGateLength = juce::jlimit (0.01, 2.0, std::isfinite (relativeGate) ? relativeGate : 1.0);
    // The start time is absolute: position belongs to sample 0 of the buffer, so with position
    // 48000 and sample 100 the note starts at 48100. endGeneratedNotes measures the gate from it
    // in later buffers.
    note.source = { pitch, position + (juce::uint64) juce::jmax (0, sampleIndex), channel, (juce::uint8) noteVelocity };
    note.current = note.source;

    // Balanced by the decrement in createNoteOff. A parent in ADDING mode reads this count to
    // learn whether a sub-instance still has a note to end.
    heldNoteCount += 1;
    createNoteOnInternal (buffer, note, sampleIndex, false);
}

void MidiModule::createNoteOnInternal (juce::MidiBuffer& buffer, ActiveNote note, int sampleIndex, bool alsoSource)
{
    // Leaves before the note is recorded, so activeNotes gets no entry for a note-on that was not
    // sent.
    if (getOutputChannel() == 0)
        return;

    // Limited before the note is stored, so the later note-off is built from the same note number
    // that was sent.
    note.current.noteNumber = juce::jlimit (0, 127, note.current.noteNumber);
    note.current.velocity = (juce::uint8) juce::jmin (127, (int) note.current.velocity);
    activeNotes.push_back (note);

    const int channel = hasFixedChannel ? fixedChannel : note.current.channel;
    addMessage (buffer, 0x90, channel, note.current.noteNumber, note.current.velocity, sampleIndex);

    if (alsoSource)
        addMessage (buffer, 0x90, note.source.channel, note.source.noteNumber & 0x7F,
                    juce::jlimit (0, 127, (int) note.source.velocity), sampleIndex);
}

void MidiModule::createNoteOff (juce::MidiBuffer& buffer, int sampleIndex, int channel, int noteNumber)
{
    addMessage (buffer, 0x80, channel, juce::jlimit (0, 127, noteNumber), 0, sampleIndex);
    heldNoteCount -= 1;
}

// Erasing keeps the order of the rest, so index 0 is the note recorded first; callers that pass 0
// rely on this. An index out of range sends nothing and returns a default note.
ActiveNote MidiModule::createNoteOff (juce::MidiBuffer& buffer, int sampleIndex, int index)
{
    if (index < 0 || (size_t) index >= activeNotes.size())
        return {};

    auto note = activeNotes[(size_t) index];
    activeNotes.erase (activeNotes.begin() + index);
    note.current.channel = juce::jlimit (1, 16, note.current.channel);
    note.current.noteNumber = juce::jlimit (0, 127, note.current.noteNumber);
    createNoteOff (buffer, sampleIndex, note.current.channel, note.current.noteNumber);
    return note;
}

void MidiModule::endGeneratedNotes (int numSamples, juce::uint64 position, int startSample)
{
    // Types 4 and 5 have no length of their own: an incoming note-off or the next note-on ends
    // those notes in processChangeEvents.
    if (moduleType.load() != GENERATE || gateLengthType == 4 || gateLengthType == 5)
        return;

    const double sampleRate = playbackInfo.sampleRate.load();
    double length = 0.0;

    if (gateLengthType == 1)
        length = gateRelativeLength * getStageDuration();
    else if (gateLengthType == 2)
        length = gateSecondsLength * sampleRate;
    else if (gateLengthType == 3)
    {
        ModulatorProgression division;
        division.synced = true;
        // A stored division outside 0..maxDivision becomes -1 and falls back to four beats: at
        // tempo 120 and 48000 Hz, 60 / 120 * 4 * 48000 = 96000 samples.
        division.division = gateSyncedLength >= 0 && gateSyncedLength <= ModulatorProgression::maxDivision ? gateSyncedLength : -1;
        length = division.division >= 0 ? TandemCommon::getRegularDuration (division, playbackInfo.tempo.load(), sampleRate)
                                        : (60.0 / playbackInfo.tempo.load()) * 4.0 * sampleRate;
    }

    const auto segmentStart = (juce::int64) position + startSample;

    for (size_t i = 0; i < activeNotes.size();)
    {
        const auto& note = activeNotes[i];
        double gate = note.relativeGateLength * length;
        // Under timed steps a note ends at least 16 samples before a full step has passed, so that
        // it is over when the next one starts. With a step of 12000 samples and a gate of 24000,
        // the gate becomes 11984.
        if (progression.style == REGULAR)
            gate = std::min (gate, getStageDuration() - (double) legatoGap);

        const auto sounded = (juce::int32) (segmentStart - (juce::int64) note.current.startTime);
        // The note starts after this segment's first sample, so it stays in the list for a later
        // call.
        if (sounded < 0)
        {
            ++i;
            continue;
        }

        const auto room = note.current.startTime < position ? (double) numSamples + sounded : (double) numSamples - sounded;
        // Written as a negation so that a gate that is NaN counts as not reached and the note
        // stays listed.
        if (! (room > gate))
        {
            ++i;
            continue;
        }

        // Rounded up to a whole sample. A note from an earlier buffer that has sounded 11900
        // samples with a gate of 11984 ends 84 samples into the segment. A negative offset means
        // the gate is already over, and the note ends on the first sample.
        const double offset = std::ceil (gate) - (double) sounded;
        int sample = offset < 0.0 ? startSample
                                  : (int) std::min ((double) startSample + offset, (double) (startSample + numSamples - 1));
        // A zero-length segment would put it before its own start, after the note left the list.
        sample = juce::jmax (startSample, sample);
        // This erases entry i, so the next note moves into its place and i must not advance.
        createNoteOff (outputBuffer, sample, (int) i);
    }
}

void MidiModule::getMixedChangeEvents (juce::MidiBuffer& buffer, int numSamples, int startSample)
{
    changeEvents.clear();

    for (auto it = buffer.findNextSamplePosition (startSample); it != buffer.cend(); ++it)
    {
        const auto metadata = *it;
        if (metadata.samplePosition >= startSample + numSamples)
            break;
        ChangeEvent event;
        event.samplePosition = metadata.samplePosition;
        event.kind = ChangeEvent::midiMessage;
        event.message = metadata.getMessage();
        changeEvents.push_back (event);
    }

    if (progression.style == REGULAR && runState.load() == running)
    {
        // Remembers where the incoming events end, so a step is compared with those alone and not
        // with steps already appended.
        const auto incoming = changeEvents.size();
        for (const int offset : getUpcomingRegularProgressionEvents (numSamples))
        {
            const int sample = startSample + offset;
            const auto taken = std::any_of (changeEvents.begin(), changeEvents.begin() + (std::ptrdiff_t) incoming,
                                            [sample] (const ChangeEvent& e) { return e.samplePosition == sample; });
            // A step sharing its sample with an incoming event needs no entry: processChangeEvents
            // moves the clock and checks for a step at every event under timed steps. A second
            // entry would be redundant.
            if (! taken)
                changeEvents.push_back ({ sample, ChangeEvent::progressionStep, {} });
        }
    }

    // Both parts are already in order, so an insertion sort is short; unlike std::stable_sort it
    // needs no buffer, and it keeps incoming events sharing a sample in their buffer order.
    for (size_t i = 1; i < changeEvents.size(); ++i)
        for (size_t j = i; j > 0 && changeEvents[j].samplePosition < changeEvents[j - 1].samplePosition; --j)
            std::swap (changeEvents[j], changeEvents[j - 1]);
}

// Sends the note-off but leaves the note in activeNotes, since callers loop over that list and
// clear it afterwards.
void MidiModule::endNotePromptly (juce::MidiBuffer& target, const ActiveNote& note, int numSamples,
                                  juce::uint64 position, int startSample)
{
    const auto start = note.current.startTime;
    int sample;
    // A note from an earlier buffer ends 16 samples before the window's end: for 512 samples from
    // sample 0 that is 496. A window shorter than 16 samples gives its first sample.
    if (start >= position + (juce::uint64) juce::jmax (0, numSamples) || start < position)
        sample = startSample + juce::jmax (numSamples, legatoGap) - legatoGap;
    else
        sample = juce::jmin (startSample + (int) (juce::int32) (start - position) + 1, startSample + numSamples - 1);

    createNoteOff (target, juce::jmax (startSample, sample), note.current.channel, note.current.noteNumber);
}

void MidiModule::removeWindowEvents (juce::MidiBuffer& midiMessages, int numSamples, int startSample)
{
    // MidiBuffer::clear (start, n) can shrink the caller's storage, so the next add would allocate:
    // keep the events outside the window in a buffer of our own and copy them back.
    keptEvents.clear();
    for (const auto metadata : midiMessages)
        if (metadata.samplePosition < startSample || metadata.samplePosition >= startSample + numSamples)
            keptEvents.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    midiMessages.clear();
    // The count of -1 means no upper limit, so all kept events from sample 0 on are copied back.
    midiMessages.addEvents (keptEvents, 0, -1, 0);
}

void MidiModule::process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample,
                          bool endActiveNotes)
{
    const juce::ScopedLock sl (moduleLock);
    numSamples = juce::jmax (0, numSamples);

    const int state = runState.load();
    // Ends what sounds and returns before any input is read, so this window's incoming events stay
    // in the buffer as they are. Only stopping rewinds; pausing keeps the place in the sequence.
    // The lock is re-entrant, so rewindSequence can take it again.
    if (state == pausing || state == stopping)
    {
        for (const auto& note : activeNotes)
            createNoteOff (midiMessages, startSample, note.current.channel, note.current.noteNumber);
        activeNotes.clear();

        if (state == stopping)
            rewindSequence();
        runState = idle;

        for (const auto& note : endingNotes)
            createNoteOff (midiMessages, startSample, note.current.channel, note.current.noteNumber);
        endingNotes.clear();
        return;
    }

    outputBuffer.clear();
    const int mode = moduleType.load();

    if (mode == ADDING)
        processAdding (midiMessages, numSamples, position, startSample);
    else
        processChangeEvents (midiMessages, numSamples, position, startSample);

    // An empty window can hold nothing: a gate ending here is left to the next call.
    if (numSamples > 0)
        endGeneratedNotes (numSamples, position, startSample);

    // Here the input stays in the buffer and the generated notes join it. Let-through notes are
    // recorded so that they can still be ended if the module stops letting them through.
    if (mode == GENERATE && keepOriginalNotes)
    {
        for (auto it = midiMessages.findNextSamplePosition (startSample); it != midiMessages.cend(); ++it)
        {
            const auto metadata = *it;
            if (metadata.samplePosition >= startSample + numSamples)
                break;
            if (isNoteOnWithVelocity (metadata.data, metadata.numBytes))
            {
                heldInputNotes.push_back (metadata.getMessage());
            }
            else if (isNoteEnd (metadata.data, metadata.numBytes))
            {
                const auto match = std::find_if (heldInputNotes.begin(), heldInputNotes.end(),
                                                 [note = metadata.data[1], channel = channelOf (metadata.data)] (const juce::MidiMessage& held)
                                                 {
                                                     return held.getNoteNumber() == note && held.getChannel() == channel;
                                                 });
                if (match != heldInputNotes.end())
                    heldInputNotes.erase (match);
            }
        }
    }
    else
    {
        // Must come after the mode's own pass, which reads these events. Those outside the window
        // belong to other windows of the same buffer.
        removeWindowEvents (midiMessages, numSamples, startSample);
    }

    // Copies only events inside the window. Anything written to outputBuffer before startSample or
    // past the end would be lost, which is why note-offs are limited to the window before they are
    // added.
    midiMessages.addEvents (outputBuffer, startSample, numSamples, 0);

    // Written straight to midiMessages, since outputBuffer has already been merged.
    for (const auto& note : endingNotes)
        createNoteOff (midiMessages, startSample, note.current.channel, note.current.noteNumber);
    endingNotes.clear();

    if (endActiveNotes && mode == GENERATE && numSamples > 0)
    {
        for (const auto& note : activeNotes)
            endNotePromptly (midiMessages, note, numSamples, position, startSample);
        activeNotes.clear();
    }
}

// Each event passes through the same order: gates that end before it, then the clock, then a step
// start, then the message itself. Ended notes must leave activeNotes first, because the later
// branches take entries from that list.
void MidiModule::processChangeEvents (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position,
                                      int startSample)
{
    const int mode = moduleType.load();
    getMixedChangeEvents (midiMessages, numSamples, startSample);
    int previous = startSample;

    for (const auto& event : changeEvents)
    {
        const int t = event.samplePosition;
        endGeneratedNotes (t - previous, position, previous);
        const int segment = t - previous;
        previous = t;

        const auto* data = event.message.getRawData();
        const int size = event.message.getRawDataSize();
        const bool incoming = event.kind == ChangeEvent::midiMessage;

        if (progression.style == REGULAR && runState.load() == running)
        {
            // Only the distance since the previous event is added, so the segments and the tail
            // after the loop sum to the window: events at 100 and 300 in 512 samples give 100 +
            // 200 + 212. The pending flag is read after the clock has moved to this event.
            increment (segment, false);
            bool stepStarts = stepStartPending;

            // Restarts the sequence on the note-on's own sample. stepStarts is forced so that the
            // first step sounds at once instead of waiting for the next boundary.
            if (mode == GENERATE && resetOnMidi && incoming && isNoteOnWithVelocity (data, size))
            {
                for (const auto& note : activeNotes)
                    endNotePromptly (outputBuffer, note, numSamples, position, startSample);
                activeNotes.clear();
                resetSequence();
                atSequenceStart = true;
                elapsedSamples = 0.0;
                stepCount = 0;
                stepStarts = true;
            }

            if (stepStarts)
            {
                stepStartPending = false;

                if (mode == MODIFY)
                {
                    const int channel = getOutputChannel();
                    // Retriggers held notes at the new step's pitch. The count is fixed up front
                    // because each new note goes to the back: A, B becomes B, A' and then A', B',
                    // so each is handled once.
                    for (size_t n = activeNotes.size(); n > 0; --n)
                    {
                        const auto removed = createNoteOff (outputBuffer, t, 0);
                        if (channel == 0)
                            continue;
                        ActiveNote note;
                        note.source = removed.source;
                        // Transposes from the source note, not the sounding one, so transpositions
                        // do not add up over the steps.
                        note.current = { transposePitch (removed.source.noteNumber), position + (juce::uint64) juce::jmax (0, t),
                                         hasFixedChannel ? fixedChannel : channel, removed.source.velocity };
                        note.relativeGateLength = 1.0;
                        createNoteOnInternal (outputBuffer, note, t, false);
                    }
                }
                else if (mode == GENERATE && (maxSteps == -1 || stepCount < (juce::uint64) maxSteps)
                         && getCurrentStageEnabled())
                {
                    createNoteOn (outputBuffer, t, position);
                }
            }
        }

        if (! incoming)
            continue;

        if (mode == GENERATE && progression.style == MIDI)
        {
            if (isNoteOnWithVelocity (data, size))
            {
                const auto took = applyMidiMessage (event.message);
                // Only voice 0 makes notes here, so a note-on that did not step it leaves the
                // sounding note alone.
                if (! took[0])
                    continue;

                bool legatoAtZero = false;
                // Runs before the stage is checked, so a disabled stage still ends the previous
                // note and becomes a rest.
                if (gateLengthType == 5 && ! activeNotes.empty())
                {
                    // Never before the window's first sample: the note has left the list by now.
                    const int end = juce::jmax (startSample, juce::jmax (t, legatoGap) - legatoGap);
                    createNoteOff (outputBuffer, end, 0);
                    legatoAtZero = end == 0;
                }
                if (getCurrentStageEnabled())
                    createNoteOn (outputBuffer, t == 0 && legatoAtZero ? 1 : t, position);
            }
            else if (gateLengthType == 4 && isNoteEnd (data, size))
            {
                const int voiceChannel = progression.channels[0];
                // Channel 0 accepts any channel. The released note number is not compared: the
                // oldest generated note ends, as its pitch need not match the key. With nothing
                // sounding, the note-off is passed on.
                if (voiceChannel == 0 || voiceChannel == channelOf (data))
                {
                    if (! activeNotes.empty())
                        createNoteOff (outputBuffer, t, 0);
                    else
                        outputBuffer.addEvent (data, size, juce::jmax (0, t));
                }
            }
        }
        else if (mode == MODIFY)
        {
            if (isNoteOnWithVelocity (data, size))
            {
                // The step comes first, so this note already gets the new step's pitch.
                if (progression.style == MIDI)
                    applyMidiMessage (event.message);

                const int channel = getOutputChannel();
                if (channel != 0 && channelOf (data) == channel)
                {
                    ActiveNote note;
                    note.source = { data[1], 0, channelOf (data), data[2] };
                    note.current = { transposePitch (data[1]), position + (juce::uint64) juce::jmax (0, t),
                                     hasFixedChannel ? fixedChannel : channel, data[2] };
                    note.relativeGateLength = 1.0;
                    createNoteOnInternal (outputBuffer, note, t, false);
                }
            }
            else if (isNoteEnd (data, size))
            {
                // Looks up the note by what was played, since its sounding pitch differs and may
                // have changed at a step. createNoteOff then ends the sounding pitch. An unmatched
                // note-off is passed on.
                const auto match = std::find_if (activeNotes.begin(), activeNotes.end(), [data] (const ActiveNote& n)
                                                 { return n.source.noteNumber == data[1] && n.source.channel == channelOf (data); });
                if (match != activeNotes.end())
                    createNoteOff (outputBuffer, t, (int) (match - activeNotes.begin()));
                else
                    outputBuffer.addEvent (data, size, juce::jmax (0, t));
            }
            else if (size >= 3 && (data[0] & 0xF0) == 0xA0)
            {
                // Key pressure names the played key, so it is rewritten to the pitch that is
                // actually sounding.
                for (const auto& note : activeNotes)
                    if (note.source.noteNumber == data[1] && note.source.channel == channelOf (data))
                        addMessage (outputBuffer, 0xA0, channelOf (data), note.current.noteNumber & 0x7F, data[2] & 0x7F, t);
            }
        }
    }

    // Moves the clock over the rest of the window after the last event. Without it the clock would
    // fall behind in every window.
    if (progression.style == REGULAR && runState.load() == running)
        increment (startSample + numSamples - previous, false);
}

// Sub-instances work in place on the shared outputBuffer, one after another. Their locks are taken
// while this module's own lock is held, and that order must be kept.
void MidiModule::renderAddingInstances (int segmentStart, int segmentEnd, juce::uint64 position)
{
    for (auto& instance : addingInstances)
    {
        if (! instance.inUse || instance.module == nullptr)
            continue;

        auto& sub = *instance.module;
        sub.process (outputBuffer, segmentEnd - segmentStart, position, segmentStart, false);

        // Waits for the sub-instance's last note-off: freeing the slot at the step limit alone
        // would leave that note sounding.
        const bool limitReached = sub.maxSteps != -1 && sub.stepCount >= (juce::uint64) sub.maxSteps && sub.heldNoteCount == 0;
        // Only the flag is cleared. The module object stays in the slot until startAddingInstance
        // reuses it.
        if (limitReached || sub.runState.load() == idle)
            instance.inUse = false;
    }
}

void MidiModule::startAddingInstance (const juce::MidiMessage& message, int sample, juce::uint64)
{
    const auto* data = message.getRawData();
    // Counts the input note whatever the draw below decides, because processAdding takes one off
    // for every note end.
    heldNoteCount += 1;
    bool keep = addingKeepOriginalNote;

    // When the draw fails no sub-instance starts, and the input note is heard only if
    // addingKeepOriginalNote is set.
    if (PerThreadRandom::get().nextDouble() <= addingProbability)
    {
        auto free = std::find_if (addingInstances.begin(), addingInstances.end(),
                                  [] (const AddingInstance& a) { return ! a.inUse; });
        if (free == addingInstances.end())
        {
            addingInstances.emplace_back();
            // Growing the vector invalidates the iterator, so it is taken anew.
            free = addingInstances.end() - 1;
        }

        lastAddingInstance = (int) (free - addingInstances.begin());
        free->inUse = true;
        free->noteNumber = data[1];
        free->channel = channelOf (data);
        free->velocity = data[2];
        free->module = getInstance();
        auto& sub = *free->module;

        sub.deserializeAndUpdateSettings (serializeData());
        sub.rewindSequence();

        if (addingTransposed)
        {
            sub.hasBaseNote = true;
            sub.baseNote = data[1];
            // A first pitch of 0 means that the sub-instance opens on the played note itself, so
            // the original is dropped to avoid sounding it twice.
            if (keep && sub.getFirstPitch() == 0)
                keep = false;
        }
        else if (keep)
        {
            const int octave = playbackInfo.octave.load();
            // Without transposition the first pitch is absolute. Root 2 and octave 1 give 2 + 12 +
            // 24 = 38, while octave -1 gives 2 - 12 + 12 = 2. If the snapped result equals the
            // played note, the original would be a duplicate.
            const double offset = (double) playbackInfo.rootNote.load() + 12.0 * octave + (octave >= 0 ? 24.0 : 12.0);
            const int first = TandemCommon::quantizeNote (offset + sub.getFirstPitch(), playbackInfo.classesForSnapping());
            if (first == data[1])
                keep = false;
        }

        sub.hasFixedChannel = true;
        sub.fixedChannel = channelOf (data);
        sub.hasFixedVelocity = true;
        sub.fixedVelocity = data[2];
        // Limits the sub-instance to one pass through its sequence.
        sub.maxSteps = sub.getSequenceLength();
        sub.setModuleType (GENERATE, false, true);
        sub.applyProgressionRule (progression);

        const juce::ScopedLock subLock (sub.moduleLock);
        // Needed because the sub-instance's input is the shared outputBuffer: with false, its
        // process would remove what the parent and other sub-instances wrote in the segment.
        sub.keepOriginalNotes = true;
        sub.resetOnMidi = false;
        sub.applyGenerateDefaults();
        // Must follow the defaults, which reset the gate type.
        if (sub.progression.style == MIDI)
            sub.gateLengthType = 4;
        // Set before the first render, because renderAddingInstances frees the slot of a module it
        // finds idle.
        sub.runState = running;
    }

    if (keep)
    {
        outputBuffer.addEvent (message, sample);
        // Remembered so that processAdding lets the matching note-off through as well.
        heldInputNotes.push_back (message);
    }
}

void MidiModule::processAdding (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample)
{
    int previous = startSample;

    for (auto it = midiMessages.findNextSamplePosition (startSample); it != midiMessages.cend(); ++it)
    {
        const auto metadata = *it;
        const int sample = metadata.samplePosition;
        if (sample >= startSample + numSamples)
            break;

        // Renders up to the event before handling it, so a new sub-instance starts on the event's
        // own sample and a stopped one sounds until then.
        renderAddingInstances (previous, sample, position);

        if (isNoteOnWithVelocity (metadata.data, metadata.numBytes))
        {
            startAddingInstance (metadata.getMessage(), sample, position);
        }
        else if (isNoteEnd (metadata.data, metadata.numBytes))
        {
            heldNoteCount -= 1;
            const int note = metadata.data[1];
            const int channel = channelOf (metadata.data);

            const auto match = std::find_if (heldInputNotes.begin(), heldInputNotes.end(),
                                             [note, channel] (const juce::MidiMessage& held)
                                             { return held.getNoteNumber() == note && held.getChannel() == channel; });
            // A note-off passes only if its note-on did; a dropped original leaves no stray
            // note-off behind.
            if (match != heldInputNotes.end())
            {
                heldInputNotes.erase (match);
                outputBuffer.addEvent (metadata.data, metadata.numBytes, sample);
            }

            // Releasing the key stops the sub-instances it started. Their own process call ends
            // the notes when the next segment is rendered.
            if (addingGated)
                for (auto& instance : addingInstances)
                    if (instance.module != nullptr && instance.noteNumber == note && instance.channel == channel)
                        instance.module->stop();
        }

        previous = sample;
    }

    // Renders from the last event to the window's end, or the whole window when it holds no
    // events.
    renderAddingInstances (previous, startSample + numSamples, position);
}
