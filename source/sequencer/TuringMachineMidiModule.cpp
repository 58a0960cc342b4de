/*
 * Plays a looping table of stages whose values are fractions of a pitch range, and replaces some
 * of the unlocked ones with new random values after a set number of passes. Advancing voice 0 back
 * to position 0, or resetting the sequence, counts a pass; when enough have gone by, the stages
 * are redrawn in place. Because stages hold fractions, the range can change or switch between
 * semitones and scale degrees without touching them, except that locked stages are rescaled to
 * keep their pitch. Parameter changes and copying take moduleLock around their work on this data.
 */
#include "TuringMachineMidiModule.h"

#include "DestinationValue.h"
#include "PerThreadRandom.h"
#include "TandemCommon.h"

#include <cmath>
#include <limits>

namespace ModuleData
{
// Draws stages without repeats: a drawn candidate is swapped to the end of the part still open and
// the next draw leaves it out. With candidates 0, 2 and 5 and two changes, the first draw picks
// among three and the second among the two left. Locked stages never become candidates, and asking
// for more changes than there are candidates redraws them all once.
void TuringMachine::recalculateStages()
{
    const int n = table.length;
    if (n <= 0)
        return;

    int count = 0;
    // Stages past the sequence length are not drawn, and the limit also keeps the index inside the
    // array.
    for (int stage = 0; stage < juce::jmin (n, Table::maxStages); ++stage)
        if (! table.stages[(size_t) stage].locked)
            mutationCandidates[(size_t) count++] = stage;

    if (count == 0 || numberOfChanges <= 0)
        return;

    auto& random = PerThreadRandom::get();

    for (int k = 0; k < count; ++k)
    {
        const int j = random.nextInt (count - k);
        const double value = random.nextDouble();
        table.stages[(size_t) mutationCandidates[(size_t) j]].value = value;
        std::swap (mutationCandidates[(size_t) j], mutationCandidates[(size_t) (count - 1 - k)]);

        if (k + 1 >= numberOfChanges)
            break;
    }
}

// With a frequency of 4, three passes only count and the fourth redraws and starts again from 0. A
// frequency of 1 or less redraws on every pass.
void TuringMachine::countPass()
{
    // Stopping at the largest int avoids signed overflow when the frequency is set so high that it
    // is hardly ever reached.
    if (passCounter < std::numeric_limits<int>::max())
        ++passCounter;

    if (passCounter >= frequencyOfChanges)
    {
        recalculateStages();
        passCounter = 0;
    }
}

// Only the two ends are converted. Stage values are fractions between them and need no change.
void TuringMachine::rangeToDegrees()
{
    rangeBottom = TandemCommon::transformSemitoneToScaleDegree (rangeBottom);
    rangeTop = TandemCommon::transformSemitoneToScaleDegree (rangeTop);
}

void TuringMachine::rangeToSemitones()
{
    rangeBottom = TandemCommon::transformScaleDegreeToSemitone (rangeBottom);
    rangeTop = TandemCommon::transformScaleDegreeToSemitone (rangeTop);
}
} // namespace ModuleData

//==============================================================================
TuringMachineMidiModule::TuringMachineMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback)
    : MidiModule (info, std::move (stateChangedCallback), REGULAR)
{
    auto& random = PerThreadRandom::get();
    // Stages beyond the current length get values too, so making the sequence longer brings in
    // random pitches and not a row of equal ones.
    for (auto& stage : data.table.stages)
        stage.value = random.nextDouble();

    updateXmlState();
}

// The range is held in scale degrees while the module modifies in that mode and in semitones for
// other types, so entering or leaving that state converts it. The old type is needed for the
// decision, so the base class stores the new one afterwards.
void TuringMachineMidiModule::setModuleType (MidiModuleType type, bool unused, bool silent)
{
    {
        const juce::ScopedLock sl (moduleLock);
        const int current = moduleType.load();

        if ((int) type != current)
        {
            if (type == MODIFY && modifyMode == SCALE_DEGREES)
                data.rangeToDegrees();
            else if (current == MODIFY && modifyMode == SCALE_DEGREES)
                data.rangeToSemitones();
        }
    }

    MidiModule::setModuleType (type, unused, silent);
}

void TuringMachineMidiModule::setModifyMode (ModifyMode mode, bool unused, bool silent)
{
    {
        const juce::ScopedLock sl (moduleLock);

        // Setting the same mode again must not convert, or the range would be transformed a second
        // time.
        if ((int) mode != modifyMode)
        {
            if (mode == SEMITONES)
                data.rangeToSemitones();
            else if (mode == SCALE_DEGREES)
                data.rangeToDegrees();
        }
    }

    MidiModule::setModifyMode (mode, unused, silent);
}

// An ADDING module plays through its instances, so the position comes from the one at
// lastAddingInstance. An index outside the list, or an entry of another module class, gives 0.
int TuringMachineMidiModule::getPosition (int)
{
    if (moduleType.load() != ADDING)
        return data.table.positions[0];

    const juce::ScopedLock sl (moduleLock);
    if (lastAddingInstance < 0 || (size_t) lastAddingInstance >= addingInstances.size())
        return 0;

    auto* instance = dynamic_cast<TuringMachineMidiModule*> (addingInstances[(size_t) lastAddingInstance].module.get());
    return instance != nullptr ? instance->getPosition() : 0;
}

// For an ADDING module the position is the instance's but the stage is read from this module's own
// table. The result may be null, and the three getters that use it then answer 0 or false.
const ModuleData::SequencerStage<double>* TuringMachineMidiModule::currentStage()
{
    return data.table.stageAt (getPosition());
}

double TuringMachineMidiModule::getRelativeGateLength()
{
    const auto* stage = currentStage();
    return stage != nullptr ? stage->gateLength : 0.0;
}

double TuringMachineMidiModule::getRelativeVelocity()
{
    const auto* stage = currentStage();
    return stage != nullptr ? stage->velocity : 0.0;
}

bool TuringMachineMidiModule::getCurrentStageEnabled()
{
    const auto* stage = currentStage();
    return stage != nullptr && stage->enabled;
}

bool TuringMachineMidiModule::isProgressionStylePermitted (ProgressionStyle style)
{
    if (moduleType.load() == ADDING)
        return style == REGULAR;
    return style == PER_PASS || style == REGULAR || style == MIDI;
}

int TuringMachineMidiModule::getSequenceLength()
{
    return data.table.length;
}

void TuringMachineMidiModule::setStageEnabled (int stage, bool enabled)
{
    if (Table::isStage (stage))
    {
        const juce::ScopedLock sl (moduleLock);
        data.table.stages[(size_t) stage].enabled = enabled;
    }

    // The change is declared after the lock is released, so whoever is told does not run under it.
    // The 64-bit sum keeps stage + 1 from overflowing.
    declareStateChanged ("Morph stage #" + juce::String ((juce::int64) stage + 1) + (enabled ? " on" : " off"));
}

void TuringMachineMidiModule::setStageLocked (int stage, bool locked)
{
    if (Table::isStage (stage))
    {
        const juce::ScopedLock sl (moduleLock);
        data.table.stages[(size_t) stage].locked = locked;
    }

    declareStateChanged ("Morph stage #" + juce::String ((juce::int64) stage + 1) + " locked");
}

juce::MemoryBlock TuringMachineMidiModule::serializeData()
{
    auto block = RecordFields::makeRecord (recordSize);
    data.table.writeTo (block);
    RecordFields::writeInt (block, ModuleData::TuringMachine::rangeBottomOffset, data.rangeBottom);
    RecordFields::writeInt (block, ModuleData::TuringMachine::rangeTopOffset, data.rangeTop);
    RecordFields::writeInt (block, ModuleData::TuringMachine::numberOfChangesOffset, data.numberOfChanges);
    RecordFields::writeInt (block, ModuleData::TuringMachine::frequencyOfChangesOffset, data.frequencyOfChanges);
    RecordFields::writeInt (block, ModuleData::TuringMachine::passCounterOffset, data.passCounter);
    // The candidates are working memory that readers ignore; they are written as zeros.
    return block;
}

// A record of any other size is ignored as a whole. The pass counter is left to
// deserializeAndUpdateState, so loading settings does not disturb the count of a running sequence.
void TuringMachineMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    if (block.getSize() != recordSize)
        return;

    data.table.readSettings (block);

    const int bottom = RecordFields::readInt (block, ModuleData::TuringMachine::rangeBottomOffset);
    const int top = RecordFields::readInt (block, ModuleData::TuringMachine::rangeTopOffset);
    // The ends are accepted as a pair or not at all, which keeps the bottom from passing the top.
    if (bottom <= top)
    {
        data.rangeBottom = bottom;
        data.rangeTop = top;
    }

    data.numberOfChanges = RecordFields::readInt (block, ModuleData::TuringMachine::numberOfChangesOffset);
    data.frequencyOfChanges = RecordFields::readInt (block, ModuleData::TuringMachine::frequencyOfChangesOffset);
}

void TuringMachineMidiModule::deserializeAndUpdateState (juce::MemoryBlock block)
{
    if (block.getSize() != recordSize)
        return;

    data.table.readState (block);
    data.passCounter = RecordFields::readInt (block, ModuleData::TuringMachine::passCounterOffset);
}

juce::Array<MidiModule::MidiModuleType> TuringMachineMidiModule::getAcceptedModuleTypes()
{
    return { GENERATE, MODIFY, ADDING };
}

juce::Array<std::pair<int, juce::String>> TuringMachineMidiModule::getParameterDestinations (bool includeNoteDestinations)
{
    auto destinations = getCommonParameterDestinations (includeNoteDestinations);

    if (includeNoteDestinations && moduleType.load() == ADDING)
        destinations.add ({ 3, "Branching probability" });

    destinations.add ({ 24, "Sequence length" });
    destinations.add ({ 4, "Range top" });
    destinations.add ({ 5, "Range bottom" });
    destinations.add ({ 6, "Number of changes" });
    destinations.add ({ 7, "Frequency of changes" });
    // Stage ids start at 8, and applyParameterChange subtracts the same 8 to find the stage.
    for (int stage = 0; stage < Table::maxStages; ++stage)
        destinations.add ({ 8 + stage, "Step " + juce::String (stage + 1) + " pitch" });

    return destinations;
}

void TuringMachineMidiModule::applyParameterChange (int index, float value, DestinationProduct product)
{
    if (applyCommonParameterChange (index, value))
        return;

    float v = 0.0f;
    // A value that cannot be read leaves the data as it was.
    if (! DestinationValue::read (value, v))
        return;

    const int w = product == 1 ? 12 : 24;
    int lockedStage = -1;

    {
        const juce::ScopedLock sl (moduleLock);
        auto& stages = data.table.stages;

        if (index == 3)
        {
            addingProbability = v;
        }
        else if (index == 4)
        {
            // The top runs from 0 to w for values 0 to 1, so 0.5 with w at 24 gives 12. A top
            // below the current bottom is refused.
            const int newTop = DestinationValue::rounded ((float) w * v);
            if (newTop < data.rangeBottom)
                return;

            // Locked stages keep their pitch; with no span left every value gives the bottom.
            const double newSpan = (double) newTop - data.rangeBottom;
            // With a range of 0 to 12, a locked value of 0.5 is pitch 6; a new top of 24 turns it
            // into 0.5 * 12 / 24 = 0.25, still 6. The old top is needed for this, so it is
            // replaced afterwards. A pitch outside the new range is held at its nearer end.
            if (newSpan != 0.0)
                for (auto& stage : stages)
                    if (stage.locked)
                        stage.value = juce::jlimit (0.0, 1.0, stage.value * ((double) data.rangeTop - data.rangeBottom) / newSpan);

            data.rangeTop = newTop;
        }
        else if (index == 5)
        {
            // The bottom runs from -w to 0, the mirror of the top.
            const int newBottom = DestinationValue::rounded ((float) w * v) - w;
            if (newBottom > data.rangeTop)
                return;

            const double newSpan = (double) data.rangeTop - newBottom;
            // Here the value must also be shifted, as fractions count from the bottom. In a range
            // of 0 to 12, 0.5 is pitch 6; with a new bottom of -12 it becomes (6 + 0 + 12) / 24 =
            // 0.75, which is again 6.
            if (newSpan != 0.0)
                for (auto& stage : stages)
                    if (stage.locked)
                        stage.value = juce::jlimit (0.0, 1.0, (stage.value * ((double) data.rangeTop - data.rangeBottom)
                                                               + data.rangeBottom - newBottom) / newSpan);

            data.rangeBottom = newBottom;
        }
        else if (index == 6)
        {
            // The value is a share of the current length: 0.5 with 8 stages gives 4 changes. A
            // later change of length does not adjust it.
            data.numberOfChanges = DestinationValue::rounded ((float) data.table.length * v);
        }
        else if (index == 7)
        {
            // Values 0 to 1 give 1 to 8 passes between redraws.
            data.frequencyOfChanges = DestinationValue::rounded (v * 7.0f) + 1;
        }
        else if (index >= 8 && index < 8 + Table::maxStages)
        {
            // The pitch runs from -w to w and is then turned into a fraction of the range. With w
            // at 24 and a range of 0 to 24, 0.75 gives pitch 12 and a stored 0.5. The fraction is
            // not limited, so a pitch outside the range is kept as asked.
            const int pitch = DestinationValue::rounded (2.0f * (float) w * v) - w;
            const double span = (double) data.rangeTop - data.rangeBottom;
            lockedStage = index - 8;
            stages[(size_t) lockedStage].value = span != 0.0 ? ((double) pitch - data.rangeBottom) / span : 0.0;
        }
        else if (index == 24)
        {
            // Value 0 gives length 1 and value 1 gives 16, within what the table can hold.
            data.table.setLength (juce::jlimit (1, Table::maxStages, DestinationValue::nearestEven (v * 15.0f + 1.0f)));
        }
    }

    // Locking keeps the next redraw from replacing the pitch just set. It waits until the block
    // above has released moduleLock, so the change is declared outside it.
    if (lockedStage >= 0)
        setStageLocked (lockedStage, true);
}

double TuringMachineMidiModule::pitchOf (double value) const
{
    // Working in double keeps top minus bottom from overflowing an int. Halves go to the even
    // neighbour in the default rounding mode: a range of 0 to 5 at 0.5 gives 2.5 and so pitch 2.
    const double pitch = std::nearbyint ((double) data.rangeBottom + ((double) data.rangeTop - data.rangeBottom) * value);
    // Keeps the result within int, which the cast in getFirstPitch depends on.
    return juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), pitch);
}

int TuringMachineMidiModule::getFirstPitch()
{
    return (int) pitchOf (data.table.stages[0].value);
}

double TuringMachineMidiModule::getPitchInternal (int voice)
{
    if (! Table::isVoice (voice))
        return 0.0;
    const auto* stage = data.table.stageAt (data.table.positions[(size_t) voice]);
    // A missing stage counts as value 0 and so gives the bottom of the range.
    return pitchOf (stage != nullptr ? stage->value : 0.0);
}

void TuringMachineMidiModule::advance (int voice)
{
    if (! Table::isVoice (voice))
        return;

    data.table.advance (voice);

    // The position is tested after the move, so a pass ends when voice 0 comes back to the first
    // stage, and a redraw is done before that stage's pitch is next read. Other voices walk the
    // same table without counting passes.
    if (voice == 0 && data.table.positions[0] == 0)
        data.countPass();
}

void TuringMachineMidiModule::resetSequence()
{
    data.table.resetPositions();
    // A reset counts as a pass, so restarting often enough also brings new values.
    data.countPass();
}

// Redraws this module's own stages first and then copies them, so successive copies can differ and
// the changes build up here. The lock covers the redraw and the record together, so the copy gets
// one consistent set of values.
std::unique_ptr<MidiModule> TuringMachineMidiModule::getInstance()
{
    auto instance = std::make_unique<TuringMachineMidiModule> (playbackInfo, nullptr);

    juce::MemoryBlock block;
    {
        const juce::ScopedLock sl (moduleLock);
        data.recalculateStages();
        block = serializeData();
    }

    // State and settings are separate parts of the same record, so both readers are needed for a
    // full copy.
    instance->deserializeAndUpdateState (block);
    instance->deserializeAndUpdateSettings (block);
    instance->rewindSequence();
    return instance;
}
