/*
 * Walks seven voices at random over scale degrees, whole numbers that may be negative and of which
 * seven make an octave. advance moves one voice by a random or a bouncing step and applies the
 * range; getPitchInternal later turns the stored degree into semitones without moving the voice.
 * Settings and running state share one fixed-size record but are read back by separate methods, so
 * loading settings leaves the walk where it is. Voice 0 alone feeds the history.
 */
#include "BrownianMidiModule.h"

#include "DestinationValue.h"
#include "PerThreadRandom.h"
#include "RecordFields.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using Record = ModuleData::Brownian;

// Degrees are stepped in 64 bits and narrowed here, so an extreme step stops at the int limits
// instead of overflowing.
int saturateToInt (juce::int64 value) noexcept
{
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

// Counters that wrap around rather than overflow.
int wrappingIncrement (int value) noexcept
{
    // Goes through unsigned because signed overflow is undefined.
    return (int) (juce::uint32) ((juce::uint32) value + 1u);
}
} // namespace

BrownianMidiModule::BrownianMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback)
    : MidiModule (info, std::move (stateChangedCallback), REGULAR)
{
    updateXmlState();
}

bool BrownianMidiModule::isProgressionStylePermitted (ProgressionStyle style)
{
    if (moduleType.load() == ADDING)
        return style == REGULAR;
    return style == PER_PASS || style == REGULAR || style == MIDI;
}

juce::MemoryBlock BrownianMidiModule::serializeData()
{
    auto block = RecordFields::makeRecord (recordSize);
    RecordFields::writeDouble (block, Record::probabilityOffset, data.probability);
    RecordFields::writeInt (block, Record::stepUpOffset, data.stepUp);
    RecordFields::writeInt (block, Record::stepDownOffset, data.stepDown);
    for (size_t v = 0; v < data.positions.size(); ++v)
        RecordFields::writeInt (block, Record::positionsOffset + 4 * v, data.positions[v]);
    RecordFields::writeInt (block, Record::rangeTopOffset, data.rangeTop);
    RecordFields::writeInt (block, Record::rangeBottomOffset, data.rangeBottom);
    for (size_t i = 0; i < data.history.size(); ++i)
        RecordFields::writeInt (block, Record::historyOffset + 4 * i, data.history[i]);
    RecordFields::writeInt (block, Record::historyCountOffset, data.historyCount);
    RecordFields::writeInt (block, Record::edgeModeOffset, data.edgeMode);
    for (size_t v = 0; v < data.bouncing.size(); ++v)
        RecordFields::writeBool (block, Record::bouncingOffset + v, data.bouncing[v]);
    for (size_t i = 0; i < data.degreeTable.size(); ++i)
        RecordFields::writeDouble (block, Record::degreeTableOffset + 8 * i, data.degreeTable[i]);
    return block;
}

void BrownianMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    // A record of any other size is refused whole, and the current settings stay.
    if (block.getSize() != recordSize)
        return;

    data.probability = RecordFields::readFiniteDouble (block, Record::probabilityOffset, Record::defaultProbability);
    data.stepUp = RecordFields::readInt (block, Record::stepUpOffset);
    data.stepDown = RecordFields::readInt (block, Record::stepDownOffset);
    data.rangeTop = RecordFields::readInt (block, Record::rangeTopOffset);
    data.rangeBottom = RecordFields::readInt (block, Record::rangeBottomOffset);
    data.edgeMode = RecordFields::readInt (block, Record::edgeModeOffset);
}

void BrownianMidiModule::deserializeAndUpdateState (juce::MemoryBlock block)
{
    if (block.getSize() != recordSize)
        return;

    for (size_t v = 0; v < data.positions.size(); ++v)
    {
        data.positions[v] = RecordFields::readInt (block, Record::positionsOffset + 4 * v);
        data.bouncing[v] = RecordFields::readBool (block, Record::bouncingOffset + v);
    }
    for (size_t i = 0; i < data.history.size(); ++i)
        data.history[i] = RecordFields::readInt (block, Record::historyOffset + 4 * i);
    data.historyCount = RecordFields::readInt (block, Record::historyCountOffset);
}

juce::Array<MidiModule::MidiModuleType> BrownianMidiModule::getAcceptedModuleTypes()
{
    return { GENERATE, MODIFY };
}

juce::Array<std::pair<int, juce::String>> BrownianMidiModule::getParameterDestinations (bool includeNoteDestinations)
{
    auto destinations = getCommonParameterDestinations (includeNoteDestinations);
    destinations.add ({ 3, "Probability" });
    destinations.add ({ 4, "Step up" });
    destinations.add ({ 5, "Step down" });
    destinations.add ({ 6, "Range top" });
    destinations.add ({ 7, "Range bottom" });
    return destinations;
}

void BrownianMidiModule::applyParameterChange (int index, float value, DestinationProduct product)
{
    if (applyCommonParameterChange (index, value))
        return;

    float v = 0.0f;
    if (! DestinationValue::read (value, v))
        return;

    const juce::ScopedLock sl (moduleLock);
    const float reach = product != 0 ? 7.0f : 15.0f;

    switch (index)
    {
        case 3: data.probability = v; break;
        // Values from 0 to 1 become steps of 1 to 7, never 0: 0.5 gives 3 + 1 = 4.
        case 4: data.stepUp = juce::jlimit (0, 6, DestinationValue::rounded (v * 6.0f)) + 1; break;
        case 5: data.stepDown = juce::jlimit (0, 6, DestinationValue::rounded (v * 6.0f)) + 1; break;
        case 6:
        {
            // A top below the present bottom is ignored, so the range can't turn over here. The
            // top is also held at 0 or above and the bottom at 0 or below, which keeps degree 0,
            // where a reset puts the voices, inside the range.
            const int top = DestinationValue::rounded (reach * v);
            if (top >= data.rangeBottom)
                data.rangeTop = juce::jmax (0, top);
            break;
        }
        case 7:
        {
            // Runs downwards: a value of 1 gives bottom 0, a value of 0 gives the full reach, -15
            // or -7.
            const int bottom = -DestinationValue::rounded (reach * (1.0f - v));
            if (bottom <= data.rangeTop)
                data.rangeBottom = juce::jmin (0, bottom);
            break;
        }
        default: break;
    }
}

double BrownianMidiModule::getPitchInternal (int voice)
{
    // The transposition of MODIFY mode reads this pitch as semitones, never as a degree.
    if (moduleType.load() == MODIFY && modifyMode != SEMITONES)
        modifyMode = SEMITONES;

    if (voice < 0 || voice >= numVoices)
        return 0.0;

    const auto degree = (juce::int64) data.positions[(size_t) voice];
    // Rounds towards the lower octave, so the table index stays within 0..6 for negative degrees
    // too. Degree -1 gives octave -1 and index 6, so -12 + 10.5 = -1.5 semitones; degree 9 gives
    // octave 1 and index 2, so 15.5.
    const auto octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
    return (double) octave * 12.0 + data.degreeTable[(size_t) (degree - 7 * octave)];
}

void BrownianMidiModule::advance (int voice)
{
    if (voice < 0 || voice >= numVoices)
        return;

    const auto v = (size_t) voice;
    const auto old = (juce::int64) data.positions[v];
    const auto bottom = (juce::int64) data.rangeBottom;
    const auto top = (juce::int64) data.rangeTop;
    // Judged by the degree before the step: a voice first lands on the limit, and only a later
    // step beyond it calls for the edge mode.
    const bool atEdge = old <= bottom || old >= top;
    juce::int64 next = 0;

    // A bouncing voice heads for 0 by fixed steps, without a random draw, and walks freely again
    // once it reaches or crosses 0. From 7 with a step down of 3 it goes 4, 1, -2.
    if (data.bouncing[v])
    {
        if (old > 0)
        {
            next = old - data.stepDown;
            if (next <= 0)
                data.bouncing[v] = false;
        }
        else
        {
            next = old + data.stepUp;
            if (next >= 0)
                data.bouncing[v] = false;
        }
    }
    else
    {
        const double r = PerThreadRandom::get().nextDouble();
        // The probability is that of a step down: at 0.65, a draw of 0.7 goes up and one of 0.6
        // goes down.
        next = r > data.probability ? old + data.stepUp : old - data.stepDown;
    }

    // From inside the range a step is cut at the limit: 5 + 4 with top 7 gives 7.
    if (! atEdge)
    {
        next = next < bottom ? bottom : juce::jmin (next, top);
    }
    else if (next < bottom || next > top)
    {
        // Mode 1 swaps the step that would leave for one inwards and starts the bounce: at 7 with
        // steps 4 up and 1 down, 11 becomes 6. Mode 0 returns to the centre.
        if (data.edgeMode == 1)
        {
            next = next < bottom ? bottom + data.stepUp : top - data.stepDown;
            data.bouncing[v] = true;
        }
        else if (data.edgeMode == 0)
        {
            next = 0;
        }
    }

    data.positions[v] = saturateToInt (next);

    if (voice == 0)
    {
        // The oldest degree drops off the front and the newest goes to the back. The count moves
        // with each entry, so a new entry shows even when the degree repeats.
        std::rotate (data.history.begin(), data.history.begin() + 1, data.history.end());
        data.history.back() = data.positions[0];
        data.historyCount = wrappingIncrement (data.historyCount);
    }
}

void BrownianMidiModule::resetSequence()
{
    data.positions.fill (0);
    // The newest entry is overwritten rather than shifted along, but the count still moves to mark
    // the change.
    data.history.back() = 0;
    data.historyCount = wrappingIncrement (data.historyCount);
}

std::unique_ptr<MidiModule> BrownianMidiModule::getInstance()
{
    // Settings travel through the record; the new module's degrees and history start at their
    // defaults.
    auto instance = std::make_unique<BrownianMidiModule> (playbackInfo, nullptr);
    instance->deserializeAndUpdateSettings (serializeData());
    return instance;
}
