/*
 * Picks a pitch for each voice by weighted chance. Eight steps share a total probability, which
 * edits keep constant by rescaling the other steps; advancing a voice draws a step and stores its
 * index, and the pitch is looked up through that index until the next draw. Gate length and
 * velocity come from the step voice 0 drew. Settings and drawn steps share one record layout but
 * are loaded by separate methods, so either can be restored without disturbing the other.
 */
#include "RandomizerMidiModule.h"

#include "DestinationValue.h"
#include "PerThreadRandom.h"
#include "RecordFields.h"

#include <cmath>
#include <limits>

namespace ModuleData
{
bool Randomizer::approximatelyEqual (double a, double b) noexcept
{
    // The tolerance below means nothing for infinities, so they compare exactly; NaN equals
    // nothing, itself included.
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    // The absolute bound serves values next to zero, where a relative one shrinks to nothing; the
    // relative bound serves the rest.
    const double difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}

void Randomizer::updatePitchProbability (int step, double p)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (step < 0 || step >= numSteps || ! (p >= 0.0 && p <= 1.0))
        return;

    const double q = steps[(size_t) step].probability;
    if (approximatelyEqual (p, q))
        return;
    // With one step holding everything the others are all 0, and no factor could make them take up
    // the share given away.
    if (approximatelyEqual (q, 1.0) && p < q)
        return;

    // The others together hold 1 - q and must come to 1 - p. With chances 0.5, 0.3 and 0.2,
    // raising the first to 0.75 gives a factor of 0.25 / 0.5 = 0.5, leaving 0.15 and 0.1.
    const double scale = approximatelyEqual (1.0 - q, 0.0) ? 0.0 : (1.0 - p) / (1.0 - q);

    for (int i = 0; i < numSteps; ++i)
        if (i != step)
            steps[(size_t) i].probability *= scale;

    steps[(size_t) step].probability = p;
}
} // namespace ModuleData

//==============================================================================
RandomizerMidiModule::RandomizerMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback)
    : MidiModule (info, std::move (stateChangedCallback), REGULAR)
{
    // The order matters: step 0 first takes the whole chance, then giving step 1 a half scales
    // step 0 down to 0.5. The total is 1 from here on.
    data.updatePitchProbability (0, 1.0);
    data.updatePitchProbability (1, 0.5);
    data.steps[1].pitch = 12;
    data.steps[0].enabled = true;

    updateXmlState();
}

double RandomizerMidiModule::getRelativeGateLength()
{
    const int step = data.currentSteps[0];
    return step >= 0 && step < ModuleData::Randomizer::numSteps ? data.steps[(size_t) step].gateLength : 0.0;
}

double RandomizerMidiModule::getRelativeVelocity()
{
    const int step = data.currentSteps[0];
    return step >= 0 && step < ModuleData::Randomizer::numSteps ? data.steps[(size_t) step].velocity : 0.0;
}

bool RandomizerMidiModule::isProgressionStylePermitted (ProgressionStyle style)
{
    return style == PER_PASS || style == REGULAR || style == MIDI;
}

void RandomizerMidiModule::setStageEnabled (int stage, bool enabled)
{
    if (stage < 0 || stage >= ModuleData::Randomizer::numSteps)
        return;

    const juce::ScopedLock sl (moduleLock);
    data.steps[(size_t) stage].enabled = enabled;
}

juce::MemoryBlock RandomizerMidiModule::serializeData()
{
    using Record = ModuleData::Randomizer;
    auto block = RecordFields::makeRecord (recordSize);

    for (size_t i = 0; i < data.steps.size(); ++i)
    {
        // Each step takes 40 bytes, with gaps after the pitch and the flag that keep the doubles
        // on multiples of 8; they stay zero from makeRecord. Step 2, for instance, starts at 80
        // and has its probability at 88. The drawn steps follow at 320.
        const auto base = i * Record::stepSize;
        const auto& step = data.steps[i];
        RecordFields::writeInt (block, base, step.pitch);
        RecordFields::writeDouble (block, base + 8, step.probability);
        RecordFields::writeBool (block, base + 16, step.enabled);
        RecordFields::writeDouble (block, base + 24, step.gateLength);
        RecordFields::writeDouble (block, base + 32, step.velocity);
    }

    for (size_t v = 0; v < data.currentSteps.size(); ++v)
        RecordFields::writeInt (block, Record::currentStepsOffset + 4 * v, data.currentSteps[v]);

    return block;
}

void RandomizerMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    using Record = ModuleData::Randomizer;
    // A record of the wrong size changes nothing. The drawn steps in it are not read here, so
    // loading settings leaves each voice on its current step.
    if (block.getSize() != recordSize)
        return;

    for (size_t i = 0; i < data.steps.size(); ++i)
    {
        const auto base = i * Record::stepSize;
        auto& step = data.steps[i];
        step.pitch = RecordFields::readInt (block, base);
        // A chance that is not a number could never be drawn; it counts as none.
        step.probability = RecordFields::readFiniteDouble (block, base + 8, 0.0);
        step.enabled = RecordFields::readBool (block, base + 16);
        step.gateLength = RecordFields::readFiniteDouble (block, base + 24, 1.0);
        step.velocity = RecordFields::readFiniteDouble (block, base + 32, 1.0);
    }
}

void RandomizerMidiModule::deserializeAndUpdateState (juce::MemoryBlock block)
{
    using Record = ModuleData::Randomizer;
    if (block.getSize() != recordSize)
        return;

    // A step outside the eight reads as the first.
    for (size_t v = 0; v < data.currentSteps.size(); ++v)
    {
        const int step = RecordFields::readInt (block, Record::currentStepsOffset + 4 * v);
        data.currentSteps[v] = step >= 0 && step < Record::numSteps ? step : 0;
    }
}

juce::Array<MidiModule::MidiModuleType> RandomizerMidiModule::getAcceptedModuleTypes()
{
    return { GENERATE, MODIFY };
}

juce::Array<std::pair<int, juce::String>> RandomizerMidiModule::getParameterDestinations (bool includeNoteDestinations)
{
    auto destinations = getCommonParameterDestinations (includeNoteDestinations);

    for (int step = 0; step < ModuleData::Randomizer::numSteps; ++step)
    {
        // Pitch takes the odd indexes from 3 to 17 and probability the even ones from 4 to 18;
        // applyParameterChange undoes this same numbering.
        destinations.add ({ 3 + 2 * step, "Step " + juce::String (step + 1) + " pitch" });
        destinations.add ({ 4 + 2 * step, "Step " + juce::String (step + 1) + " probability" });
    }

    return destinations;
}

void RandomizerMidiModule::applyParameterChange (int index, float value, DestinationProduct product)
{
    if (applyCommonParameterChange (index, value))
        return;

    float v = 0.0f;
    if (! DestinationValue::read (value, v) || index < 3 || index > 18)
        return;

    const juce::ScopedLock sl (moduleLock);
    // Index 7 gives step 2 with remainder 0, its pitch; index 8 gives step 2 with remainder 1, its
    // probability.
    const int step = (index - 3) / 2;

    // Product 1 spans -12 to 12 and the others -24 to 24 as v goes from 0 to 1, so 0.25 means -6
    // or -12. A probability goes through updatePitchProbability, not straight into the step, to
    // keep the total.
    if ((index - 3) % 2 == 0)
        data.steps[(size_t) step].pitch = product == 1 ? DestinationValue::rounded (24.0f * v) - 12
                                                       : DestinationValue::rounded (48.0f * v) - 24;
    else
        data.updatePitchProbability (step, v);
}

double RandomizerMidiModule::getPitchInternal (int voice)
{
    if (voice < 0 || voice >= numVoices)
        return 0.0;
    const int step = data.currentSteps[(size_t) voice];
    return step >= 0 && step < ModuleData::Randomizer::numSteps ? (double) data.steps[(size_t) step].pitch : 0.0;
}

void RandomizerMidiModule::advance (int voice)
{
    if (voice < 0 || voice >= numVoices)
        return;

    // One draw per call, so voices advanced separately can land on different steps.
    const double r = PerThreadRandom::get().nextDouble();
    double sum = 0.0;

    for (int i = 0; i < ModuleData::Randomizer::numSteps; ++i)
    {
        sum += data.steps[(size_t) i].probability;
        // The first step whose running sum exceeds r wins: with 0.5 and 0.5, r = 0.6 passes over
        // step 0 and picks step 1. The strict comparison keeps a leading step of chance 0 from
        // winning when r is 0. If loaded chances add up to less than r, no step is picked and the
        // voice keeps its previous one.
        if (sum > r)
        {
            data.currentSteps[(size_t) voice] = i;
            return;
        }
    }
}

// Draws don't depend on a position, so there is nothing to rewind; voices keep the step they drew
// last.
void RandomizerMidiModule::resetSequence()
{
}

std::unique_ptr<MidiModule> RandomizerMidiModule::getInstance()
{
    return std::make_unique<RandomizerMidiModule> (playbackInfo, nullptr);
}
