/*
 * Builds a pitch from a set of squares that switch on and off at their own rates. advance counts
 * one square per call and toggles it when its period is full; the pitch is the sum over the
 * squares that are on, while gate length and velocity are their means. Only the first squareCount
 * squares are heard, but the others keep counting and are stored too. The record is read in two
 * halves: settings take pitch, period, gate, velocity and count, and state takes the on flags and
 * counters.
 */
#include "SquaresMidiModule.h"

#include "DestinationValue.h"
#include "RecordFields.h"

#include <cmath>

namespace ModuleData
{
Squares::Squares()
{
    // The first five periods double, so those squares run like the digits of a binary counter, the
    // first one toggling on each of its steps.
    constexpr int pitches[numSquares] { 2, 4, 7, 9, 12, -3, -5, -7 };
    constexpr int periods[numSquares] { 1, 2, 4, 8, 16, 24, 32, 64 };

    for (size_t i = 0; i < squares.size(); ++i)
    {
        squares[i].pitch = pitches[i];
        squares[i].stepsPerToggle = periods[i];
    }
}
} // namespace ModuleData

//==============================================================================
SquaresMidiModule::SquaresMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback)
    : MidiModule (info, std::move (stateChangedCallback), REGULAR)
{
    updateXmlState();
}

// The field pointer lets gate length and velocity share this loop.
double SquaresMidiModule::meanOverSquaresOn (double ModuleData::Squares::Square::*field) const
{
    double sum = 0.0;
    int count = 0;

    for (int i = 0; i < juce::jmin (data.squareCount, ModuleData::Squares::numSquares); ++i)
    {
        const auto& square = data.squares[(size_t) i];
        if (square.on)
        {
            sum += square.*field;
            ++count;
        }
    }

    // Squares that are off do not weigh in: values of 0.5 and 1.0 give 0.75. With none on the
    // result is a neutral 1.0, which also avoids dividing by zero.
    return count > 0 ? sum / count : 1.0;
}

double SquaresMidiModule::getRelativeGateLength()
{
    return meanOverSquaresOn (&ModuleData::Squares::Square::gateLength);
}

double SquaresMidiModule::getRelativeVelocity()
{
    return meanOverSquaresOn (&ModuleData::Squares::Square::velocity);
}

bool SquaresMidiModule::isProgressionStylePermitted (ProgressionStyle style)
{
    return style == PER_PASS || style == REGULAR || style == MIDI;
}

juce::MemoryBlock SquaresMidiModule::serializeData()
{
    using Record = ModuleData::Squares;
    auto block = RecordFields::makeRecord (recordSize);
    RecordFields::writeInt (block, 0, data.squareCount);

    for (size_t i = 0; i < data.squares.size(); ++i)
    {
        // The count sits at the start and the squares follow at a fixed spacing; both deserialize
        // methods use these same field offsets.
        const auto base = Record::squaresOffset + i * Record::squareSize;
        const auto& square = data.squares[i];
        RecordFields::writeBool (block, base, square.on);
        RecordFields::writeInt (block, base + 4, square.pitch);
        RecordFields::writeInt (block, base + 8, square.stepsPerToggle);
        RecordFields::writeInt (block, base + 12, square.counter);
        RecordFields::writeDouble (block, base + 16, square.gateLength);
        RecordFields::writeDouble (block, base + 24, square.velocity);
    }

    return block;
}

void SquaresMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    using Record = ModuleData::Squares;
    if (block.getSize() != recordSize)
        return;

    // Squares beyond the stored count are loaded as well, so raising the count later finds them
    // already set.
    for (size_t i = 0; i < data.squares.size(); ++i)
    {
        const auto base = Record::squaresOffset + i * Record::squareSize;
        auto& square = data.squares[i];
        square.pitch = RecordFields::readInt (block, base + 4);
        square.stepsPerToggle = RecordFields::readInt (block, base + 8);

        // A shorter period than the square has already counted flips it now.
        if (square.counter >= square.period())
        {
            square.on = ! square.on;
            square.counter = 0;
        }

        square.gateLength = RecordFields::readFiniteDouble (block, base + 16, 1.0);
        square.velocity = RecordFields::readFiniteDouble (block, base + 24, 1.0);
    }

    data.squareCount = juce::jlimit (1, Record::numSquares, (int) RecordFields::readInt (block, 0));
}

void SquaresMidiModule::deserializeAndUpdateState (juce::MemoryBlock block)
{
    using Record = ModuleData::Squares;
    if (block.getSize() != recordSize)
        return;

    for (size_t i = 0; i < data.squares.size(); ++i)
    {
        const auto base = Record::squaresOffset + i * Record::squareSize;
        auto& square = data.squares[i];
        square.on = RecordFields::readBool (block, base);
        // A negative count is lifted to 0. One above the period is kept, and the next advance
        // brings it back into range.
        square.counter = juce::jmax (0, (int) RecordFields::readInt (block, base + 12));
    }
}

juce::Array<MidiModule::MidiModuleType> SquaresMidiModule::getAcceptedModuleTypes()
{
    return { GENERATE, MODIFY };
}

juce::Array<std::pair<int, juce::String>> SquaresMidiModule::getParameterDestinations (bool includeNoteDestinations)
{
    auto destinations = getCommonParameterDestinations (includeNoteDestinations);

    for (int square = 0; square < ModuleData::Squares::numSquares; ++square)
    {
        // Each square takes two indices, pitch on the odd one and period on the even one: the
        // first has 3 and 4, the eighth 17 and 18.
        destinations.add ({ 3 + 2 * square, "Step " + juce::String (square + 1) + " pitch" });
        destinations.add ({ 4 + 2 * square, "Step " + juce::String (square + 1) + " steps" });
    }

    return destinations;
}

void SquaresMidiModule::applyParameterChange (int index, float value, DestinationProduct product)
{
    juce::ignoreUnused (product);

    if (applyCommonParameterChange (index, value))
        return;

    float v = 0.0f;
    // A value that DestinationValue::read turns down leaves the square unchanged, as does an index
    // outside 3..18.
    if (! DestinationValue::read (value, v) || index < 3 || index > 18)
        return;

    // Keeps code that holds the same lock from seeing a toggled square whose counter has not been
    // reset yet.
    const juce::ScopedLock sl (moduleLock);
    // Integer division pairs the indices: 3 and 4 give square 0, and 18 gives 15 / 2 = 7.
    auto& square = data.squares[(size_t) ((index - 3) / 2)];

    if ((index - 3) % 2 == 0)
    {
        // Maps 0..1 onto -12..12, with 0.5 leaving the pitch at 0.
        square.pitch = DestinationValue::rounded (24.0f * v) - 12;
    }
    else
    {
        // Maps 0..1 onto periods of 1..64 steps. As in the settings, a period already used up
        // toggles the square at once.
        square.stepsPerToggle = DestinationValue::rounded (63.0f * v) + 1;
        if (square.counter >= square.period())
        {
            square.on = ! square.on;
            square.counter = 0;
        }
    }
}

double SquaresMidiModule::getPitchInternal (int)
{
    // Summed in 64 bits because a loaded pitch can be any int. With only the default squares of 2
    // and 7 on, the result is 9; with none on it is 0.
    juce::int64 sum = 0;

    for (int i = 0; i < juce::jmin (data.squareCount, ModuleData::Squares::numSquares); ++i)
        if (data.squares[(size_t) i].on)
            sum += data.squares[(size_t) i].pitch;

    return (double) sum;
}

void SquaresMidiModule::advance (int index)
{
    if (index < 0 || index >= ModuleData::Squares::numSquares)
        return;

    // The voice index selects the square, so each voice drives its own counter. squareCount is not
    // checked, which keeps unheard squares in step.
    auto& square = data.squares[(size_t) index];
    const int period = square.period();
    // Widened before adding 1, so a very large loaded counter cannot overflow.
    auto counter = (juce::int64) juce::jmax (0, square.counter) + 1;

    if (counter >= period)
    {
        square.on = ! square.on;
        // With period 4 the counter runs 1, 2, 3 and then toggles at 4 and returns to 0. A loaded
        // counter of 9 becomes 10, toggles once and goes on from 2. The remainder needs period()
        // to be at least 1.
        counter %= period;
    }

    square.counter = (int) counter;
}

void SquaresMidiModule::resetSequence()
{
    // Pitches and periods stay as set. With all squares off, the pitch is 0 and the gate and
    // velocity are 1.0 until a square toggles on.
    for (auto& square : data.squares)
    {
        square.on = false;
        square.counter = 0;
    }
}

std::unique_ptr<MidiModule> SquaresMidiModule::getInstance()
{
    // The new module has the default squares, not a copy of the ones here.
    return std::make_unique<SquaresMidiModule> (playbackInfo, nullptr);
}
