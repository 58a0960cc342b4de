/*
 * Tests a module that sums the pitches of eight square waves, each switching on or off after its
 * own number of steps. A square's counter rises with each advance and, on reaching the period,
 * returns to 0 and flips the square. The tests reach this through the serialized record, where
 * settings and state are read by separate calls, through direct advances and through parameter
 * changes. Only the first squareCount squares sound, though the others can still count.
 */
#include <gtest/gtest.h>

#include "KindTestSupport.h"
#include "sequencer/SquaresMidiModule.h"

#include <limits>

using namespace KindTestSupport;

namespace
{
using Record = ModuleData::Squares;

// The record's 264 bytes are 8 leading bytes and eight squares of 32 bytes: 8 + 8 * 32 = 264. The
// offsets added to this base are relative to one square.
size_t squareBase (int square) { return Record::squaresOffset + (size_t) square * Record::squareSize; }

struct SquaresMidiModuleTest : public ::testing::Test
{
    // Must be declared before the module, which is constructed from it.
    PlaybackInfo info;
    SquaresMidiModule module { info, nullptr };
};
} // namespace

TEST_F (SquaresMidiModuleTest, DefaultBlockHoldsTheRecordAtItsOffsets)
{
    const auto block = module.serializeData();
    ASSERT_EQ (block.getSize(), 264u);
    EXPECT_EQ (RecordFields::readInt (block, 0), 4);
    EXPECT_EQ (RecordFields::readInt (block, 4), 0);

    const int pitches[] { 2, 4, 7, 9, 12, -3, -5, -7 };
    const int periods[] { 1, 2, 4, 8, 16, 24, 32, 64 };
    for (int square = 0; square < 8; ++square)
    {
        SCOPED_TRACE (square);
        const auto base = squareBase (square);
        EXPECT_EQ (RecordFields::readInt (block, base), 0); // off, and padding
        EXPECT_EQ (RecordFields::readInt (block, base + 4), pitches[square]);
        EXPECT_EQ (RecordFields::readInt (block, base + 8), periods[square]);
        EXPECT_EQ (RecordFields::readInt (block, base + 12), 0);
        EXPECT_EQ (RecordFields::readDouble (block, base + 16), 1.0);
        EXPECT_EQ (RecordFields::readDouble (block, base + 24), 1.0);
    }

    // All squares start off, so the sum is 0 for each of the seven voices.
    for (int voice = 0; voice < 7; ++voice)
        EXPECT_EQ (module.getPitch (voice), 0);

    // An on byte of 2 in a state block reads as true and is written back as 1.
    auto edited = block;
    edited[squareBase (2)] = 2;
    module.deserializeAndUpdateState (edited);
    EXPECT_TRUE (module.data.squares[2].on);
    EXPECT_EQ (module.serializeData()[squareBase (2)], 1);
}

// With the defaults the first four squares count the steps in base 2.
TEST_F (SquaresMidiModuleTest, DefaultsCountInBinary)
{
    // With periods 1, 2, 4 and 8, step 3 has squares 0 and 1 on and gives 2 + 4 = 6. Step 8 leaves
    // only square 3 on and gives 9, step 15 has all four on and gives 22, and step 16 turns them
    // all off again.
    EXPECT_EQ (pitchesOverSteps (module, 0, 17),
               (std::vector<int> { 2, 4, 6, 7, 9, 11, 13, 9, 11, 13, 15, 16, 18, 20, 22, 0, 2 }));

    for (int i = 0; i < 5; ++i)
    {
        step (module);
        EXPECT_EQ (module.getPitchInternal (0), module.getPitchInternal (6));
    }

    // After 22 steps, which is 6 past a full cycle of 16, squares 1 and 2 are on. The reset must
    // therefore clear the on flags as well as the counters.
    module.resetSequence();
    EXPECT_EQ (module.getPitch (3), 0);
    for (const auto& square : module.data.squares)
        EXPECT_EQ (square.counter, 0);
}

TEST_F (SquaresMidiModuleTest, SettingsBlockLimitsTheCountAndFlipsShortenedSquares)
{
    struct Case { const char* name; int count; int counter; int newPeriod; int expectedCount; bool flipped; int expectedCounter; };
    // The count is limited to 1..8. Square 3 starts off with period 8, and its counter is compared
    // with the new period: 5 has already reached 2, so the square flips and counts from 0 again,
    // while 1 has not and is kept. Periods 0 and -5 act as 1, which a counter of 1 has reached.
    const Case cases[] {
        { "count 0", 0, 1, 8, 1, false, 1 },
        { "count 12", 12, 1, 8, 8, false, 1 },
        { "period 8 to 2 with counter 5", 4, 5, 2, 4, true, 0 },
        { "period 8 to 2 with counter 1", 4, 1, 2, 4, false, 1 },
        { "period 0 is used as 1", 4, 1, 0, 4, true, 0 },
        { "period -5 is used as 1", 4, 1, -5, 4, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SquaresMidiModule m (info, nullptr);
        m.data.squares[3].counter = c.counter;
        auto block = m.serializeData();
        RecordFields::writeInt (block, 0, c.count);
        RecordFields::writeInt (block, squareBase (3) + 8, c.newPeriod);
        RecordFields::writeInt (block, squareBase (3) + 12, 7); // counters are state, not settings
        // The on byte is state as well, so a settings update must ignore it. If it were taken, the
        // rows that expect no flip would find the square on.
        block[squareBase (3)] = 1;
        m.deserializeAndUpdateSettings (block);

        EXPECT_EQ (m.data.squareCount, c.expectedCount);
        EXPECT_EQ (m.data.squares[3].on, c.flipped);
        EXPECT_EQ (m.data.squares[3].counter, c.expectedCounter);
        // The block keeps the period as received.
        EXPECT_EQ (RecordFields::readInt (m.serializeData(), squareBase (3) + 8), c.newPeriod);
    }
}

TEST_F (SquaresMidiModuleTest, PeriodsBelowOneFlipEveryStep)
{
    for (const int period : { 0, -5 })
    {
        SCOPED_TRACE (period);
        SquaresMidiModule m (info, nullptr);
        m.data.squares[1].stepsPerToggle = period;
        for (int i = 1; i <= 4; ++i)
        {
            m.advance (1);
            // The square starts off, so it is on after each odd step, and the counter never gets
            // beyond 0.
            EXPECT_EQ (m.data.squares[1].on, i % 2 == 1);
            EXPECT_EQ (m.data.squares[1].counter, 0);
        }
    }
}

TEST_F (SquaresMidiModuleTest, StepIndicesPickTheSquare)
{
    // Indices outside 0..7 must change nothing.
    module.advance (8);
    module.advance (-1);
    for (const auto& square : module.data.squares)
        EXPECT_EQ (square.counter, 0);

    // Square 7 counts though it is out of use with the default count.
    for (int i = 0; i < 63; ++i)
        module.advance (7);
    EXPECT_FALSE (module.data.squares[7].on);
    module.advance (7);
    EXPECT_TRUE (module.data.squares[7].on);
    EXPECT_EQ (module.getPitchInternal (0), 0.0);
}

TEST_F (SquaresMidiModuleTest, HostileStateAndPitches)
{
    auto block = module.serializeData();
    RecordFields::writeInt (block, 0, 8);
    for (int square = 0; square < 8; ++square)
    {
        block[squareBase (square)] = 1;
        RecordFields::writeInt (block, squareBase (square) + 4, std::numeric_limits<int>::max());
        RecordFields::writeInt (block, squareBase (square) + 12, square % 2 == 0 ? -7 : std::numeric_limits<int>::max());
    }
    // Both calls are needed: the settings call takes the count of 8, and the state call takes the
    // on bytes and counters.
    module.deserializeAndUpdateSettings (block);
    module.deserializeAndUpdateState (block);

    // Summed in 64 bits: eight times the largest int.
    EXPECT_EQ (module.getPitchInternal (0), 8.0 * std::numeric_limits<int>::max());
    EXPECT_EQ (module.data.squares[0].counter, 0); // a negative counter reads 0
    // No value is checked here. The loop advances each square once after the extreme counters have
    // been loaded.
    for (int square = 0; square < 8; ++square)
        module.advance (square);
}

TEST_F (SquaresMidiModuleTest, GateAndVelocityAreMeansOverSquaresOn)
{
    // With no square on there is nothing to average, and the result is 1.0.
    EXPECT_EQ (module.getRelativeGateLength(), 1.0);
    module.data.squares[0] = { true, 2, 1, 0, 0.5, 0.2 };
    module.data.squares[2] = { true, 7, 4, 0, 1.0, 0.6 };
    // Square 5 is on but lies beyond the count of 4. Including it would pull the gate mean from
    // (0.5 + 1.0) / 2 = 0.75 down to 0.5.
    module.data.squares[5] = { true, -3, 24, 0, 0.0, 0.0 }; // out of use
    EXPECT_DOUBLE_EQ (module.getRelativeGateLength(), 0.75);
    EXPECT_DOUBLE_EQ (module.getRelativeVelocity(), 0.4);
}

TEST_F (SquaresMidiModuleTest, ParameterDestinations)
{
    using Pair = std::pair<int, juce::String>;
    const auto list = module.getParameterDestinations (true);
    ASSERT_EQ (list.size(), 19);
    EXPECT_EQ (list[3], Pair (3, "Step 1 pitch"));
    EXPECT_EQ (list[4], Pair (4, "Step 1 steps"));
    EXPECT_EQ (list[18], Pair (18, "Step 8 steps"));

    struct Case { int index; float value; int product; int pitch; int period; };
    // Square s has its pitch at index 3 + 2s and its steps at 4 + 2s, so 5 and 6 belong to square
    // 1, whose defaults are pitch 4 and period 2. The steps run from 1 at value 0 to 64 at value
    // 1. A NaN value and index 19, one past the last, leave both defaults.
    const Case cases[] { { 6, 0.0f, 1, 4, 1 }, { 6, 1.0f, 0, 4, 64 }, { 5, 1.0f, 0, 12, 2 }, { 5, 1.0f, 1, 12, 2 },
                         { 5, std::nanf (""), 1, 4, 2 }, { 19, 1.0f, 1, 4, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        SquaresMidiModule m (info, nullptr);
        m.applyParameterChange (c.index, c.value, c.product);
        EXPECT_EQ (m.data.squares[1].pitch, c.pitch);
        EXPECT_EQ (m.data.squares[1].stepsPerToggle, c.period);
    }
}
