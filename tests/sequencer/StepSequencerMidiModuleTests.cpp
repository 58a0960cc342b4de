/*
 * Tests a step sequencer in which several voices walk through one shared table of sixteen stages,
 * each voice from its own start offset. The 448-byte record is read in two ways: as settings,
 * which take the stages, length and offsets and shift positions to follow a moved offset, and as
 * state, which takes positions and the pitches of unlocked stages. A reload uses both, state
 * first, so the tests also check that the second pass leaves the first one's positions alone. The
 * rest covers parameter changes, copies and the sub-instances of ADDING mode.
 */
#include <gtest/gtest.h>

#include "KindTestSupport.h"
#include "sequencer/StepSequencerMidiModule.h"

using namespace KindTestSupport;

namespace
{
using Table = StepSequencerMidiModule::Table;

struct StepSequencerMidiModuleTest : public ::testing::Test
{
    // A settings block like the module's own, edited by a test.
    juce::MemoryBlock block() { return module.serializeData(); }
    // Start offsets and positions are two runs of 4-byte ints, one per voice. Changing the block
    // touches nothing in the module until it is deserialized.
    static void setOffset (juce::MemoryBlock& b, int voice, int offset)
    {
        RecordFields::writeInt (b, Table::startOffsetsOffset + 4 * (size_t) voice, offset);
    }
    static void setPosition (juce::MemoryBlock& b, int voice, int position)
    {
        RecordFields::writeInt (b, Table::positionsOffset + 4 * (size_t) voice, position);
    }

    // Must be declared before the module, which is constructed from it.
    PlaybackInfo info;
    StepSequencerMidiModule module { info, nullptr };
};
} // namespace

TEST_F (StepSequencerMidiModuleTest, DefaultBlockHoldsTheRecordAtItsOffsets)
{
    const auto b = block();
    ASSERT_EQ (b.getSize(), 448u);

    for (size_t stage = 0; stage < 16; ++stage)
    {
        SCOPED_TRACE (stage);
        // A stage takes 24 bytes: the pitch at 0, the two flag bytes at 4 and 5, the gate length
        // at 8 and the velocity at 16.
        const auto base = stage * 24;
        EXPECT_EQ (RecordFields::readInt (b, base), 0);
        EXPECT_EQ (b[base + 4], 1);                      // enabled
        EXPECT_EQ (b[base + 5], 0);                      // locked
        EXPECT_EQ (b[base + 6] | b[base + 7], 0);        // padding
        EXPECT_EQ (RecordFields::readDouble (b, base + 8), 1.0);
        EXPECT_EQ (RecordFields::readDouble (b, base + 16), 1.0);
    }

    // The length follows the stages at 16 * 24 = 384, and the 60 bytes after it, which include the
    // offsets and positions, start at zero.
    EXPECT_EQ (RecordFields::readInt (b, 384), 8);
    for (size_t offset = 388; offset < 448; ++offset)
        EXPECT_EQ (b[offset], 0) << offset;

    EXPECT_EQ (module.getFirstPitch(), 0);
    EXPECT_EQ (module.getSequenceLength(), 8);
}

TEST_F (StepSequencerMidiModuleTest, FlagByteTwoReadsTrueAndIsWrittenBackAsOne)
{
    auto b = block();
    b[4] = 2;        // stage 0 enabled
    b[24 + 5] = 2;   // stage 1 locked
    // Stage 4 begins at byte 96, so this clears its enabled flag at byte 100.
    b[4 * 24 + 4] = 0;
    module.deserializeAndUpdateSettings (b);

    EXPECT_TRUE (module.table.stages[0].enabled);
    EXPECT_TRUE (module.table.stages[1].locked);
    EXPECT_FALSE (module.table.stages[4].enabled);
    const auto written = module.serializeData();
    EXPECT_EQ (written[4], 1);
    EXPECT_EQ (written[24 + 5], 1);
}

// Stages 0 2 4 5 7 9 11 12; voices 0, 1 and 2 start at stages 0, 2 and 4.
TEST_F (StepSequencerMidiModuleTest, VoicesWalkFromTheirStartOffsets)
{
    auto b = block();
    const int values[] { 0, 2, 4, 5, 7, 9, 11, 12 };
    for (size_t i = 0; i < 8; ++i)
        RecordFields::writeInt (b, i * 24, values[i]);
    setOffset (b, 1, 2);
    setOffset (b, 2, 4);
    module.deserializeAndUpdateSettings (b);

    // No step has been made yet: moving the offsets from 0 to 2 and 4 has already carried the
    // voices' positions to those stages.
    EXPECT_EQ (module.getPitch (0), 0);
    EXPECT_EQ (module.getPitch (1), 4);
    EXPECT_EQ (module.getPitch (2), 7);

    std::vector<int> voice0, voice1, voice2;
    for (int i = 0; i < 10; ++i)
    {
        step (module);
        voice0.push_back (module.getPitch (0));
        voice1.push_back (module.getPitch (1));
        voice2.push_back (module.getPitch (2));
    }

    EXPECT_EQ (voice0, (std::vector<int> { 2, 4, 5, 7, 9, 11, 12, 0, 2, 4 }));
    // Voice 1 wraps to stage 0 after the last stage, not to its start offset: 12 is followed by 0,
    // and 4 comes up again only two steps later.
    EXPECT_EQ (voice1, (std::vector<int> { 5, 7, 9, 11, 12, 0, 2, 4, 5, 7 }));
    EXPECT_EQ (voice2, (std::vector<int> { 9, 11, 12, 0, 2, 4, 5, 7, 9, 11 }));

    // A stop's rewind returns every voice to its start offset.
    module.rewindSequence();
    EXPECT_EQ (module.table.positions[1], 2);
    EXPECT_EQ (module.table.positions[2], 4);
}

TEST_F (StepSequencerMidiModuleTest, AdvanceWrapsAtTheLength)
{
    struct Case { int length; int position; int expected; };
    // A position already past the length goes to 0 and is not reduced by a remainder: with length
    // 4, position 9 gives 0 where 10 % 4 would give 2.
    const Case cases[] { { 8, 7, 0 }, { 8, 3, 4 }, { 1, 0, 0 }, { 4, 9, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("length " + std::to_string (c.length) + ", position " + std::to_string (c.position));
        module.table.length = c.length;
        module.table.positions[3] = c.position;
        module.advance (3);
        EXPECT_EQ (module.table.positions[3], c.expected);
    }
}

TEST_F (StepSequencerMidiModuleTest, SetLengthLimitsOffsetsAndPositions)
{
    struct Case { int length; int expectedLength; int expectedPosition; int expectedOffset; };
    // Length 4 pulls position 6 and offset 5 back to 3, the last stage in use. Lengths outside
    // 1..16 leave the default length of 8 and with it the position and offset, and 16 is the
    // largest accepted.
    const Case cases[] { { 4, 4, 3, 3 }, { 0, 8, 6, 5 }, { 17, 8, 6, 5 }, { 16, 16, 6, 5 }, { -1, 8, 6, 5 } };

    for (const bool throughBlock : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE ((throughBlock ? "block, length " : "direct, length ") + std::to_string (c.length));
            StepSequencerMidiModule m (info, nullptr);
            // Set before the block is made, so the block carries the same offset of 5. The
            // settings call then sees no moved offset, and only the length can change the
            // position.
            m.table.startOffsets[2] = 5;
            m.table.positions[2] = 6;

            if (throughBlock)
            {
                auto b = m.serializeData();
                RecordFields::writeInt (b, Table::lengthOffset, c.length);
                m.deserializeAndUpdateSettings (b);
            }
            else
            {
                m.table.setLength (c.length);
            }

            EXPECT_EQ (m.table.length, c.expectedLength);
            EXPECT_EQ (m.table.positions[2], c.expectedPosition);
            EXPECT_EQ (m.table.startOffsets[2], c.expectedOffset);
        }
    }
}

TEST_F (StepSequencerMidiModuleTest, MovingAStartOffsetKeepsTheVoicesDistance)
{
    struct Case { int position; int newOffset; int expectedPosition; int expectedOffset; };
    // The offset starts at 0 and the position shifts by the same amount, wrapped at length 8: 5 +
    // 2 = 7, and 6 + 2 = 8 becomes 0. Offsets 8 and -1 are not stages in use, so the offset reads
    // as 0 and the position stays.
    const Case cases[] { { 5, 2, 7, 2 }, { 6, 2, 0, 2 }, { 5, 8, 5, 0 }, { 5, -1, 5, 0 }, { 5, 0, 5, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("position " + std::to_string (c.position) + ", offset " + std::to_string (c.newOffset));
        StepSequencerMidiModule m (info, nullptr);
        m.table.positions[1] = c.position;
        auto b = m.serializeData();
        setOffset (b, 1, c.newOffset);
        setPosition (b, 1, 3); // a settings block's positions are never used
        m.deserializeAndUpdateSettings (b);

        EXPECT_EQ (m.table.positions[1], c.expectedPosition);
        EXPECT_EQ (m.table.startOffsets[1], c.expectedOffset);
    }
}

TEST_F (StepSequencerMidiModuleTest, StateBlockTakesPositionsAndUnlockedPitches)
{
    // Stages 2 and 3 start with the same pitch and are sent the same new one, so the lock alone
    // explains why stage 3 keeps 5 while stage 2 takes 9.
    module.table.stages[3].locked = true;
    module.table.stages[3].value = 5;
    module.table.stages[2].value = 5;

    auto b = block();
    RecordFields::writeInt (b, 2 * 24, 9);
    RecordFields::writeInt (b, 3 * 24, 9);
    RecordFields::writeInt (b, 4 * 24 + 8, 0); // other stage fields are not state
    setPosition (b, 0, 6);
    setPosition (b, 1, 1000);
    setPosition (b, 2, -1);
    // The module's own offset for voice 2 is still 0. The position of 3 expected below for the
    // refused -1 therefore has to come from the offset in this block.
    setOffset (b, 2, 3);
    module.deserializeAndUpdateState (b);

    EXPECT_EQ (module.table.stages[2].value, 9);
    EXPECT_EQ (module.table.stages[3].value, 5);
    EXPECT_EQ (module.table.positions[0], 6);
    // A position outside the sixteen stages reads as the voice's start offset.
    EXPECT_EQ (module.table.positions[1], 0);
    EXPECT_EQ (module.table.positions[2], 3);
}

// The saved state is applied as state, then as settings; the settings' offset move must not shift
// the positions the state restored.
TEST_F (StepSequencerMidiModuleTest, ReloadKeepsPositionsBesideMovedOffsets)
{
    auto b = block();
    setOffset (b, 0, 2);
    module.deserializeAndUpdateSettings (b);
    // Moving the offset to 2 has put voice 0 at stage 2, and three advances take it to 5.
    for (int i = 0; i < 3; ++i)
        module.advance (0);
    ASSERT_EQ (module.table.positions[0], 5);

    StepSequencerMidiModule loaded (info, nullptr);
    // The new module starts with offset 0, so its settings pass sees a move of 2. Applied to the
    // restored position, that would give 7 instead of 5.
    loaded.loadState (reportOf (module));
    EXPECT_EQ (loaded.table.startOffsets[0], 2);
    EXPECT_EQ (loaded.table.positions[0], 5);
}

TEST_F (StepSequencerMidiModuleTest, PitchesIgnoreTheEnabledFlagAndVoicesOutsideRange)
{
    module.table.stages[0].value = 7;
    // Switching the stage off must not silence its pitch. The flag is reported separately by
    // getCurrentStageEnabled.
    module.table.stages[0].enabled = false;
    EXPECT_EQ (module.getPitchInternal (0), 7.0);
    // The voices are 0 to 6, so 7 and -1 lie just outside on either side and give 0.
    EXPECT_EQ (module.getPitchInternal (7), 0.0);
    EXPECT_EQ (module.getPitchInternal (-1), 0.0);
    EXPECT_FALSE (module.getCurrentStageEnabled());
}

TEST_F (StepSequencerMidiModuleTest, StageEnabledReportsEvenOutsideTheStages)
{
    ReportLog log;
    StepSequencerMidiModule m (info, log.callback());

    m.setStageEnabled (2, false);
    // There are sixteen stages, so index 20 changes nothing in the table, yet the report is still
    // sent. Report names count from 1, which turns index 20 into #21.
    m.setStageEnabled (20, true);

    EXPECT_FALSE (m.table.stages[2].enabled);
    EXPECT_EQ (log.names, (std::vector<juce::String> { "Step stage #3 off", "Step stage #21 on" }));
}

TEST_F (StepSequencerMidiModuleTest, ParameterDestinations)
{
    using Pair = std::pair<int, juce::String>;
    module.moduleType = MidiModule::ADDING;
    const auto list = module.getParameterDestinations (true);
    ASSERT_EQ (list.size(), 19);
    // An entry's place in the list is not its parameter index: the sequence length has index 20
    // but stands third, ahead of the step pitches at 4 to 19.
    EXPECT_EQ (list[0], Pair (2, "Sequence speed"));
    EXPECT_EQ (list[1], Pair (3, "Branching probability"));
    EXPECT_EQ (list[2], Pair (20, "Sequence length"));
    EXPECT_EQ (list[3], Pair (4, "Step 1 pitch"));
    EXPECT_EQ (list[18], Pair (19, "Step 16 pitch"));
    module.moduleType = MidiModule::GENERATE;
    EXPECT_EQ (module.getParameterDestinations (true)[0], Pair (0, "Note length"));

    struct Case { int index; float value; int product; int stage; int pitch; int length; };
    // Index 20 sets the length, with 0.0 giving 1 and 1.0 giving 16. Index 7 is the pitch of stage
    // 3, since the steps start at 4: value 0.5 is pitch 0, and 1.0 is 12 with product 1 but 24
    // with product 0. NaN and the unknown index 21 leave the starting pitch of 5. A stage of -1
    // marks the rows that must not touch the pitch.
    const Case cases[] {
        { 20, 0.0f, 1, -1, 0, 1 }, { 20, 0.5f, 1, -1, 0, 8 }, { 20, 1.0f, 1, -1, 0, 16 },
        { 7, 0.5f, 1, 3, 0, 8 },   { 7, 1.0f, 1, 3, 12, 8 },   { 7, 1.0f, 0, 3, 24, 8 },
        { 7, 0.0f, 0, 3, -24, 8 }, { 7, std::nanf (""), 1, 3, 5, 8 }, { 21, 1.0f, 1, 3, 5, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("index " + std::to_string (c.index) + " value " + std::to_string (c.value));
        StepSequencerMidiModule m (info, nullptr);
        m.table.stages[3].value = 5;
        m.applyParameterChange (c.index, c.value, c.product);
        EXPECT_EQ (m.table.length, c.length);
        EXPECT_EQ (m.table.stages[3].value, c.stage >= 0 ? c.pitch : 5);
    }
}

TEST_F (StepSequencerMidiModuleTest, InstanceCopiesSettingsAndStartsAtTheOffsets)
{
    auto b = block();
    RecordFields::writeInt (b, 24, 7);
    setOffset (b, 4, 3);
    module.deserializeAndUpdateSettings (b);
    // Takes voice 4 from its offset of 3 on to stage 4, so that a copy found at 3 must have
    // started from the offset and not from the source's position.
    module.advance (4);

    auto instance = module.getInstance();
    auto* copy = dynamic_cast<StepSequencerMidiModule*> (instance.get());
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (copy->table.stages[1].value, 7);
    EXPECT_EQ (copy->table.startOffsets[4], 3);
    EXPECT_EQ (copy->table.positions[4], 3);
    EXPECT_FALSE (copy->stateChanged);
}

// In ADDING mode the note output follows the most recently started sub-instance.
TEST_F (StepSequencerMidiModuleTest, AddingModeFollowsTheLatestSubInstance)
{
    // Stage 2 is given values unlike the defaults of 1.0, 1.0 and enabled before the sub-instances
    // are made, so the reads at the end show which stage is being followed.
    module.table.stages[2].gateLength = 0.25;
    module.table.stages[2].velocity = 0.5;
    module.table.stages[2].enabled = false;
    module.setModuleType (MidiModule::ADDING, false, true);
    ASSERT_EQ (module.addingInstances.size(), 10u);
    EXPECT_EQ (module.getPosition(), 0);

    // Any index other than 0 would do here: the main module and the other sub-instances stay at
    // stage 0, so a position of 2 can only come from this one.
    auto* sub = dynamic_cast<StepSequencerMidiModule*> (module.addingInstances[3].module.get());
    ASSERT_NE (sub, nullptr);
    sub->advance (0);
    sub->advance (0);
    // Set by hand in place of starting a sub-instance, and it must name the one that was advanced
    // above.
    module.lastAddingInstance = 3;

    EXPECT_EQ (module.getPosition(), 2);
    EXPECT_EQ (module.getRelativeGateLength(), 0.25);
    EXPECT_EQ (module.getRelativeVelocity(), 0.5);
    EXPECT_FALSE (module.getCurrentStageEnabled());

    // The permitted styles depend on the module type: PER_PASS is refused in ADDING mode and
    // allowed in GENERATE, where NONE is refused.
    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::REGULAR));
    EXPECT_FALSE (module.isProgressionStylePermitted (MidiModule::PER_PASS));
    module.setModuleType (MidiModule::GENERATE, false, true);
    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::PER_PASS));
    EXPECT_FALSE (module.isProgressionStylePermitted (MidiModule::NONE));
}
