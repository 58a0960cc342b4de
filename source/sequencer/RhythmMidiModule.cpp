/*
 * Keeps a pattern of up to 32 on/off steps, moves a position through it and stores both in a byte
 * record. The pattern is filled by the Euclidean rule, by single parameter changes, by a loaded
 * record or by random toggles. A wrap in advance or a call of resetSequence ends a pass; countPass
 * counts passes and calls recalculateStages when enough have gone by. A single step edit or a
 * mutation clears isEuclidean, so that a later change of length or rotation does not overwrite the
 * edited pattern. Settings should be loaded before the state, since the stored position is checked
 * against the current length.
 */
#include "RhythmMidiModule.h"

#include "NoteMessages.h"
#include "PerThreadRandom.h"
#include "RecordFields.h"

#include <cmath>

namespace
{
// One step takes 24 bytes: the on flag at 0, the gate length at 8 and the velocity at 16. 32 steps
// fill 768 bytes, which is where currentStepOffset begins.
constexpr size_t stepBytes = 24;
constexpr size_t currentStepOffset = 768;
constexpr size_t lengthOffset = 772;
constexpr size_t euclideanOffset = 776;
constexpr size_t euclidStepsOffset = 780;
constexpr size_t euclidRotationOffset = 784;
// Equals recordSize, so the mode and the fields after it form a tail that a 792-byte record lacks.
constexpr size_t rhythmModeOffset = 792;
} // namespace

void ModuleData::RhythmController::setEuclideanRhythm (int length, int onSteps, int rotation)
{
    // A refused call changes nothing, not even the stored numbers. The check also keeps the
    // division by onSteps and the modulo by length away from zero.
    if (length < 1 || onSteps < 1 || onSteps > length)
        return;

    sequenceLength = length;
    euclidSteps = onSteps;
    euclidRotation = rotation;

    // The numbers are kept even when the pattern was set by hand; only the on flags are left
    // alone.
    if (! isEuclidean)
        return;

    // On-step i at i * q + min (i, r): the first r gaps one step longer than the rest.
    std::array<bool, maxSteps> pattern {};
    // With length 8 and 3 on-steps, q is 2 and r is 2, so the on-steps land on 0, 3 and 6, with
    // gaps of 3, 3 and 2.
    const int q = length / onSteps;
    const int r = length % onSteps;
    for (int i = 0; i < onSteps; ++i)
    {
        // Computed in 64 bits because length has no upper bound here; positions past the 32 stored
        // steps are skipped.
        const auto at = (juce::int64) i * q + juce::jmin (i, r);
        if (at < maxSteps)
            pattern[(size_t) at] = true;
    }

    // Reduced modulo the length first, so any rotation wraps into range.
    const auto shift = (((juce::int64) rotation % length) + length) % length;
    // Position k of the pattern goes to step shift + k, wrapped at length. In the example above,
    // rotation 1 gives on-steps 1, 4 and 7, and rotation -1 becomes shift 7 and gives 7, 2 and 5.
    // Steps at or beyond length keep their old flags.
    for (int k = 0; k < length && k < maxSteps; ++k)
    {
        const auto step = (shift + k) % length;
        if (step < maxSteps)
            steps[(size_t) step].noteOn = pattern[(size_t) k];
    }
}

//==============================================================================
RhythmMidiModule::RhythmMidiModule (PlaybackInfo& info, StateChangedCallback callback)
    : MidiModule (info, std::move (callback), REGULAR)
{
    // The default numbers alone leave all steps off; this call writes the matching on flags before
    // updateXmlState runs.
    rhythm.setEuclideanRhythm (8, 3, 0);
    outputBuffer.ensureSize (MidiWindow::defaultReservedBytes);
    updateXmlState();
}

bool RhythmMidiModule::isStepOn (int step) const noexcept
{
    // Checked against the 32 stored steps, not against sequenceLength; generateStepOn adds the
    // length check.
    return step >= 0 && step < maxSteps && rhythm.steps[(size_t) step].noteOn;
}

double RhythmMidiModule::getRelativeGateLength()
{
    const int step = rhythm.currentStep;
    // The value is returned whether or not the step is on; a position outside the array gives 0.
    return step >= 0 && step < maxSteps ? rhythm.steps[(size_t) step].gateLength : 0.0;
}

double RhythmMidiModule::getRelativeVelocity()
{
    const int step = rhythm.currentStep;
    return step >= 0 && step < maxSteps ? rhythm.steps[(size_t) step].velocity : 0.0;
}

juce::MemoryBlock RhythmMidiModule::serializeData()
{
    auto block = RecordFields::makeRecord (settingsSize);
    for (size_t i = 0; i < rhythm.steps.size(); ++i)
    {
        RecordFields::writeBool (block, stepBytes * i, rhythm.steps[i].noteOn);
        RecordFields::writeDouble (block, stepBytes * i + 8, rhythm.steps[i].gateLength);
        RecordFields::writeDouble (block, stepBytes * i + 16, rhythm.steps[i].velocity);
    }
    RecordFields::writeInt (block, currentStepOffset, rhythm.currentStep);
    RecordFields::writeInt (block, lengthOffset, rhythm.sequenceLength);
    RecordFields::writeBool (block, euclideanOffset, rhythm.isEuclidean);
    RecordFields::writeInt (block, euclidStepsOffset, rhythm.euclidSteps);
    RecordFields::writeInt (block, euclidRotationOffset, rhythm.euclidRotation);

    // From here the fields are packed without padding, each offset growing by the width of the
    // field before: mode at 792, mutation flag at 796, the two counts at 797 and 801, locks from
    // 805 and useLastNote at 837, which makes 838 bytes.
    size_t at = rhythmModeOffset;
    RecordFields::writeInt (block, at, rhythmMode);
    RecordFields::writeBool (block, at += 4, mutationEnabled);
    RecordFields::writeInt (block, at += 1, numberOfChanges);
    RecordFields::writeInt (block, at += 4, frequencyOfChanges);
    at += 4;
    for (size_t i = 0; i < lockedSteps.size(); ++i)
        RecordFields::writeBool (block, at++, lockedSteps[i]);
    RecordFields::writeBool (block, at, useLastNote);
    return block;
}

void RhythmMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    // currentStep is not read here. If the new length leaves the position past the end, the next
    // advance takes it back to 0.
    const size_t size = block.getSize();
    if (size < recordSize)
        return;

    // A gate or velocity that is not a number would make a note that never ends.
    const ModuleData::RhythmController::RhythmStep defaults;
    for (size_t i = 0; i < rhythm.steps.size(); ++i)
    {
        rhythm.steps[i].noteOn = RecordFields::readBool (block, stepBytes * i);
        rhythm.steps[i].gateLength = RecordFields::readFiniteDouble (block, stepBytes * i + 8, defaults.gateLength);
        rhythm.steps[i].velocity = RecordFields::readFiniteDouble (block, stepBytes * i + 16, defaults.velocity);
    }

    // More than 32 steps would let the mutation write past its candidates.
    rhythm.sequenceLength = juce::jlimit (1, maxSteps, (int) RecordFields::readInt (block, lengthOffset));
    // The flags read above are taken as they are; the Euclidean rule is not run again on loading.
    rhythm.isEuclidean = RecordFields::readBool (block, euclideanOffset);
    rhythm.euclidSteps = RecordFields::readInt (block, euclidStepsOffset);
    rhythm.euclidRotation = RecordFields::readInt (block, euclidRotationOffset);

    // The tail stops at a mode that is missing or not 1..3; a field past the end keeps its value.
    const int mode = RecordFields::readInt (block, rhythmModeOffset);
    if (size < rhythmModeOffset + 4 || mode < GATE || mode > QUANTIZE_ALL)
        return;
    rhythmMode = mode;

    // The offset moves on even when a field is not read, so each field keeps its fixed place
    // whatever the block's size.
    size_t at = rhythmModeOffset + 4;
    if (at < size)
        mutationEnabled = RecordFields::readBool (block, at);
    ++at;
    if (at < size)
        numberOfChanges = RecordFields::readInt (block, at);
    at += 4;
    if (at < size)
        frequencyOfChanges = RecordFields::readInt (block, at);
    at += 4;
    for (auto& locked : lockedSteps)
    {
        if (at < size)
            locked = RecordFields::readBool (block, at);
        ++at;
    }
    if (at < size)
        useLastNote = RecordFields::readBool (block, at);
}

void RhythmMidiModule::deserializeAndUpdateState (juce::MemoryBlock block)
{
    if (block.getSize() != recordSize)
        return;

    const int step = RecordFields::readInt (block, currentStepOffset);
    // A position outside the current length falls back to the first step.
    rhythm.currentStep = step >= 0 && step < rhythm.sequenceLength ? step : 0;
}

juce::Array<std::pair<int, juce::String>> RhythmMidiModule::getParameterDestinations (bool includeNoteDestinations)
{
    auto destinations = getCommonParameterDestinations (includeNoteDestinations);
    destinations.add ({ lengthDestination, "Sequence length" });
    destinations.add ({ euclidStepsDestination, "Euclid steps" });
    destinations.add ({ euclidRotationDestination, "Euclid rotation" });
    destinations.add ({ numberOfChangesDestination, "Number of changes" });
    destinations.add ({ frequencyOfChangesDestination, "Frequency of changes" });
    // Steps 1 to 32 take indices 3 to 34, just below lengthDestination at 35; applyParameterChange
    // relies on the same mapping.
    for (int n = 1; n <= maxSteps; ++n)
        destinations.add ({ 2 + n, "Step " + juce::String (n) + " note on" });
    return destinations;
}

void RhythmMidiModule::applyParameterChange (int index, float value, DestinationProduct)
{
    // A value that is not a number is dropped first; the common destinations then get their turn,
    // and true means the change has been dealt with.
    if (std::isnan (value) || applyCommonParameterChange (index, value))
        return;

    const int length = getSequenceLength();

    // Index 3 gives n = 1 and so steps[0]. An index for a step beyond the current length is
    // swallowed without effect.
    if (index >= firstStepDestination && index < firstStepDestination + maxSteps)
    {
        const int n = index - 2;
        if (n <= length)
        {
            rhythm.isEuclidean = false;
            rhythm.steps[(size_t) n - 1].noteOn = value >= 0.5f;
        }
        return;
    }

    switch (index)
    {
        case lengthDestination:
        {
            // Maps 0..1 onto 1..32 and rounds: 0.25 gives 8.75 and so 9 steps.
            const int newLength = juce::jlimit (1, maxSteps, NoteMessages::truncateLimited<int> (std::nearbyint (value * 31.0f + 1.0f), 1));
            rhythm.sequenceLength = newLength;
            // Brings the position inside the new length: position 10 with length 8 becomes 2.
            rhythm.currentStep %= newLength;
            if (rhythm.isEuclidean)
            {
                // Trimmed first, because setEuclideanRhythm refuses more on-steps than the length
                // and would leave the old pattern standing. Going from 8 steps to 2 turns 3
                // on-steps into 2.
                rhythm.euclidSteps = juce::jmin (rhythm.euclidSteps, newLength);
                rhythm.euclidRotation = juce::jmin (rhythm.euclidRotation, newLength - 1);
                rhythm.setEuclideanRhythm (newLength, rhythm.euclidSteps, rhythm.euclidRotation);
            }
            break;
        }

        case euclidStepsDestination:
        {
            // With length 8, a value of 0.5 gives 4.5 and so 4 on-steps. The inner jmax keeps the
            // upper limit from falling below the lower one.
            const int onSteps = juce::jlimit (1, juce::jmax (1, length),
                                              NoteMessages::truncateLimited<int> ((float) (length - 1) * value + 1.0f, 1));
            rhythm.setEuclideanRhythm (length, onSteps, rhythm.euclidRotation);
            break;
        }

        case euclidRotationDestination:
        {
            // The highest rotation is length - 1: with 8 steps, 1.0 gives 7 and 0.5 gives 3.
            const int rotation = juce::jlimit (0, juce::jmax (0, length - 1),
                                               NoteMessages::truncateLimited<int> ((float) (length - 1) * value, 0));
            rhythm.setEuclideanRhythm (length, rhythm.euclidSteps, rotation);
            break;
        }

        case numberOfChangesDestination:
            // Adding 0.5 before truncating rounds to the nearest count: length 8 at 0.5 gives 4. A
            // result of 0 makes recalculateStages do nothing.
            numberOfChanges = NoteMessages::truncateLimited<int> ((float) rhythm.sequenceLength * value + 0.5f, 0);
            break;

        case frequencyOfChangesDestination:
            // Maps 0..1 onto 1..8 passes; the final addition is done in 64 bits so it cannot
            // overflow.
            frequencyOfChanges = NoteMessages::limitToInt ((juce::int64) NoteMessages::truncateLimited<int> (value * 7.0f + 0.5f, 0) + 1);
            break;

        default:
            break;
    }
}

void RhythmMidiModule::countPass()
{
    if (! mutationEnabled)
        return;

    // With frequencyOfChanges at 2, the first pass only counts and the second mutates and restarts
    // the count. A value of 1 or less mutates on each pass.
    if (++passCounter >= frequencyOfChanges)
    {
        recalculateStages();
        passCounter = 0;
    }
}

void RhythmMidiModule::advance (int voice)
{
    // All seven voices share voice 0's position.
    if (voice != 0)
        return;

    // With length 8, step 6 moves to 7 and step 7 wraps to 0. A negative position, or one left
    // behind by a shorter length, also goes to 0 and counts as a pass.
    if (rhythm.currentStep + 1 < rhythm.sequenceLength && rhythm.currentStep >= 0)
    {
        ++rhythm.currentStep;
        return;
    }

    rhythm.currentStep = 0;
    countPass();
}

void RhythmMidiModule::resetSequence()
{
    rhythm.currentStep = 0;
    // A reset counts as a pass too, so it can mutate the pattern before the first step is played.
    countPass();
}

void RhythmMidiModule::recalculateStages()
{
    const int n = juce::jmin (getSequenceLength(), maxSteps);
    if (n <= 0)
        return;

    int count = 0;
    for (int step = 0; step < n; ++step)
        if (! lockedSteps[(size_t) step])
            mutationCandidates[(size_t) count++] = step;

    // The loop below draws before it tests its end, so it must not be entered with no candidates
    // or no changes wanted.
    if (count == 0 || numberOfChanges <= 0)
        return;

    auto& random = PerThreadRandom::get();
    for (int k = 0;; ++k)
    {
        const int j = random.nextInt (count - k);
        const int step = mutationCandidates[(size_t) j];
        if (step >= 0 && step < rhythm.sequenceLength)
        {
            rhythm.isEuclidean = false;
            rhythm.steps[(size_t) step].noteOn = ! rhythm.steps[(size_t) step].noteOn;
        }
        // Moves the drawn step behind the range of later draws, so no step is toggled twice in one
        // mutation. From 0, 1, 2, 3, drawing index 1 leaves 0, 3, 2, 1, and the next draw sees
        // only the first three.
        std::swap (mutationCandidates[(size_t) j], mutationCandidates[(size_t) (count - 1 - k)]);

        // Stopping at count - 1 keeps the next draw from being asked for a number below zero
        // candidates.
        if (k == count - 1 || k + 1 >= numberOfChanges)
            break;
    }
}

void RhythmMidiModule::addReleasedNote (const ActiveNote& note)
{
    for (auto& slot : releasedNotes)
    {
        if (! slot.has_value())
        {
            slot = note;
            return;
        }
    }
}

std::unique_ptr<MidiModule> RhythmMidiModule::getInstance()
{
    // The new module starts from the constructor's defaults on the same playbackInfo; this
    // module's pattern and settings are not copied.
    return std::make_unique<RhythmMidiModule> (playbackInfo, nullptr);
}
