/*
 * Walks voices through one table of stages and answers which pitch, gate length, velocity and
 * enabled flag apply now. advance moves a single voice and getPitchInternal reads that voice's own
 * position, while the other three go through currentStage and so follow voice 0 or, in ADDING
 * mode, a sub-instance. Settings and state travel as a fixed-size record, which getInstance also
 * uses to copy the table into a new module.
 */
#include "StepSequencerMidiModule.h"

#include "DestinationValue.h"

StepSequencerMidiModule::StepSequencerMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback)
    : MidiModule (info, std::move (stateChangedCallback), REGULAR)
{
    updateXmlState();
}

int StepSequencerMidiModule::getPosition (int)
{
    if (moduleType.load() != ADDING)
        return table.positions[0];

    // Held across the index check, the lookup and the call on the sub-instance, so code taking the
    // same lock cannot change the list in between.
    const juce::ScopedLock sl (moduleLock);
    if (lastAddingInstance < 0 || (size_t) lastAddingInstance >= addingInstances.size())
        return 0;

    auto* instance = dynamic_cast<StepSequencerMidiModule*> (addingInstances[(size_t) lastAddingInstance].module.get());
    return instance != nullptr ? instance->getPosition() : 0;
}

const ModuleData::SequencerStage<int>* StepSequencerMidiModule::currentStage()
{
    // In ADDING mode the position comes from the sub-instance but the stage is taken from this
    // module's own table.
    return table.stageAt (getPosition());
}

double StepSequencerMidiModule::getRelativeGateLength()
{
    const auto* stage = currentStage();
    return stage != nullptr ? stage->gateLength : 0.0;
}

double StepSequencerMidiModule::getRelativeVelocity()
{
    const auto* stage = currentStage();
    return stage != nullptr ? stage->velocity : 0.0;
}

bool StepSequencerMidiModule::getCurrentStageEnabled()
{
    const auto* stage = currentStage();
    return stage != nullptr && stage->enabled;
}

bool StepSequencerMidiModule::isProgressionStylePermitted (ProgressionStyle style)
{
    if (moduleType.load() == ADDING)
        return style == REGULAR;
    return style == PER_PASS || style == REGULAR || style == MIDI;
}

int StepSequencerMidiModule::getSequenceLength()
{
    return table.length;
}

void StepSequencerMidiModule::setStageEnabled (int stage, bool enabled)
{
    if (Table::isStage (stage))
    {
        const juce::ScopedLock sl (moduleLock);
        table.stages[(size_t) stage].enabled = enabled;
    }

    // The 64-bit cast keeps stage + 1 from overflowing at the largest int.
    declareStateChanged ("Step stage #" + juce::String ((juce::int64) stage + 1) + (enabled ? " on" : " off"));
}

juce::MemoryBlock StepSequencerMidiModule::serializeData()
{
    auto block = RecordFields::makeRecord (recordSize);
    table.writeTo (block);
    return block;
}

void StepSequencerMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    // A block of another size is dropped whole and the table stays as it was; the fixed offsets in
    // readSettings rely on this length.
    if (block.getSize() == recordSize)
        table.readSettings (block);
}

void StepSequencerMidiModule::deserializeAndUpdateState (juce::MemoryBlock block)
{
    if (block.getSize() == recordSize)
        table.readState (block);
}

juce::Array<MidiModule::MidiModuleType> StepSequencerMidiModule::getAcceptedModuleTypes()
{
    return { GENERATE, MODIFY, ADDING };
}

juce::Array<std::pair<int, juce::String>> StepSequencerMidiModule::getParameterDestinations (bool includeNoteDestinations)
{
    auto destinations = getCommonParameterDestinations (includeNoteDestinations);

    if (includeNoteDestinations && moduleType.load() == ADDING)
        destinations.add ({ 3, "Branching probability" });

    // These ids must agree with the ranges tested in applyParameterChange: 4 to 19 are the stage
    // pitches, 20 the length.
    destinations.add ({ 20, "Sequence length" });
    for (int stage = 0; stage < Table::maxStages; ++stage)
        destinations.add ({ 4 + stage, "Step " + juce::String (stage + 1) + " pitch" });

    return destinations;
}

void StepSequencerMidiModule::applyParameterChange (int index, float value, DestinationProduct product)
{
    if (applyCommonParameterChange (index, value))
        return;

    float v = 0.0f;
    if (! DestinationValue::read (value, v))
        return;

    const juce::ScopedLock sl (moduleLock);

    if (index == 3)
    {
        addingProbability = v;
    }
    else if (index >= 4 && index < 4 + Table::maxStages)
    {
        // For v from 0 to 1, product 1 spans -12 to 12 semitones and other products -24 to 24: v =
        // 0.75 gives 18 - 12 = 6 or 36 - 24 = 12.
        const int pitch = product == 1 ? DestinationValue::rounded (24.0f * v) - 12
                                       : DestinationValue::rounded (48.0f * v) - 24;
        table.stages[(size_t) (index - 4)].value = pitch;
    }
    else if (index == 20)
    {
        // Maps 0 to length 1 and 1 to length 16. The clamp matters because setLength ignores a
        // length outside 1..16 instead of limiting it.
        table.setLength (juce::jlimit (1, Table::maxStages, DestinationValue::nearestEven (v * 15.0f + 1.0f)));
    }
}

int StepSequencerMidiModule::getFirstPitch()
{
    return table.stages[0].value;
}

// Does not look at the enabled flag, so a disabled stage still gives its pitch.
double StepSequencerMidiModule::getPitchInternal (int voice)
{
    if (! Table::isVoice (voice))
        return 0.0;
    const auto* stage = table.stageAt (table.positions[(size_t) voice]);
    return stage != nullptr ? (double) stage->value : 0.0;
}

void StepSequencerMidiModule::advance (int voice)
{
    table.advance (voice);
}

void StepSequencerMidiModule::resetSequence()
{
    table.resetPositions();
}

std::unique_ptr<MidiModule> StepSequencerMidiModule::getInstance()
{
    auto instance = std::make_unique<StepSequencerMidiModule> (playbackInfo, nullptr);
    // The new table has its offsets and positions at 0, so reading the settings moves each voice
    // to its start offset, not to this module's current position: an offset of 3 within the length
    // puts the voice at stage 3.
    instance->deserializeAndUpdateSettings (serializeData());
    return instance;
}
