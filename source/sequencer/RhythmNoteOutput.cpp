/*
 * Turns the current step of the rhythm into notes, one window of samples at a time. process picks
 * one of three paths by module type and progression style: stepping on incoming notes, stepping on
 * time, or gating and quantising what comes in. The paths write to outputBuffer, which process
 * hands to window.finish together with the incoming messages; later note-offs go straight to
 * midiMessages. activeNotes holds what is sounding, queuedNotes what waits for an on-step, and
 * releasedNotes what the next timed step must end. process holds moduleLock throughout, and the
 * other methods here use that shared state without locking it themselves.
 */
#include "RhythmMidiModule.h"

// The rhythm's note output: what it sounds on its steps and how it gates or quantises incoming notes.

namespace
{
bool isNoteOnMessage (const juce::MidiMessage& message) noexcept
{
    // A note-on with velocity 0 is not counted here; isNoteEndMessage counts it as a note-off, so
    // no message is both.
    return message.isNoteOn (false);
}

bool isNoteEndMessage (const juce::MidiMessage& message) noexcept
{
    return message.isNoteOff (true);
}

int channelOfMessage (const juce::MidiMessage& message) noexcept
{
    const auto* data = message.getRawData();
    // Status bytes below 0xF0 carry the channel in their low four bits, so 0x93 gives channel 4.
    // System messages have no channel and give 0.
    return message.getRawDataSize() > 0 && data[0] < 0xF0 ? (data[0] & 0x0F) + 1 : 0;
}
} // namespace

bool RhythmMidiModule::generateStepOn() const noexcept
{
    const int step = rhythm.currentStep;
    // isStepOn alone would accept a step that is still set but lies beyond the sequence length.
    return step >= 0 && step < rhythm.sequenceLength && isStepOn (step);
}

void RhythmMidiModule::soundGenerateStep (int t, juce::uint64 position)
{
    if (useLastNote && lastNoteOn.has_value())
    {
        ActiveNote note;
        // Repeats the last note-on with its own pitch, channel and velocity, but with the step's
        // start time rather than that of the original. Without a stored note-on, the module's own
        // note is sounded instead.
        note.source = { lastNoteOn->getNoteNumber(), position + (juce::uint64) t, channelOfMessage (*lastNoteOn),
                        lastNoteOn->getVelocity() };
        note.current = note.source;
        note.relativeGateLength = 1.0;
        createNoteOnInternal (outputBuffer, note, t, false);
        return;
    }

    createNoteOn (outputBuffer, t, position);
}

void RhythmMidiModule::soundQueuedNotes (int t, juce::uint64 position, bool release)
{
    for (auto& slot : queuedNotes)
    {
        if (! slot.has_value())
            continue;

        // The start time is moved to the step, while relativeGateLength is carried over. A key
        // pressed at 1000 and let go at 1300 has 300 stored, so when sounded by a step at 2000 it
        // is due to end at 2300.
        auto copy = *slot;
        copy.source.startTime = copy.current.startTime = position + (juce::uint64) t;
        // The source form equals the sounded one, so it is never sent a second time.
        createNoteOnInternal (outputBuffer, copy, t, false);
        // Only timed steps ask for this; it lets the next step end the note if the key is still
        // held by then.
        if (release)
            addReleasedNote (copy);
        slot.reset();
    }
}

void RhythmMidiModule::endPromptly (juce::MidiBuffer& target, const ActiveNote& note, int numSamples,
                                    juce::uint64 position, int startSample)
{
    const auto start = note.current.startTime;
    juce::int64 sample;
    // A note that began outside this window ends legatoGap samples before the window's end, or at
    // its first sample if the window is shorter than that. With startSample 0 and 512 samples that
    // is sample 496. The test also ensures that start - position below cannot wrap around.
    if (start >= position + (juce::uint64) numSamples || start < position)
        sample = (juce::int64) startSample + juce::jmax (numSamples, legatoGap) - legatoGap;
    else
        sample = juce::jmin ((juce::int64) startSample + (juce::int64) (start - position) + 1,
                             (juce::int64) startSample + numSamples - 1);
    createNoteOff (target, (int) juce::jmax ((juce::int64) startSample, sample), note.current.channel, note.current.noteNumber);
}

void RhythmMidiModule::generateOnMidiSteps (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position,
                                            int startSample)
{
    for (auto it = midiMessages.findNextSamplePosition (startSample); it != midiMessages.cend(); ++it)
    {
        const auto metadata = *it;
        const int t = metadata.samplePosition;
        if (! MidiWindow::contains (t, startSample, numSamples))
            break;

        if (NoteMessages::isNoteOn (metadata))
        {
            const auto message = metadata.getMessage();
            // Stored before stepping, so with useLastNote a step repeats the very note that
            // triggered it. Note-ons that cause no step are remembered as well.
            lastNoteOn = message;
            const auto stepped = applyMidiMessage (message);
            if (! stepped[0])
                continue;

            bool endedAtStart = false;
            // The old note ends even if the new step turns out to be off. A trigger at sample 100
            // puts the note-off at 84; one at sample 5 of a window starting at 0 puts it at 0.
            if (gateLengthType == 5 && ! activeNotes.empty())
            {
                endedAtStart = t == startSample;
                createNoteOff (outputBuffer, juce::jmax (t - legatoGap, startSample), 0);
            }

            if (generateStepOn())
                soundGenerateStep (endedAtStart ? t + 1 : t, position);
        }
        else if (NoteMessages::isNoteOff (metadata))
        {
            const int voiceChannel = progression.channels[0];
            // With this gate type the sounding note lasts as long as the incoming key. A voice
            // channel of 0 accepts a note-off from any channel.
            if (gateLengthType == 4 && (voiceChannel == 0 || voiceChannel == NoteMessages::channelOf (metadata))
                && ! activeNotes.empty())
                createNoteOff (outputBuffer, t, 0);
        }
    }
}

void RhythmMidiModule::generateOnTimedSteps (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position,
                                             int startSample)
{
    getMixedChangeEvents (midiMessages, numSamples, startSample);
    int prev = startSample;

    for (const auto& event : changeEvents)
    {
        const int t = event.samplePosition;
        // Notes due before this event are ended first, so their note-offs are written ahead of the
        // note this step may start.
        endGeneratedNotes (t - prev, position, prev);

        const bool noteOn = event.kind == ChangeEvent::midiMessage && isNoteOnMessage (event.message);
        if (noteOn)
            lastNoteOn = event.message;

        increment (t - prev, false);
        // Each event's segment is counted once, whether or not a step starts on it.
        prev = t;

        // A note-on restarts the rhythm and plays step 0 at once, without waiting for a pending
        // step start.
        if (resetOnMidi && noteOn)
        {
            for (const auto& note : activeNotes)
                endPromptly (outputBuffer, note, numSamples, position, startSample);
            // endPromptly only writes note-offs, so the list has to be emptied here or the same
            // notes would be ended again later.
            activeNotes.clear();
            // This counts as a pass and may mutate the pattern, so the test of step 0 below
            // already sees the changed flags.
            resetSequence();
            atSequenceStart = true;
            elapsedSamples = 0.0;
            stepCount = 0;
        }
        else if (! stepStartPending)
        {
            continue;
        }

        stepStartPending = false;
        if (generateStepOn())
            soundGenerateStep (t, position);
    }

    // Counts the samples after the last event. With 512 samples and events at 100 and 300, the
    // clock moves by 100, 200 and then 212.
    increment (startSample + numSamples - prev, false);
}

void RhythmMidiModule::modifyIncoming (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position,
                                       int startSample)
{
    getMixedChangeEvents (midiMessages, numSamples, startSample);
    // When this is false the clock stands still, but incoming notes are still handled against the
    // current step.
    const bool timed = progression.style == REGULAR && runState.load() == running;
    const bool quantising = rhythmMode == QUANTIZE_LAST || rhythmMode == QUANTIZE_ALL;
    int prev = startSample;

    for (const auto& event : changeEvents)
    {
        const int t = event.samplePosition;
        bool stepNow = false;

        if (timed)
        {
            increment (t - prev, false);
            if (stepStartPending)
            {
                stepStartPending = false;
                stepNow = true;
                if (quantising)
                {
                    // Must come before the queued notes are sounded: soundQueuedNotes fills these
                    // slots again, and the new notes would otherwise be ended on the step that
                    // started them.
                    for (auto& slot : releasedNotes)
                    {
                        if (slot.has_value())
                        {
                            createNoteOff (outputBuffer, juce::jmax (t - legatoGap, startSample), slot->current.channel,
                                           slot->current.noteNumber);
                            slot.reset();
                        }
                    }
                    if (isStepOn (rhythm.currentStep))
                        soundQueuedNotes (t, position, true);
                }
            }
        }

        prev = t;
        // A step event carries no message; its work was done above.
        if (event.kind == ChangeEvent::progressionStep)
            continue;

        const auto& message = event.message;
        const bool noteOn = isNoteOnMessage (message);
        const bool noteEnd = isNoteEndMessage (message);

        // The order of the tests matters: applyMidiMessage moves the position, and isStepOn then
        // looks at the new step. Notes queued earlier sound now, while the triggering note is
        // queued further down when quantising and waits for a later on-step.
        if (progression.style == MIDI && noteOn && applyMidiMessage (message)[0] && isStepOn (rhythm.currentStep))
            soundQueuedNotes (t, position, false);

        if (! noteOn && ! noteEnd)
        {
            // process removes the incoming messages in MODIFY, so controllers and the like must be
            // copied to the output here.
            outputBuffer.addEvent (message, t);
            continue;
        }

        const int n = message.getNoteNumber();
        const int channel = channelOfMessage (message);

        if (noteOn)
        {
            const auto noteVelocity = message.getVelocity();
            ActiveNote note;
            note.source = { n, position + (juce::uint64) t, channel, noteVelocity };
            note.current = note.source;

            if (rhythmMode == GATE)
            {
                const int outputChannel = getOutputChannel();
                if (isStepOn (rhythm.currentStep) && outputChannel != 0)
                {
                    // Only the current form is transposed and moved to the output channel. The
                    // source form keeps the incoming number, by which the note-off finds the note
                    // again.
                    note.current.noteNumber = transposePitch (n);
                    note.current.channel = hasFixedChannel ? fixedChannel : outputChannel;
                    note.relativeGateLength = 1.0;
                    createNoteOnInternal (outputBuffer, note, t, false);
                }
            }
            else if (stepNow && isStepOn (rhythm.currentStep))
            {
                // A length of 0 marks a key that is still held; the tail in process leaves such
                // notes sounding.
                note.relativeGateLength = 0.0;
                createNoteOnInternal (outputBuffer, note, t, false);
                addReleasedNote (note);
            }
            else
            {
                note.relativeGateLength = 0.0;
                // Emptying the queue first means only the newest note waits. In QUANTIZE_ALL up to
                // 25 different notes wait together.
                if (rhythmMode == QUANTIZE_LAST)
                    for (auto& slot : queuedNotes)
                        slot.reset();

                const bool queued = std::any_of (queuedNotes.begin(), queuedNotes.end(), [&] (const auto& slot)
                                                 { return slot.has_value() && slot->current.noteNumber == n && slot->current.channel == channel; });
                // A note already waiting with the same number and channel keeps its place and its
                // start time. When no slot is free, the new note is dropped.
                if (! queued)
                {
                    for (auto& slot : queuedNotes)
                    {
                        if (! slot.has_value())
                        {
                            slot = note;
                            break;
                        }
                    }
                }
            }
        }
        else if (rhythmMode == GATE)
        {
            // Ends the first match by incoming note number, whatever its channel. Notes that were
            // held back by an off-step have no entry, so their note-offs produce nothing.
            for (size_t i = 0; i < activeNotes.size(); ++i)
            {
                if (activeNotes[i].source.noteNumber == n)
                {
                    createNoteOff (outputBuffer, t, (int) i);
                    break;
                }
            }
        }
        else
        {
            // The held time decides when a quantised note ends; it ends in the tail.
            const auto held = (double) ((juce::int64) (position + (juce::uint64) t));
            for (auto& note : activeNotes)
            {
                if (note.source.noteNumber == n)
                {
                    // Sounded notes have the step as their start, so a key let go 400 samples
                    // after the step gets a length of 400.
                    note.relativeGateLength = held - (double) note.source.startTime;
                    break;
                }
            }
            for (auto& slot : queuedNotes)
            {
                if (slot.has_value() && slot->source.noteNumber == n)
                {
                    // The note has not sounded yet, so only its held time is recorded; it is still
                    // played at the next on-step, for that long.
                    slot->relativeGateLength = held - (double) slot->source.startTime;
                    break;
                }
            }
        }
    }

    if (timed)
        increment (startSample + numSamples - prev, false);
}

void RhythmMidiModule::process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample,
                                bool endActiveNotes)
{
    const juce::ScopedLock sl (moduleLock);
    numSamples = juce::jmax (0, numSamples);
    outputBuffer.clear();

    const int state = runState.load();
    // Both states turn into idle within this call, so the timed path below does not run in it.
    // Only stopping also rewinds the sequence.
    if (state == pausing || state == stopping)
    {
        // Ended at the window's first sample, where they are delivered.
        for (const auto& note : activeNotes)
            createNoteOff (outputBuffer, startSample, note.current.channel, note.current.noteNumber);
        activeNotes.clear();
        if (state == stopping)
            rewindSequence();
        runState = idle;
    }

    // Read once, so the whole call works with one module type even if it is changed meanwhile.
    const int mode = moduleType.load();
    if (mode == GENERATE && progression.style == MIDI)
        generateOnMidiSteps (midiMessages, numSamples, position, startSample);
    else if (mode == GENERATE && progression.style == REGULAR && runState.load() == running)
        generateOnTimedSteps (midiMessages, numSamples, position, startSample);
    else if (mode == MODIFY)
        modifyIncoming (midiMessages, numSamples, position, startSample);

    if (numSamples > 0)
        endGeneratedNotes (numSamples, position, startSample);

    if (mode == MODIFY && (rhythmMode == QUANTIZE_LAST || rhythmMode == QUANTIZE_ALL))
    {
        const auto windowEnd = (juce::int64) startSample + numSamples;
        for (size_t i = 0; i < activeNotes.size();)
        {
            // d is the held time in samples. With position 10000 and 512 samples from sample 0, a
            // note started at 10100 and held for 300 ends at sample 400. Held for 500 it would end
            // at 600, so it waits; in the next call, at position 10512, rel is -412 and it ends at
            // 88.
            const auto d = NoteMessages::truncateLimited<juce::int64> (activeNotes[i].relativeGateLength, (juce::int64) 0);
            const auto rel = (juce::int64) activeNotes[i].current.startTime - (juce::int64) position;
            if (d > 0 && rel + d < windowEnd)
            {
                createNoteOff (outputBuffer, (int) juce::jmax ((juce::int64) startSample, juce::jmin (rel + d, windowEnd - 1)), (int) i);
                // The index stays put because ending a note by its index takes it out of the list,
                // and the next note moves into its place.
                continue;
            }
            ++i;
        }
    }

    // MODIFY has already put what should survive into outputBuffer; GENERATE lets the incoming
    // messages through only when keepOriginalNotes is set.
    const bool removeIncoming = mode == MODIFY || (mode == GENERATE && ! keepOriginalNotes);
    if (! removeIncoming)
    {
        for (auto it = midiMessages.findNextSamplePosition (startSample); it != midiMessages.cend(); ++it)
        {
            const auto metadata = *it;
            if (! MidiWindow::contains (metadata.samplePosition, startSample, numSamples))
                break;
            if (NoteMessages::isNoteOn (metadata))
            {
                // Never grows past the reserved capacity, so no memory is allocated while
                // processing. Notes beyond it still pass through but are not tracked.
                if (heldInputNotes.size() < heldInputNotes.capacity())
                    heldInputNotes.push_back (metadata.getMessage());
            }
            else if (NoteMessages::isNoteOff (metadata))
            {
                const auto match = std::find_if (heldInputNotes.begin(), heldInputNotes.end(), [&] (const juce::MidiMessage& held)
                                                 { return held.getNoteNumber() == NoteMessages::noteNumberOf (metadata)
                                                          && held.getChannel() == NoteMessages::channelOf (metadata); });
                if (match != heldInputNotes.end())
                    heldInputNotes.erase (match);
            }
        }
    }

    window.finish (midiMessages, startSample, numSamples, ! removeIncoming, outputBuffer);

    // Written to midiMessages directly: after finish, anything added to outputBuffer would be
    // lost, as the next call clears it first.
    for (const auto& note : endingNotes)
        createNoteOff (midiMessages, startSample, note.current.channel, note.current.noteNumber);
    endingNotes.clear();

    // An empty window has no sample to hold the note-offs, so the notes stay in the list.
    if (endActiveNotes && mode == GENERATE && numSamples > 0)
    {
        for (const auto& note : activeNotes)
            endPromptly (midiMessages, note, numSamples, position, startSample);
        activeNotes.clear();
    }
}
