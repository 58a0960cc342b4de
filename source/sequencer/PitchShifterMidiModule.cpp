/*
 * Holds one semitone offset per voice and returns it unchanged whenever the pitch is asked for.
 * Offsets arrive together from a settings record or singly from a modulation amount, and both
 * paths end in the same array of atomics, so no lock is taken here. As there is no sequence
 * position, stepping, resetting and loading state do nothing.
 */
#include "PitchShifterMidiModule.h"

#include "RecordFields.h"

#include <cmath>

PitchShifterMidiModule::PitchShifterMidiModule (PlaybackInfo& info, StateChangedCallback callback)
    : MidiModule (info, std::move (callback), NONE)
{
    updateXmlState();
}

PitchShifterMidiModule::~PitchShifterMidiModule() = default;

bool PitchShifterMidiModule::isProgressionStylePermitted (ProgressionStyle style)
{
    return style == NONE;
}

juce::MemoryBlock PitchShifterMidiModule::serializeData()
{
    auto block = RecordFields::makeRecord (recordSize);
    for (size_t v = 0; v < pitches.size(); ++v)
        RecordFields::writeInt (block, 4 * v, pitches[v].load());
    return block;
}

void PitchShifterMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    // A record of another size is ignored whole, leaving the current pitches in place.
    if (block.getSize() != recordSize)
        return;

    // Taken as they are: the processor limits the pitch it uses.
    for (size_t v = 0; v < pitches.size(); ++v)
        pitches[v] = RecordFields::readInt (block, 4 * v);
}

void PitchShifterMidiModule::deserializeAndUpdateState (juce::MemoryBlock) {}

juce::Array<MidiModule::MidiModuleType> PitchShifterMidiModule::getAcceptedModuleTypes()
{
    return { GENERATE };
}

juce::Array<std::pair<int, juce::String>> PitchShifterMidiModule::getParameterDestinations (bool)
{
    juce::Array<std::pair<int, juce::String>> destinations;
    for (int v = 0; v < numVoices; ++v)
        destinations.add ({ v, "Pitch " + juce::String (v + 1) });
    return destinations;
}

void PitchShifterMidiModule::applyParameterChange (int index, float value, DestinationProduct product)
{
    // NaN has to be turned away first: jlimit would let it through, and converting it to int is
    // undefined.
    if (index < 0 || index >= numVoices || std::isnan (value))
        return;

    // A modulation amount is 0..1, as for the common destinations; single precision as sent.
    const float amount = juce::jlimit (0.0f, 1.0f, value);
    // Adding 0.5 before the cast rounds to nearest, since the amount is never negative. An amount
    // of 0.75 gives 18 - 12 = 6 for product 1 and 36 - 24 = 12 otherwise.
    const int pitch = product == 1 ? (int) (24.0f * amount + 0.5f) - 12 : (int) (48.0f * amount + 0.5f) - 24;
    pitches[(size_t) index] = pitch;
}

double PitchShifterMidiModule::getPitchInternal (int voice)
{
    if (voice < 0 || voice >= numVoices)
        return 0.0;
    return (double) pitches[(size_t) voice].load();
}

void PitchShifterMidiModule::advance (int) {}

void PitchShifterMidiModule::resetSequence() {}

std::unique_ptr<MidiModule> PitchShifterMidiModule::getInstance()
{
    return std::make_unique<PitchShifterMidiModule> (playbackInfo, nullptr);
}
