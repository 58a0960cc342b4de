/*
 * Runs the step clock, pitch calculation and saved state that the sequencer modules share.
 * elapsedSamples is the clock: increment moves it and advances the voices at each multiple of the
 * stage length, while getUpcomingRegularProgressionEvents works out from it where steps fall in a
 * block. A derived class supplies raw pitches, which getPitch and transposePitch turn into snapped
 * note numbers. State goes out as fields, snapshot, XML and then text, and loadState brings it
 * back. moduleLock guards the fields and stateElementLock the XML; code that holds both takes
 * moduleLock first.
 */
#include "MidiModule.h"

#include "PerThreadRandom.h"
#include "StateText.h"
#include "TandemCommon.h"
#include "common/BoundedXml.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A voice pitch in scale degrees, read as semitones: the half steps fall to an allowed class later.
constexpr double degreeTable[7] { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };

juce::String boolText (bool value)
{
    return value ? "1" : "0";
}

// Limits before the cast, because converting a double outside the int range is undefined. NaN and
// infinities give 0, and -2.7 gives -2.
int toIntTowardZero (double value)
{
    if (! std::isfinite (value))
        return 0;
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                               std::trunc (value));
}
} // namespace

// The XML is not filled in here: a virtual call from this constructor would not reach the derived
// serializeData, so a derived constructor calls updateXmlState itself once its fields are set.
MidiModule::MidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback, ProgressionStyle style)
    : playbackInfo (info),
      stateElement (TandemCommon::moduleChildElementName),
      stateChanged (std::move (stateChangedCallback))
{
    progression.style = style;

    reserveForBlockSize (playbackInfo.blockSize.load());
    // Room is taken up front so that adding notes during playback need not allocate until a list
    // outgrows listReserve.
    activeNotes.reserve (listReserve);
    endingNotes.reserve (listReserve);
    heldInputNotes.reserve (listReserve);
    changeEvents.reserve (listReserve);
    outputBuffer.ensureSize (1024);
    keptEvents.ensureSize (1024);
}

MidiModule::~MidiModule()
{
    // The countdown ends before the members are destroyed, so it cannot start a report on a module
    // that is going away.
    stopTimer();
    addingInstances.clear();
}

//==============================================================================
void MidiModule::timerCallback()
{
    // Stop first: a report requested while this one runs starts the countdown afresh.
    stopTimer();

    juce::String changeName;
    {
        const juce::ScopedLock sl (moduleLock);

        // The framework's timer thread charges a countdown it is told about with the time since it
        // last woke, so the callback can come well before the delay has passed.
        const auto remainingMs = pendingReportDueMs - juce::Time::getMillisecondCounterHiRes();
        if (remainingMs > 0.0)
        {
            // Waits out the rest, rounded up so that it does not wake early again: 299.8 ms left
            // starts a 300 ms timer. The minimum of 1 covers a remainder that is almost nothing.
            startTimer (juce::jmax (1, (int) std::ceil (remainingMs)));
            return;
        }
        changeName = pendingChangeName;
    }
    // Called after the lock is released, since it builds text and runs the owner's callback. The
    // name was copied under the lock for this reason.
    declareStateChanged (changeName);
}

// Each call replaces the name and pushes the due time back, so a burst of changes ends in one
// report that carries the last name.
void MidiModule::reportStateLater (const juce::String& changeName)
{
    {
        const juce::ScopedLock sl (moduleLock);
        pendingChangeName = changeName;
        pendingReportDueMs = juce::Time::getMillisecondCounterHiRes() + stateReportDelayMs;
    }
    startTimer (stateReportDelayMs);
}

void MidiModule::setModuleType (MidiModuleType type, bool, bool silent)
{
    const juce::ScopedLock sl (moduleLock);

    if ((int) type != moduleType.load())
    {
        // Notes already sounding are handed to endingNotes rather than dropped, because clearing
        // the list alone would lose track of what still has to end. killAllowedNotes does the same
        // for the held input notes.
        for (auto& note : activeNotes)
            endingNotes.push_back (note);
        activeNotes.clear();
        killAllowedNotes();

        if (type != ADDING)
        {
            addingInstances.clear();
            addingInstances.shrink_to_fit();
            lastAddingInstance = 0;
        }
        else
        {
            // Tops the list up to its full number, each entry with its own module from
            // getInstance. This happens only on a change of type, so setting ADDING twice keeps
            // the existing instances.
            while ((int) addingInstances.size() < numAddingInstances)
            {
                AddingInstance instance;
                instance.module = getInstance();
                addingInstances.push_back (std::move (instance));
            }
        }
    }

    if (type == ADDING)
        progression.style = REGULAR;

    moduleType = (int) type;

    if (! silent)
    {
        // Gives the lock back while the text is made and the callback runs, then takes it again on
        // leaving the block. Only one level is released, so a caller that wants the callback to
        // run unlocked must not hold moduleLock itself.
        const juce::ScopedUnlock ul (moduleLock);
        declareStateChanged ("sequencer mode");
    }
}

void MidiModule::setModifyMode (ModifyMode mode, bool, bool silent)
{
    {
        const juce::ScopedLock sl (moduleLock);
        modifyMode = (int) mode;
    }

    if (! silent)
        declareStateChanged ("transpose settings");
}

std::array<bool, MidiModule::numVoices> MidiModule::applyMidiMessage (const juce::MidiMessage& message)
{
    std::array<bool, numVoices> stepped {};

    if (progression.style != MIDI)
        return stepped;

    const auto* data = message.getRawData();
    // A note-on with velocity 0 is a note-off in MIDI, so it does not step.
    if (message.getRawDataSize() < 3 || (data[0] & 0xF0) != 0x90 || data[2] == 0)
        return stepped;

    const int channel = (data[0] & 0x0F) + 1;
    // Read once before the loop so that all voices are treated alike. The first note-on after a
    // rewind plays the step the sequence already stands on; advancing then would skip it.
    const bool startingSequence = atSequenceStart;
    bool anyVoice = false;

    const juce::ScopedLock sl (moduleLock);

    for (int voice = 0; voice < numVoices; ++voice)
    {
        const int voiceChannel = progression.channels[(size_t) voice];
        // Channel 0 listens to every channel; other values must match the message's channel,
        // counted from 1.
        if (voiceChannel != 0 && voiceChannel != channel)
            continue;

        if (! startingSequence)
            advance (voice);
        // Set even when advance was skipped, since the voice still has a step to play.
        stepped[(size_t) voice] = true;
        anyVoice = true;
    }

    // A note-on that no voice listens to leaves the sequence at its start.
    if (anyVoice && startingSequence)
        atSequenceStart = false;

    return stepped;
}

juce::Array<std::pair<int, juce::String>> MidiModule::getParameterDestinations (bool includeNoteDestinations)
{
    juce::ignoreUnused (includeNoteDestinations);
    return {};
}

void MidiModule::applyParameterChange (int index, float value, DestinationProduct product)
{
    juce::ignoreUnused (index, value, product);
}

double MidiModule::getStageDuration()
{
    // Worked out on each call from the current tempo and sample rate. The clock counts samples, so
    // a new sample rate needs noteClockBeforeRateChange before it and carryClockOverRateChange
    // after it.
    return TandemCommon::getRegularDuration (progression, playbackInfo.tempo.load(), playbackInfo.sampleRate.load());
}

//==============================================================================
int MidiModule::getPitch (int voice)
{
    // A base note replaces root and octave altogether, and the voice asked for is ignored:
    // transposePitch uses voice 0.
    if (hasBaseNote)
        return transposePitch (baseNote);

    const double raw = getPitchInternal (voice);
    const int octave = playbackInfo.octave.load();
    // With root 2, octave 0 gives an offset of 26, octave 1 gives 38 and octave -1 gives 2,
    // because the added base is 24 from octave 0 upwards and 12 below it.
    const double offset = (double) playbackInfo.rootNote.load() + 12.0 * (double) octave + (octave >= 0 ? 24.0 : 12.0);
    return TandemCommon::quantizeNote (raw + offset, playbackInfo.classesForSnapping());
}

int MidiModule::transposePitch (int note)
{
    double raw = getPitchInternal (0);

    if (moduleType.load() == MODIFY && modifyMode == SCALE_DEGREES)
    {
        const auto degree = (juce::int64) toIntTowardZero (raw);
        // Division rounded down, so that the table index stays within 0 to 6 for negative degrees.
        // Degree 9 is octave 1, index 2, giving 15.5 semitones; degree -1 is octave -1, index 6,
        // giving -1.5. The 64-bit type lets the lowest int be negated without overflow.
        const auto octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
        raw = (double) octave * 12.0 + degreeTable[degree - 7 * octave];
    }

    return TandemCommon::quantizeNote (raw + (double) note, playbackInfo.classesForSnapping());
}

//==============================================================================
double MidiModule::getStepLengthForLoops()
{
    const double length = getStageDuration();
    // Callers divide by this, so it is at least one sample. A NaN length fails the comparison and
    // also becomes 1.
    return length >= 1.0 ? length : 1.0;
}

void MidiModule::increment (int numSamples, bool force)
{
    if (numSamples <= 0 || progression.style != REGULAR)
        return;
    if (runState.load() != running && ! force)
        return;
    // A negative maxSteps means no limit. Once the limit is reached the clock stands still as
    // well, because elapsedSamples is not updated.
    if (maxSteps >= 0 && stepCount >= (juce::uint64) maxSteps)
        return;

    const double stage = getStepLengthForLoops();
    const double before = elapsedSamples;
    const double after = before + (double) numSamples;
    elapsedSamples = after;

    // Counts the stage multiples passed: with a stage of 1000, going from 900 to 2100 gives 2 - 0
    // = 2 steps.
    const double crossed = std::trunc (after / stage) - std::trunc (before / stage);

    // Written as a negation so that a NaN result also counts as no step.
    if (! (crossed >= 1.0))
    {
        // Counting samples is enough to leave the start, even before the first boundary.
        atSequenceStart = false;
        return;
    }

    // Limited before the cast to int, and so that one call cannot run the loop without end.
    // Boundaries above the limit are not made up later, since the clock has already passed them.
    const int boundaries = (int) juce::jmin (crossed, (double) maxBoundariesPerCall);

    {
        // The state report reads what the steps change.
        const juce::ScopedLock sl (moduleLock);

        for (int i = 0; i < boundaries; ++i)
        {
            for (int voice = 0; voice < numVoices; ++voice)
                advance (voice);
            // Counts once per boundary, however many voices advanced.
            ++stepCount;
        }
    }

    // A forced move marks a step start only if it lands less than a sample past a boundary: with a
    // stage of 1000, 2000.5 does and 2100 does not. A normal move that crossed a boundary sets the
    // mark in either case.
    stepStartPending = force ? std::fmod (after, stage) < 1.0 : true;
    atSequenceStart = false;
}

// The result is the module's own list of offsets from the block's start, in ascending order and
// without repeats. The next call overwrites it, so a caller must finish with it or copy it first.
std::vector<int>& MidiModule::getUpcomingRegularProgressionEvents (int numSamples)
{
    upcomingEvents.clear();

    if (progression.style != REGULAR || runState.load() != running || numSamples <= 0)
        return upcomingEvents;

    const double stage = getStepLengthForLoops();
    const double start = elapsedSamples;
    const double length = (double) numSamples;
    // The capacity serves as the limit, so the list never grows here; offsets beyond it are left
    // out. reserveForBlockSize makes it large enough.
    const size_t room = upcomingEvents.capacity();

    // Offsets come in ascending order, so a repeat can only be the last one added.
    const auto add = [this, length, room] (double offset)
    {
        // An offset equal to the block length belongs to the next block. The negated test also
        // turns away NaN, which must not reach the cast.
        if (! (offset >= 0.0 && offset < length) || upcomingEvents.size() >= room)
            return;
        const int value = (int) offset;
        if (upcomingEvents.empty() || upcomingEvents.back() < value)
            upcomingEvents.push_back (value);
    };

    if (std::trunc (start / stage) != std::trunc ((start + length) / stage))
    {
        if (length > stage)
        {
            // The last boundary strictly before the block's end. With a stage of 100, a start of
            // 250 and a length of 256, the steps run from 3 to 5 and give offsets 50, 150 and 250.
            const double lastStep = std::ceil ((start + length) / stage) - 1.0;
            double step = std::ceil (start / stage);

            // Bounded by the block (a step is at least one sample long) and by the list's room.
            for (juce::int64 i = 0; step <= lastStep && i <= (juce::int64) numSamples && upcomingEvents.size() < room;
                 ++i, step += 1.0)
                add (std::ceil (step * stage - start));
        }
        else
        {
            // A block no longer than the stage has one boundary to place. With a stage of 1000, a
            // start of 900 and a length of 256, it falls at offset 100. Rounding up picks the
            // first sample at or after the boundary.
            const double offset = juce::jlimit (0.0, length, std::ceil (std::trunc ((start + length) / stage) * stage - start));
            add (offset);
        }
    }

    // Catches a boundary the previous block could not place. With a stage of 1000.5, a block from
    // 900 of length 101 puts it at offset 101, just outside; the next block starts at 1001, half a
    // sample past it, and reports 0.
    if (std::abs (std::fmod (start, stage)) < 1.0 || stepStartPending)
    {
        // Goes in front to keep the order, and only if 0 is not there yet.
        if ((upcomingEvents.empty() || upcomingEvents.front() != 0) && upcomingEvents.size() < room)
            upcomingEvents.insert (upcomingEvents.begin(), 0);
    }

    return upcomingEvents;
}

void MidiModule::reserveForBlockSize (int maxBlockSize)
{
    // One offset per sample at most, plus the block's start.
    const auto needed = (size_t) juce::jmax (listReserve, maxBlockSize + 1);
    // Only ever grows, so a smaller block size later keeps the room already taken.
    if (upcomingEvents.capacity() < needed)
        upcomingEvents.reserve (needed);
}

void MidiModule::pause()
{
    // Also keeps setModuleType from clearing the instances during the loop below.
    const juce::ScopedLock sl (moduleLock);
    // Any state other than running stops increment, unless forced, and empties the list of
    // upcoming steps.
    runState = pausing;

    if (moduleType.load() == ADDING)
        for (auto& instance : addingInstances)
            if (instance.module != nullptr)
                instance.module->pause();
}

void MidiModule::stop()
{
    const juce::ScopedLock sl (moduleLock);
    runState = stopping;

    if (moduleType.load() == ADDING)
        for (auto& instance : addingInstances)
            if (instance.module != nullptr)
                instance.module->stop();
}

// Puts the clock and step count back to zero without touching the run state. The pending mark
// makes the next block report a step at offset 0, and atSequenceStart lets the first MIDI note-on
// play without advancing.
void MidiModule::rewindSequence()
{
    const juce::ScopedLock sl (moduleLock);
    resetSequence();
    atSequenceStart = true;
    elapsedSamples = 0.0;
    stepCount = 0;
    stepStartPending = true;
}

void MidiModule::noteClockBeforeRateChange()
{
    const juce::ScopedLock sl (moduleLock);
    // Must run while the old sample rate is still in playbackInfo, since it records which step the
    // clock is in by the old stage length.
    stepsBeforeRateChange = std::trunc (elapsedSamples / getStepLengthForLoops());

    for (auto& instance : addingInstances)
        if (instance.module != nullptr)
            instance.module->noteClockBeforeRateChange();
}

void MidiModule::carryClockOverRateChange (double ratio)
{
    const juce::ScopedLock sl (moduleLock);
    const double stage = getStepLengthForLoops();
    const double steps = stepsBeforeRateChange;
    // Expects the new rate to be in place, with ratio being new over old. With a stage going from
    // 1000 to 2000 samples, a clock at 3000 moves to 6000 and is still in step 3.
    double scaled = elapsedSamples * ratio;

    // Rounding can move a clock that sits next to a step boundary across it, and the next block
    // would take that step a second time or never: the clock stays inside the step it was in.
    if (std::isfinite (scaled) && std::isfinite (steps))
    {
        // Too low goes to the start of the noted step; too high goes to the last value before the
        // next one. In the example, 5999.9999 becomes 6000.
        if (std::trunc (scaled / stage) < steps)
            scaled = steps * stage;
        else if (std::trunc (scaled / stage) > steps)
            scaled = std::nextafter ((steps + 1.0) * stage, 0.0);

        // The product of steps and stage can itself round so that dividing it gives a little less
        // than the step. Moving by single representable values corrects that, and the cap of 8
        // keeps the loop finite.
        for (int nudge = 0; nudge < 8 && std::trunc (scaled / stage) < steps; ++nudge)
            scaled = std::nextafter (scaled, std::numeric_limits<double>::infinity());
        for (int nudge = 0; nudge < 8 && std::trunc (scaled / stage) > steps; ++nudge)
            scaled = std::nextafter (scaled, 0.0);

        elapsedSamples = scaled;
    }

    // Each instance keeps a clock and a noted step of its own, so it corrects itself by the same
    // ratio.
    for (auto& instance : addingInstances)
        if (instance.module != nullptr)
            instance.module->carryClockOverRateChange (ratio);
}

bool MidiModule::applyProgressionRule (const ModulatorProgression& newProgression)
{
    // Checked before anything is changed, so a refused style leaves the old progression in force.
    if (! isProgressionStylePermitted (newProgression.style))
        return false;

    const juce::ScopedLock sl (moduleLock);
    progression = newProgression;
    // Follows the assignment because the gate types allowed depend on the new style.
    applyGateRule();
    return true;
}

// Type 1 does not go with MIDI steps and becomes 4; types 4 and 5 do not go with regular steps and
// become 1. Types 2 and 3 fit both. It takes no lock, so the caller holds moduleLock.
void MidiModule::applyGateRule()
{
    if (progression.style == MIDI && gateLengthType == 1)
        gateLengthType = 4;
    else if (progression.style == REGULAR && (gateLengthType == 4 || gateLengthType == 5))
        gateLengthType = 1;
}

void MidiModule::applyGenerateDefaults()
{
    gateLengthType = 1;
    gateRelativeLength = 1.0;
    gateSecondsLength = 1.0;
    gateSyncedLength = 9;
    velocity = 0.8;
}

//==============================================================================
juce::Array<std::pair<int, juce::String>> MidiModule::getCommonParameterDestinations (bool includeNoteDestinations) const
{
    // These numbers are the indexes applyCommonParameterChange understands, so the two must be
    // changed together.
    juce::Array<std::pair<int, juce::String>> destinations;

    if (includeNoteDestinations && moduleType.load() == GENERATE)
    {
        destinations.add ({ 0, "Note length" });
        destinations.add ({ 1, "Velocity" });
    }

    if (progression.style == REGULAR)
        destinations.add ({ 2, "Sequence speed" });

    return destinations;
}

bool MidiModule::applyCommonParameterChange (int index, float value)
{
    // The result says whether the index is one of the common ones, not whether a value changed;
    // that is why a NaN below still returns true.
    if (index < 0 || index > 2)
        return false;

    // The amount is 0..1; anything else is limited, and a value that is not a number changes nothing.
    if (std::isnan (value))
        return true;
    const double v = juce::jlimit (0.0, 1.0, (double) value);

    const juce::ScopedLock sl (moduleLock);

    if (index == 0)
    {
        // The amount goes to the length that the current gate type uses. In seconds, 0 gives 0.01
        // and 1 gives 60; for a synced length, 0.5 gives 11 and 1 gives 21. Types 4 and 5 have no
        // length to set.
        if (gateLengthType == 1)
            gateRelativeLength = v;
        else if (gateLengthType == 2)
            gateSecondsLength = v * 59.99 + 0.01;
        else if (gateLengthType == 3)
            gateSyncedLength = (int) (v * 21.0 + 0.5);
    }
    else if (index == 1)
    {
        velocity = v;
    }
    else if (progression.synced)
    {
        progression.division = (int) (v * 21.0 + 0.5);
    }
    else
    {
        progression.seconds = v * 59.99 + 0.01;
    }

    return true;
}

//==============================================================================
void MidiModule::killAllowedNotes()
{
    // Turns each held message into an ending note with the number and channel it came in with: a
    // status byte of 0x93 means channel 4. A message too short to hold them gives 0. The caller
    // holds moduleLock.
    for (const auto& message : heldInputNotes)
    {
        const auto* data = message.getRawData();
        const int size = message.getRawDataSize();

        ActiveNote note;
        note.current.noteNumber = size > 1 ? data[1] : 0;
        note.current.channel = size > 0 ? (data[0] & 0x0F) + 1 : 0;
        note.relativeGateLength = 1.0;
        endingNotes.push_back (note);
    }

    heldInputNotes.clear();
}

//==============================================================================
MidiModule::StateSnapshot MidiModule::captureState()
{
    // Only copies, so the lock its caller must hold is kept for a short time; turning the values
    // into text is left to writeState.
    StateSnapshot snapshot;
    snapshot.moduleType = moduleType.load();
    snapshot.keepOriginalNotes = keepOriginalNotes;
    snapshot.resetOnMidi = resetOnMidi;
    snapshot.gateLengthType = gateLengthType;
    snapshot.gateRelativeLength = gateRelativeLength;
    snapshot.gateSecondsLength = gateSecondsLength;
    snapshot.gateSyncedLength = gateSyncedLength;
    snapshot.velocity = velocity;
    snapshot.modifyMode = modifyMode;
    snapshot.addingKeepOriginalNote = addingKeepOriginalNote;
    snapshot.addingTransposed = addingTransposed;
    snapshot.addingPolyphonic = addingPolyphonic;
    snapshot.addingGated = addingGated;
    snapshot.addingProbability = addingProbability;
    {
        // The inner block matters: the stream trims the memory block to the bytes written when it
        // is destroyed, which has to happen before the snapshot is returned.
        juce::MemoryOutputStream stream (snapshot.progressionBlock, false);
        progression.toStream (stream);
    }
    snapshot.settingsBlock = serializeData();
    return snapshot;
}

void MidiModule::writeState (const StateSnapshot& snapshot)
{
    const juce::ScopedLock sl (stateElementLock);

    const auto set = [this] (const juce::String& key, const juce::String& value)
    {
        TandemCommon::addOrSetXmlChild (&stateElement, paramTag, key, value, std::nullopt);
    };

    set (keyModuleType, juce::String (snapshot.moduleType));
    set (keyKeepOriginalNotes, boolText (snapshot.keepOriginalNotes));
    set (keyResetOnMidi, boolText (snapshot.resetOnMidi));
    set (keyGateLengthType, juce::String (snapshot.gateLengthType));
    set (keyGateRelativeLength, juce::String (snapshot.gateRelativeLength));
    set (keyGateSecondsLength, juce::String (snapshot.gateSecondsLength));
    set (keyGateSyncedLength, juce::String (snapshot.gateSyncedLength));
    set (keyVelocity, juce::String (snapshot.velocity));
    set (keyModifyMode, juce::String (snapshot.modifyMode));
    set (keyAddingKeepOriginalNote, boolText (snapshot.addingKeepOriginalNote));
    set (keyAddingTransposed, boolText (snapshot.addingTransposed));
    set (keyAddingPolyphonic, boolText (snapshot.addingPolyphonic));
    set (keyAddingGated, boolText (snapshot.addingGated));
    set (keyAddingProbability, juce::String (snapshot.addingProbability));
    set (keyProgression, StateText::encodeBlock (snapshot.progressionBlock));
    set (keySerializedModuleData, StateText::encodeBlock (snapshot.settingsBlock));
}

void MidiModule::updateXmlState()
{
    // The fields are copied under the module's lock, which the audio thread takes at a step; the
    // text is made outside it.
    StateSnapshot snapshot;
    {
        const juce::ScopedLock sl (moduleLock);
        snapshot = captureState();
    }
    writeState (snapshot);
}

juce::String MidiModule::getState()
{
    // Returns what was last written to the XML, so changed fields appear only after
    // updateXmlState.
    const juce::ScopedLock sl (stateElementLock);
    return stateElement.toString();
}

void MidiModule::declareStateChanged (juce::String changeName)
{
    // Refreshes the XML first so that the callback gets the present values. Without a callback the
    // XML is still brought up to date.
    updateXmlState();
    const auto text = getState();

    if (stateChanged)
        stateChanged (text, changeName);
}

// Returns false for a value it refuses, and loadState then leaves that child out of the stored
// XML. It takes no lock itself and relies on the one loadState holds.
bool MidiModule::applyStateChild (const juce::String& id, const juce::String& value)
{
    const auto flag = [&value] { return StateText::parseInt (value) > 0; };

    if (id == keyModuleType)
    {
        const int type = StateText::parseInt (value);
        if (type < GENERATE || type > ADDING)
            return false;
        moduleType = type;
    }
    else if (id == keyKeepOriginalNotes)      keepOriginalNotes = flag();
    else if (id == keyResetOnMidi)            resetOnMidi = flag();
    else if (id == keyGateLengthType)
    {
        const int type = StateText::parseInt (value);
        if (type < 1 || type > 5)
            return false;
        gateLengthType = type;
    }
    else if (id == keyGateRelativeLength)     gateRelativeLength = StateText::parseDouble (value, 1.0);
    else if (id == keyGateSecondsLength)      gateSecondsLength = StateText::parseDouble (value, 1.0);
    else if (id == keyGateSyncedLength)
    {
        const int length = StateText::parseInt (value);
        if (length >= 0 && length <= ModulatorProgression::maxDivision)
            gateSyncedLength = length;
    }
    else if (id == keyVelocity)               velocity = StateText::parseDouble (value, 0.8);
    else if (id == keyModifyMode)
    {
        const int mode = StateText::parseInt (value);
        if (mode != SEMITONES && mode != SCALE_DEGREES)
            return false;
        modifyMode = mode;
    }
    else if (id == keyAddingKeepOriginalNote) addingKeepOriginalNote = flag();
    else if (id == keyAddingTransposed)       addingTransposed = flag();
    else if (id == keyAddingPolyphonic)       addingPolyphonic = flag();
    else if (id == keyAddingGated)            addingGated = flag();
    else if (id == keyAddingProbability)      addingProbability = StateText::parseDouble (value, 1.0);
    else if (id == keyProgression)
    {
        const auto block = StateText::decodeBlock (value);
        juce::MemoryInputStream stream (block, false);
        progression = ModulatorProgression::fromStream (stream);
    }
    else if (id == keySerializedModuleData)
    {
        const auto block = StateText::decodeBlock (value);
        // The same block goes to both calls, since serializeData writes state and settings into
        // one record. Each override picks out its own part.
        deserializeAndUpdateState (block);
        deserializeAndUpdateSettings (block);
    }

    return true;
}

void MidiModule::loadState (juce::String text)
{
    // Parsed before any lock is taken. Text that cannot be parsed leaves the module as it was.
    const auto parsed = BoundedXml::parse (text, maxStateDepth);
    if (parsed == nullptr)
        return;

    const juce::ScopedLock sl (moduleLock);
    const juce::ScopedLock stateLock (stateElementLock);

    // The stored XML is rebuilt from the accepted children alone. A field whose key is absent from
    // the text keeps its current value.
    stateElement.deleteAllChildElements();

    // A new saved field needs its key here as well as in captureState, writeState and
    // applyStateChild; otherwise it is written but skipped on loading.
    static const juce::String* const keys[] {
        &keyModuleType, &keyKeepOriginalNotes, &keyResetOnMidi, &keyGateLengthType, &keyGateRelativeLength,
        &keyGateSecondsLength, &keyGateSyncedLength, &keyVelocity, &keyModifyMode, &keyAddingKeepOriginalNote,
        &keyAddingTransposed, &keyAddingPolyphonic, &keyAddingGated, &keyAddingProbability, &keyProgression,
        &keySerializedModuleData
    };

    for (auto* child : parsed->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase (paramTag))
            continue;

        const auto id = child->getStringAttribute (TandemCommon::XML_ID_ATTR);
        const auto value = child->getStringAttribute (TandemCommon::XML_VALUE_ATTR);

        if (std::none_of (std::begin (keys), std::end (keys), [&id] (const juce::String* key) { return *key == id; }))
            continue;

        // Stored as a copy, because the parsed tree owns the child and is destroyed at the end of
        // this method.
        if (applyStateChild (id, value))
            stateElement.addChildElement (new juce::XmlElement (*child));
    }

    // Checked after the loop because the children can come in any order and the progression may be
    // replaced by any of them.
    if (! isProgressionStylePermitted (progression.style))
    {
        progression = ModulatorProgression();

        if (! isProgressionStylePermitted (REGULAR))
        {
            // Takes the first permitted style in this order: a module that permits only NONE gets
            // NONE, and one that permits only MIDI gets MIDI. If none fits, the default
            // progression stays.
            for (const auto style : { NONE, MIDI, PER_PASS })
            {
                if (isProgressionStylePermitted (style))
                {
                    progression.style = style;
                    break;
                }
            }
        }
    }
}
