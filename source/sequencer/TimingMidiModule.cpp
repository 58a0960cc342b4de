/*
 * Delays note-ons by a swing grid, a random time or a per-step time, and moves the note-off of a
 * note released early by the same amount. process merges three sources in sample order:
 * progression steps, due entries of held notes, and the incoming buffer. An incoming note-on
 * either goes straight to outputBuffer or takes a slot in heldNotes, which outlives the call; the
 * time line in timingEvents is rebuilt from those slots at the start of a normal call. The clocks
 * are moved up to an event's sample before it is handled, so a note sees the swing phase that
 * holds at its own position. The process call runs under moduleLock, which the helpers it uses
 * rely on and do not take themselves.
 */
#include "TimingMidiModule.h"

#include "RecordFields.h"

#include <cmath>

namespace
{
// Order of time-line entries that share a sample: a step first, then a held note's note-on, the
// incoming events in buffer order, and a held note's note-off last.
int rankOf (int kind) noexcept
{
    // The ranks settle ties at one sample. A held note-on due at sample 100 goes out before an
    // incoming event at 100, and a held note-off due at 100 goes out after it.
    switch (kind)
    {
        case TimingMidiModule::TimingChangeEvent::progressionStep: return 0;
        case TimingMidiModule::TimingChangeEvent::heldNoteOn: return 1;
        case TimingMidiModule::TimingChangeEvent::midiMessage: return 2;
        default: return 3;
    }
}

// 10 ms at 48000 Hz gives 480 samples.
juce::int64 samplesOfMs (double ms, double sampleRate) noexcept
{
    return NoteMessages::truncateLimited<juce::int64> (ms * sampleRate / 1000.0, (juce::int64) 0);
}
} // namespace

TimingMidiModule::TimingMidiModule (PlaybackInfo& info, StateChangedCallback callback)
    : MidiModule (info, std::move (callback), NONE)
{
    // Without its own seed, two modules could produce the same run of humanize delays.
    random.setSeedRandomly();
    // Reserving the room here keeps addEvent from having to grow the buffer during process for
    // ordinary amounts of MIDI.
    outputBuffer.ensureSize (MidiWindow::defaultReservedBytes);
    updateXmlState();
}

// Swing and humanize have no steps to move through, so they accept no progression at all; step
// delays need one that advances delayStepIndex.
bool TimingMidiModule::isProgressionStylePermitted (ProgressionStyle style)
{
    if (timingMode == STEP_DELAYS)
        return style == REGULAR || style == MIDI;
    return style == NONE;
}

juce::MemoryBlock TimingMidiModule::serializeData()
{
    // The double at offset 8 fills bytes 8 to 15, so the next int starts at 16. The sixteen step
    // delays start at 24 and end at 24 + 4 * 16 = 88, which is settingsSize.
    // deserializeAndUpdateSettings reads the same offsets, so both must change together.
    auto block = RecordFields::makeRecord (settingsSize);
    RecordFields::writeInt (block, 0, timingMode);
    RecordFields::writeInt (block, 4, swingGrid);
    RecordFields::writeDouble (block, 8, swingAmount);
    RecordFields::writeInt (block, 16, humanizeMs);
    RecordFields::writeInt (block, 20, delayStepCount);
    for (size_t i = 0; i < stepDelaysMs.size(); ++i)
        RecordFields::writeInt (block, 24 + 4 * i, stepDelaysMs[i]);
    return block;
}

void TimingMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    // Mode and grid only when whole and valid; every other missing field reads as 0.
    const int mode = RecordFields::readInt (block, 0);
    if (block.getSize() >= 4 && mode >= SWING && mode <= STEP_DELAYS)
        timingMode = mode;

    const int grid = RecordFields::readInt (block, 4);
    if (block.getSize() >= 8 && grid >= 1 && grid <= 3)
        swingGrid = grid;

    // These fields are taken as stored, without a range check. handleNoteOn limits the swing
    // amount and the humanize time when it uses them, and brings delayStepIndex back to 0 when it
    // does not fit the count or the array.
    swingAmount = RecordFields::readFiniteDouble (block, 8, 0.0);
    humanizeMs = RecordFields::readInt (block, 16);
    delayStepCount = RecordFields::readInt (block, 20);
    for (size_t i = 0; i < stepDelaysMs.size(); ++i)
        stepDelaysMs[i] = RecordFields::readInt (block, 24 + 4 * i);
}

// The ids are the index values that applyParameterChange tests. Step ids start at 2 while their
// labels start at 1, so id 2 is "Step 1 delay" and id 17 is "Step 16 delay".
juce::Array<std::pair<int, juce::String>> TimingMidiModule::getParameterDestinations (bool)
{
    juce::Array<std::pair<int, juce::String>> destinations;
    destinations.add ({ 0, "Swing" });
    destinations.add ({ 1, "Humanize" });
    for (int i = 0; i < numStepDelays; ++i)
        destinations.add ({ 2 + i, "Step " + juce::String (i + 1) + " delay" });
    return destinations;
}

void TimingMidiModule::applyParameterChange (int index, float value, DestinationProduct)
{
    // A NaN compares false with both limits, so jlimit would let it through into swingAmount.
    if (std::isnan (value))
        return;

    const juce::ScopedLock sl (moduleLock);

    // A value of 1.0 gives a swing of 0.8, so the full cell needs a larger value. For humanize 0.5
    // gives 250 ms, and for a step 1.0 gives 250 ms.
    if (index == 0)
        swingAmount = juce::jlimit (0.0, 1.0, (double) (value * 0.8f));
    else if (index == 1)
        humanizeMs = juce::jlimit (0, maxHumanizeMs, NoteMessages::truncateLimited<int> (value * 500.0f, 0));
    else if (index >= 2 && index < 2 + numStepDelays)
        stepDelaysMs[(size_t) (index - 2)] = NoteMessages::truncateLimited<int> (value * 250.0f, 0);
}

void TimingMidiModule::advance (int voice)
{
    // Voice 0 alone moves the step, so further voices cannot advance it twice. With a count of 8,
    // index 7 goes to 0; with a count of 1 or less the index stays at 0.
    if (voice == 0)
        delayStepIndex = delayStepIndex + 1 < delayStepCount ? delayStepIndex + 1 : 0;
}

// Puts the swing clock at the start of an undelayed cell. Held notes are left alone here;
// endForStop decides what happens to them.
void TimingMidiModule::resetSequence()
{
    swingPhase = 0;
    swingPosition = 0.0;
    delayStepIndex = 0;
}

std::unique_ptr<MidiModule> TimingMidiModule::getInstance()
{
    return std::make_unique<TimingMidiModule> (playbackInfo, nullptr);
}

std::optional<int> TimingMidiModule::addHeldNote (const ActiveNote& note, juce::uint64 startTime, juce::int64 delaySamples)
{
    for (int slot = 0; slot < numHeldNotes; ++slot)
    {
        auto& held = heldNotes[(size_t) slot];
        if (held.has_value())
            continue;

        held = HeldNote {};
        held->note = note;
        held->startTime = startTime;
        held->delaySamples = delaySamples;
        // The serial tells this note from an earlier one that used the same slot, so liveEntry can
        // reject a time-line entry made for the old one.
        held->serial = nextSerial++;
        return slot;
    }
    return std::nullopt;
}

// Works on notes whose delayed note-on is already out and whose note-off is still waiting. With
// the window at 0 and a new note-on at 100, the first note-off goes to 84 and a second one to 68.
// With the new note-on at 0 the note-off takes sample 0 and the result is true, so sendNoteOn
// moves the note-on to 8.
bool TimingMidiModule::killHeldNoteIfNecessary (juce::MidiBuffer& buffer, int noteNumber, juce::int64 sample,
                                                juce::uint64 position, int startSample)
{
    bool moveLater = false;

    for (int slot = 0; slot < numHeldNotes; ++slot)
    {
        const auto& held = heldNotes[(size_t) slot];
        if (! held.has_value() || ! held->noteOnSent || held->note.current.noteNumber != noteNumber)
            continue;

        // Each further note-off goes before the previous one; none goes before the window.
        if (sample <= startSample)
            moveLater = true;
        sample = juce::jmax (sample - retriggerLead, (juce::int64) startSample);
        // noteOnTime is absolute, so subtracting position brings it to buffer samples. It is the
        // lower limit for a note that started less than retriggerLead samples ago.
        const auto noteOffAt = juce::jmax (sample, held->noteOnTime - (juce::int64) position);
        NoteMessages::addNoteOff (buffer, held->note.current.channel, held->note.current.noteNumber, 0, (int) noteOffAt);
        emptySlot (slot);
    }

    return moveLater;
}

// A quarter note lasts 60 / tempo seconds and a whole note four times that; the grid picks an
// eighth, sixteenth or thirty-second of it. At 120 BPM, 48000 Hz and grid 2 this is 0.5 * 4 *
// 48000 / 16 = 6000 samples.
double TimingMidiModule::getSwingCell() const noexcept
{
    static constexpr double gridFactor[] { 1.0 / 8.0, 1.0 / 16.0, 1.0 / 32.0 };
    const double factor = gridFactor[(size_t) juce::jlimit (1, 3, swingGrid) - 1];
    const double cell = (60.0 / playbackInfo.tempo.load()) * 4.0 * playbackInfo.sampleRate.load() * factor;
    // The comparison is false for NaN too, so the caller in advanceSwingClock never divides by
    // zero or NaN.
    return cell >= 1.0 ? cell : 1.0;
}

// Counts samples within the current cell and flips swingPhase when an odd number of cells has gone
// by. With a cell of 6000 and a position of 5000, moving 14000 samples reaches 19000: three cells
// pass, 1000 samples remain and the phase flips. The count stays a double, so a huge one needs no
// integer conversion.
void TimingMidiModule::advanceSwingClock (juce::int64 samples)
{
    if (samples <= 0)
        return;

    const double cell = getSwingCell();
    swingPosition += (double) samples;
    if (! (swingPosition >= cell))
        return;

    const double cells = std::floor (swingPosition / cell);
    swingPosition -= cells * cell;
    if (std::fmod (cells, 2.0) == 1.0)
        swingPhase ^= 1;
}

//==============================================================================
void TimingMidiModule::insertEntry (const TimingChangeEvent& entry)
{
    // Entries are taken from the front by moving timeLineHead, which leaves unused room there.
    // When the tail reaches the end of the array, the live entries are moved back to the front to
    // win that room again.
    if (timeLineHead + timeLineSize >= timeLineRoom)
    {
        std::move (timingEvents.begin() + timeLineHead, timingEvents.begin() + timeLineHead + timeLineSize,
                   timingEvents.begin());
        timeLineHead = 0;
    }
    // An entry dropped here does not lose its note: the slot stays filled and the scan at the
    // start of the next process call makes a new entry for it.
    if (timeLineSize >= timeLineRoom)
        return;

    // After every entry that comes before it or at the same place, so equal entries keep their order.
    int at = timeLineHead + timeLineSize;
    while (at > timeLineHead)
    {
        const auto& before = timingEvents[(size_t) at - 1];
        if (before.samplePosition < entry.samplePosition
            || (before.samplePosition == entry.samplePosition && rankOf (before.kind) <= rankOf (entry.kind)))
            break;
        timingEvents[(size_t) at] = before;
        --at;
    }
    timingEvents[(size_t) at] = entry;
    ++timeLineSize;
}

// Closes the gaps in place and keeps the order of the remaining entries, so the line stays sorted
// without a new sort.
void TimingMidiModule::dropEntriesOf (int slot)
{
    int kept = timeLineHead;
    for (int i = timeLineHead; i < timeLineHead + timeLineSize; ++i)
        if (timingEvents[(size_t) i].slot != slot)
            timingEvents[(size_t) kept++] = timingEvents[(size_t) i];
    timeLineSize = kept - timeLineHead;
}

// A slot must be freed together with its entries while the line is in use, or a waiting note-off
// could act on a note that has already ended.
void TimingMidiModule::emptySlot (int slot)
{
    heldNotes[(size_t) slot].reset();
    dropEntriesOf (slot);
}

// A note-off entry is made even when its note-on is still to come in the same window. It counts as
// live once that note-on has been sent, so the test has to be made when the entry is reached, not
// when it is inserted.
bool TimingMidiModule::liveEntry (const TimingChangeEvent& entry) const noexcept
{
    const auto& held = heldNotes[(size_t) entry.slot];
    if (! held.has_value() || held->serial != entry.serial)
        return false;
    return entry.kind == TimingChangeEvent::heldNoteOn ? ! held->noteOnSent : held->noteOnSent;
}

//==============================================================================
juce::int64 TimingMidiModule::sendNoteOn (const juce::uint8* bytes, int numBytes, int noteNumber, juce::int64 t,
                                          juce::uint64 position, int startSample)
{
    // The note-offs of sounding held notes with this number are written first, so a new note-on
    // does not overlap them. The returned sample may differ from t and is what the caller must
    // remember as the note's start.
    const bool later = killHeldNoteIfNecessary (outputBuffer, noteNumber, t, position, startSample);
    const auto at = later ? t + retriggerDelay : t;
    outputBuffer.addEvent (bytes, numBytes, (int) at);
    return at;
}

void TimingMidiModule::sendHeldNoteOn (int slot, juce::int64 t, juce::uint64 position, int startSample)
{
    auto& held = heldNotes[(size_t) slot];
    const auto current = held->note.current;
    const juce::uint8 bytes[3] { (juce::uint8) (0x90 | (NoteMessages::limitChannel (current.channel) - 1)),
                                 (juce::uint8) (current.noteNumber & 0x7F), (juce::uint8) juce::jmin (127, (int) current.velocity) };
    // This note is still marked as not sent here, which keeps killHeldNoteIfNecessary from ending
    // the very note being started.
    const auto sentAt = sendNoteOn (bytes, 3, current.noteNumber, t, position, startSample);

    // A note released before its delayed start keeps its slot and its length. A note still held
    // down gives up its slot, and its later note-off is not delayed: with note-on at 0, a delay of
    // 300 and release at 1000, it sounds from 300 to 1000.
    if (held.has_value() && held->noteOffReceived)
    {
        held->noteOnSent = true; // waits for its delayed note-off
        held->noteOnTime = (juce::int64) position + sentAt;
    }
    else
    {
        emptySlot (slot); // the incoming note-off will pass as it comes
    }
}

void TimingMidiModule::handleNoteOn (const juce::MidiMessageMetadata& event, int t, juce::uint64 position,
                                     int startSample, int numSamples)
{
    const double sampleRate = playbackInfo.sampleRate.load();
    bool delayed = false;
    juce::int64 d = 0;

    switch (timingMode)
    {
        case SWING:
            if (swingPhase != 0)
            {
                // An amount of 0.5 with a cell of 6000 delays the note by 3000 samples; 1.0 would
                // move it a whole cell. Notes in cells with phase 0 pass without delay.
                const double amount = std::isfinite (swingAmount) ? juce::jlimit (0.0, 1.0, swingAmount) : 0.0;
                delayed = true;
                d = NoteMessages::truncateLimited<juce::int64> (getSwingCell() * amount, (juce::int64) 0);
            }
            break;

        case HUMANIZE:
        {
            const int bound = juce::jlimit (0, maxHumanizeMs, humanizeMs);
            delayed = true;
            // nextInt needs a positive bound and returns values below it, so a bound of 25 gives 0
            // to 24 ms and a bound of 0 must skip the call.
            d = bound > 0 ? samplesOfMs ((double) random.nextInt (bound), sampleRate) : 0;
            break;
        }

        case STEP_DELAYS:
        {
            if (progression.style == MIDI && atSequenceStart)
                advance (0);
            // The count may have been lowered, or loaded larger than the array, since the index
            // last moved, so it is checked right before it is used.
            if (delayStepIndex < 0 || delayStepIndex >= numStepDelays || delayStepIndex >= delayStepCount)
                delayStepIndex = 0;
            const int delayMs = stepDelaysMs[(size_t) delayStepIndex];
            // A step of 0 ms sends the note at once and uses no slot.
            if (delayMs != 0)
            {
                delayed = true;
                d = samplesOfMs ((double) delayMs, sampleRate);
            }
            break;
        }

        default:
            break;
    }

    if (! delayed)
    {
        sendNoteOn (event.data, event.numBytes, NoteMessages::noteNumberOf (event), t, position, startSample);
        return;
    }

    ActiveNote note;
    note.source = { NoteMessages::noteNumberOf (event), position + (juce::uint64) t, NoteMessages::channelOf (event),
                    (juce::uint8) NoteMessages::velocityOf (event) };
    note.current = note.source;

    // The arrival time is stored as an absolute sample because the note may have to wait through
    // several calls, each with its own position.
    const auto slot = addHeldNote (note, position + (juce::uint64) t, d);
    const juce::int64 room = (juce::int64) startSample + numSamples - t;
    // A note due inside this window must join the time line now, as the scan for due notes has
    // already run. With a window of 512 samples, a note at 500 delayed by 100 has room for 12, so
    // it stays in its slot and the next window plays it at sample 88.
    if (slot.has_value() && d > 0 && d < room)
        insertEntry ({ t + d, TimingChangeEvent::heldNoteOn, *slot, heldNotes[(size_t) *slot]->serial });
}

void TimingMidiModule::handleNoteOff (const juce::MidiMessageMetadata& event, int t, juce::uint64 position)
{
    const int n = NoteMessages::noteNumberOf (event);

    for (auto& held : heldNotes)
    {
        // Only a note still waiting for its note-off takes this one.
        if (! held.has_value() || held->noteOffReceived || held->note.current.noteNumber != n)
            continue;

        held->noteOffReceived = true;
        // The offset counts from the note's arrival and includes the delay. Arrival at 1000, a
        // delay of 300 and release at 1200 give 200 + 300 = 500, so the note sounds from 1300 to
        // 1500 and keeps its length of 200.
        held->noteOffOffset = (juce::int64) (position + (juce::uint64) t) - (juce::int64) held->startTime + held->delaySamples;
        return;
    }

    // No waiting note matched: the note was never delayed or its delayed note-on has already freed
    // the slot, so this note-off is the one that ends it.
    outputBuffer.addEvent (event.data, event.numBytes, t);
}

// Writes straight into the caller's buffer, since process returns right after it without building
// an output. Resetting a slot without touching the time line is enough here because the next
// normal call empties the line first.
void TimingMidiModule::endForStop (juce::MidiBuffer& midiMessages, int startSample, bool finalStop)
{
    for (int slot = 0; slot < numHeldNotes; ++slot)
    {
        auto& held = heldNotes[(size_t) slot];
        if (! held.has_value())
            continue;

        if (held->noteOnSent)
        {
            NoteMessages::addNoteOff (midiMessages, held->note.current.channel, held->note.current.noteNumber, 0, startSample);
            held.reset();
        }
        else if (finalStop)
        {
            held.reset(); // a note not yet sounded is dropped by a stop and still sounds after a pause
        }
    }

    if (finalStop)
        rewindSequence();
    runState = idle;
}

void TimingMidiModule::process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position,
                                int startSample, bool)
{
    const juce::ScopedLock sl (moduleLock);

    const int state = runState.load();
    if (state == pausing || state == stopping)
    {
        endForStop (midiMessages, startSample, state == stopping);
        return;
    }

    // The output is built in its own buffer because midiMessages is still being read through an
    // iterator, and adding events to it would upset that.
    outputBuffer.clear();
    timeLineHead = 0;
    timeLineSize = 0;
    numSamples = juce::jmax (0, numSamples);

    // Held notes due in this window; a due time already passed is served at its start.
    const auto windowStart = (juce::int64) (position + (juce::uint64) startSample);
    const auto windowEnd = windowStart + numSamples;
    // With position 48000 and startSample 0, a note due at 47900 would land at -100 and is played
    // at 0 instead.
    const auto sampleOf = [&] (juce::int64 due) { return juce::jmax (due - (juce::int64) position, (juce::int64) startSample); };

    for (int slot = 0; slot < numHeldNotes; ++slot)
    {
        const auto& held = heldNotes[(size_t) slot];
        if (! held.has_value())
            continue;

        const auto start = (juce::int64) held->startTime;
        if (! held->noteOnSent && start + held->delaySamples < windowEnd)
            insertEntry ({ sampleOf (start + held->delaySamples), TimingChangeEvent::heldNoteOn, slot, held->serial });
        if (held->noteOffReceived && held->noteOffOffset.has_value() && start + *held->noteOffOffset < windowEnd)
            insertEntry ({ sampleOf (start + *held->noteOffOffset), TimingChangeEvent::heldNoteOff, slot, held->serial });
    }

    const bool clockRuns = runState.load() == running;
    const bool timedSteps = progression.style == REGULAR && clockRuns;
    const std::vector<int>* steps = timedSteps ? &getUpcomingRegularProgressionEvents (numSamples) : nullptr;
    size_t nextStep = 0;

    auto incoming = midiMessages.findNextSamplePosition (startSample);
    const auto incomingEnd = midiMessages.cend();
    const auto end = (juce::int64) startSample + numSamples;
    juce::int64 prev = startSample;

    // Takes both clocks from the last handled sample to the next one, so the pieces add up to the
    // whole window. The swing clock stands still unless the sequence is running, while increment
    // is called in either case.
    const auto moveClocks = [&] (juce::int64 to)
    {
        increment ((int) (to - prev), false);
        if (clockRuns)
            advanceSwingClock (to - prev);
        prev = to;
    };

    for (;;)
    {
        // The earliest of the next step, the next held-note entry and the next incoming event.
        const bool haveStep = steps != nullptr && nextStep < steps->size();
        const bool haveHeld = timeLineSize > 0;
        const bool haveIncoming = incoming != incomingEnd && (*incoming).samplePosition < end;
        if (! haveStep && ! haveHeld && ! haveIncoming)
            break;

        // A source with nothing left gets end + 1, later than the incoming and held events of this
        // window, so it cannot win the comparison.
        const juce::int64 stepAt = haveStep ? (juce::int64) startSample + (*steps)[nextStep] : end + 1;
        const juce::int64 incomingAt = haveIncoming ? (*incoming).samplePosition : end + 1;
        const auto& heldEntry = timingEvents[(size_t) timeLineHead];
        const juce::int64 heldAt = haveHeld ? heldEntry.samplePosition : end + 1;
        const int heldRank = haveHeld ? rankOf (heldEntry.kind) : 4;

        // On equal samples the step wins, so a note that falls exactly on a step is handled after
        // the clocks have reached that step.
        if (haveStep && stepAt <= incomingAt && stepAt <= heldAt)
        {
            moveClocks (stepAt);
            ++nextStep;
            continue;
        }

        if (haveHeld && (heldAt < incomingAt || (heldAt == incomingAt && heldRank < rankOf (TimingChangeEvent::midiMessage))))
        {
            // The entry is copied and taken off the line first, because handling it may free
            // slots, and dropEntriesOf then shifts the array that heldEntry refers to.
            const auto entry = heldEntry;
            ++timeLineHead;
            --timeLineSize;
            moveClocks (entry.samplePosition);

            if (! liveEntry (entry))
                continue;

            if (entry.kind == TimingChangeEvent::heldNoteOn)
            {
                sendHeldNoteOn (entry.slot, entry.samplePosition, position, startSample);
            }
            else
            {
                const auto current = heldNotes[(size_t) entry.slot]->note.current;
                NoteMessages::addNoteOff (outputBuffer, current.channel, current.noteNumber, 0, (int) entry.samplePosition);
                emptySlot (entry.slot);
            }
            continue;
        }

        const auto event = *incoming;
        ++incoming;
        const int t = event.samplePosition;
        moveClocks (t);

        if (NoteMessages::isNoteOn (event))
            handleNoteOn (event, t, position, startSample, numSamples);
        else if (NoteMessages::isNoteOff (event))
            handleNoteOff (event, t, position);
        else
            outputBuffer.addEvent (event.data, event.numBytes, t);
    }

    // Covers the stretch after the last event, or the whole window when there was none, so the
    // clocks keep time through silence.
    moveClocks (end);
    window.finish (midiMessages, startSample, numSamples, false, outputBuffer);
}
