/*
 * Checks a random walk over scale degrees for seven voices: the byte layout of its record, how a
 * voice steps and what it does at the range edges, and how a degree becomes a pitch. Tests either
 * set module.data directly or edit a serialized block and load it back. advance moves one voice,
 * getPitchInternal turns its degree into a raw pitch, and getPitch snaps that to
 * info.quantizedPitches. The draws come from a per-thread generator, so a test whose walk depends
 * on them seeds it before the first step.
 */
#include <gtest/gtest.h>

#include "KindTestSupport.h"
#include "sequencer/BrownianMidiModule.h"
#include "sequencer/PerThreadRandom.h"

#include <limits>

using namespace KindTestSupport;

namespace
{
using Record = ModuleData::Brownian;

const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };

struct BrownianMidiModuleTest : public ::testing::Test
{
    // Declared before the module because members are built in this order and the module is given
    // info. Changes made to info later are seen by the module, which the tests rely on when they
    // swap the scale.
    PlaybackInfo info;
    BrownianMidiModule module { info, nullptr };
};
} // namespace

TEST_F (BrownianMidiModuleTest, DefaultBlockHoldsTheRecordAtItsOffsets)
{
    const auto block = module.serializeData();
    // The size follows from the last field: the degree table starts at 112 and holds seven
    // doubles, 112 + 7 * 8 = 168.
    ASSERT_EQ (block.getSize(), 168u);
    EXPECT_EQ (RecordFields::readDouble (block, 0), 0.65);
    EXPECT_EQ (RecordFields::readInt (block, 8), 4);
    EXPECT_EQ (RecordFields::readInt (block, 12), 1);
    EXPECT_EQ (RecordFields::readInt (block, 44), 7);
    EXPECT_EQ (RecordFields::readInt (block, 48), -7);
    EXPECT_EQ (RecordFields::readInt (block, 96), 0);
    for (size_t offset : { 16, 40, 52, 88, 92 })
        EXPECT_EQ (RecordFields::readInt (block, offset), 0) << offset;
    for (size_t offset = 100; offset < 112; ++offset)
        EXPECT_EQ (block[offset], 0) << offset;

    const double table[] { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (RecordFields::readDouble (block, 112 + 8 * i), table[i]) << i;

    // A bouncing byte of 2 reads as true and is written back as 1.
    auto edited = block;
    // The bouncing flags are one byte for each voice from offset 100, so 103 belongs to voice 3.
    edited[103] = 2;
    module.deserializeAndUpdateState (edited);
    EXPECT_TRUE (module.data.bouncing[3]);
    EXPECT_EQ (module.serializeData()[103], 1);
}

// Defaults with edge mode 1, C major, seed 3: every voice walks, and a bouncing voice takes no draw.
TEST_F (BrownianMidiModuleTest, WalksFromTheSeededGenerator)
{
    auto block = module.serializeData();
    RecordFields::writeInt (block, Record::edgeModeOffset, 1);
    module.deserializeAndUpdateSettings (block);
    info.quantizedPitches = cMajor;
    PerThreadRandom::seedThisThreadForTesting (3);

    // As degrees the walk is one step down from 0 to -1, two steps up by 4 to 3 and 7, then nine
    // steps down by 1 to -2. Degree -2 has the raw pitch 8.5 - 12 = -3.5, which C major snaps to
    // -3.
    EXPECT_EQ (pitchesOverSteps (module, 0, 12), (std::vector<int> { -1, 5, 12, 11, 9, 7, 5, 4, 2, 0, -1, -3 }));
    EXPECT_EQ (module.data.historyCount, 12);
    EXPECT_EQ (module.data.history.back(), module.data.positions[0]);
}

// With the default steps of 4 up and 1 down and the range -7 to 7, a step up from 6 aims at 10 and
// is held at 7. A step up that starts on the edge itself bounces in mode 1, goes to 0 in mode 0
// and carries on in mode 2. A bounce keeps its direction whatever the probability says, until the
// voice reaches or passes 0: 7 runs down to 0, while -7 goes to -3 and then 1.
TEST_F (BrownianMidiModuleTest, EdgesClampBounceOrReset)
{
    struct Case { const char* name; int from; double probability; int edgeMode; bool bouncing;
                  std::vector<int> expected; bool bouncingAfter; };
    // The probability is that of a step down: at 0.0 the free steps go up, at 1.0 down, so the
    // expected walks don't hang on particular draws.
    const Case cases[] {
        { "clamped at the top", 6, 0.0, 1, false, { 7 }, false },
        { "bounce from the top edge", 7, 0.0, 1, false, { 6, 5, 4, 3, 2, 1, 0 }, false },
        { "reset from the top edge", 7, 0.0, 0, false, { 0 }, false },
        { "down from the top edge", 7, 1.0, 1, false, { 6 }, false },
        { "edge mode 2 leaves the range", 7, 0.0, 2, false, { 11, 15 }, false },
        { "bounce from the bottom edge", -7, 1.0, 1, false, { -3, 1 }, false },
        { "every free step goes down", 0, 1.0, 1, false, { -1, -2, -3 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BrownianMidiModule m (info, nullptr);
        m.data.positions[2] = c.from;
        m.data.probability = c.probability;
        m.data.edgeMode = c.edgeMode;
        m.data.bouncing[2] = c.bouncing;
        PerThreadRandom::seedThisThreadForTesting (1);

        std::vector<int> walk;
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            m.advance (2);
            walk.push_back (m.data.positions[2]);
        }
        EXPECT_EQ (walk, c.expected);
        EXPECT_EQ (m.data.bouncing[2], c.bouncingAfter);
    }
}

// The table covers one octave of seven degrees and other degrees shift by 12: degree -1 is 10.5 -
// 12 = -1.5, degree 7 is 0 + 12. Snapping takes the nearest pitch of the scale, and in the
// chromatic rows a tie goes to the lower one, 1.5 to 1 and -1.5 to -2.
TEST_F (BrownianMidiModuleTest, DegreesSnapToTheScale)
{
    struct Case { int degree; double raw; int cMajorPitch; int chromaticPitch; };
    const Case cases[] { { 0, 0.0, 0, 0 },   { 1, 1.5, 2, 1 },   { 2, 3.5, 4, 3 },     { 3, 5.5, 5, 5 },
                         { 4, 7.0, 7, 7 },   { 5, 8.5, 9, 8 },   { 6, 10.5, 11, 10 },  { 7, 12.0, 12, 12 },
                         { -1, -1.5, -1, -2 }, { -7, -12.0, -12, -12 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.degree);
        module.data.positions[0] = c.degree;
        EXPECT_EQ (module.getPitchInternal (0), c.raw);
        info.quantizedPitches = cMajor;
        EXPECT_EQ (module.getPitch (0), c.cMajorPitch);
        info.quantizedPitches = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
        EXPECT_EQ (module.getPitch (0), c.chromaticPitch);
    }
}

TEST_F (BrownianMidiModuleTest, PitchRequestInModifySwitchesToSemitonesSilently)
{
    ReportLog log;
    BrownianMidiModule m (info, log.callback());
    m.moduleType = MidiModule::MODIFY;
    // The switch can only be seen if the mode starts out as something other than SEMITONES.
    ASSERT_EQ (m.modifyMode, MidiModule::SCALE_DEGREES);

    m.getPitch (0);
    EXPECT_EQ (m.modifyMode, MidiModule::SEMITONES);
    EXPECT_TRUE (log.names.empty());

    // In GENERATE nothing changes.
    BrownianMidiModule g (info, nullptr);
    g.getPitch (0);
    EXPECT_EQ (g.modifyMode, MidiModule::SCALE_DEGREES);
    EXPECT_TRUE (g.hasFixedModifyMode());
}

TEST_F (BrownianMidiModuleTest, ResetCentresTheWalkAndKeepsBouncing)
{
    module.data.positions = { 5, -3, 2, 0, 0, 0, 7 };
    module.data.history.back() = 5;
    module.data.bouncing[0] = true;
    // Makes every free step go down, so the upward move after the reset can come only from the
    // kept bouncing flag.
    module.data.probability = 1.0;
    module.resetSequence();

    EXPECT_EQ (module.data.positions, (std::array<int, 7> {}));
    EXPECT_EQ (module.data.history.back(), 0);
    // The reset leaves a count of 1, not 0.
    EXPECT_EQ (module.data.historyCount, 1);

    // The bouncing voice first moves up by the step up from 0, then walks freely (down here).
    module.advance (0);
    EXPECT_EQ (module.data.positions[0], 4);
    EXPECT_FALSE (module.data.bouncing[0]);
    module.advance (0);
    EXPECT_EQ (module.data.positions[0], 3);
}

TEST_F (BrownianMidiModuleTest, SettingsAndStateBlocksTakeTheirOwnFields)
{
    BrownianMidiModule source (info, nullptr);
    source.data = {};
    source.data.probability = 0.2;
    source.data.stepUp = 2;
    source.data.positions[4] = 3;
    source.data.history[9] = 3;
    source.data.historyCount = 9;
    source.data.degreeTable[1] = 2.0;
    const auto block = source.serializeData();

    // Settings take the probability and the steps but leave the walk alone; the state block below
    // brings in positions and history count. The degree table is taken by neither, so it stays at
    // 1.5 after both calls.
    module.deserializeAndUpdateSettings (block);
    EXPECT_EQ (module.data.probability, 0.2);
    EXPECT_EQ (module.data.stepUp, 2);
    EXPECT_EQ (module.data.positions[4], 0);
    EXPECT_EQ (module.data.degreeTable[1], 1.5);

    module.deserializeAndUpdateState (block);
    EXPECT_EQ (module.data.positions[4], 3);
    EXPECT_EQ (module.data.historyCount, 9);
    EXPECT_EQ (module.data.degreeTable[1], 1.5);
}

// Unchecked steps with an edge mode that never limits: positions saturate at the int range, and
// the history count wraps.
TEST_F (BrownianMidiModuleTest, HostileStepsSaturate)
{
    auto block = module.serializeData();
    RecordFields::writeInt (block, Record::stepUpOffset, std::numeric_limits<int>::max());
    RecordFields::writeInt (block, Record::stepDownOffset, std::numeric_limits<int>::max());
    RecordFields::writeInt (block, Record::edgeModeOffset, 2);
    RecordFields::writeInt (block, Record::historyCountOffset, std::numeric_limits<int>::max());
    // Both calls are needed: the history count is read as state, the steps and the edge mode as
    // settings.
    module.deserializeAndUpdateState (block);
    module.deserializeAndUpdateSettings (block);
    PerThreadRandom::seedThisThreadForTesting (8);

    for (int i = 0; i < 100000; ++i)
        for (int voice = 0; voice < 7; ++voice)
            module.advance (voice);

    // The count grows by one for each round of seven voices, not for each voice. 2147483647 +
    // 100000 is past the int range, and taking off 2 to the power of 32 gives -2147383649.
    EXPECT_EQ (module.data.historyCount, std::numeric_limits<int>::max() + (juce::int64) 100000 - (juce::int64) 4294967296LL);
    for (int voice = 0; voice < 7; ++voice)
        EXPECT_TRUE (std::isfinite (module.getPitchInternal (voice)));
    // No value is expected here; the call only has to return for a position that may lie at the
    // end of the int range.
    module.getPitch (0);
}

TEST_F (BrownianMidiModuleTest, ParameterDestinations)
{
    using Pair = std::pair<int, juce::String>;
    const auto list = module.getParameterDestinations (true);
    ASSERT_EQ (list.size(), 8);
    EXPECT_EQ (list[3], Pair (3, "Probability"));
    EXPECT_EQ (list[7], Pair (7, "Range bottom"));

    struct Case { int index; float value; int product; double probability; int up; int down; int top; int bottom; };
    // A step maps 0 to 1 onto 1 to 7, so 0.5 gives 1 + 0.5 * 6 = 4 and a step of 0 can't be set.
    // With product 0 the range edges reach 15 and -15. Index 8 is past the last entry of the list
    // and, like a value that is not a number, changes nothing. The probability is compared with
    // 0.3f widened to double, which is not equal to 0.3.
    const Case cases[] {
        { 3, 0.3f, 1, (double) 0.3f, 4, 1, 7, -7 },
        { 4, 1.0f, 1, 0.65, 7, 1, 7, -7 },  { 4, 0.0f, 1, 0.65, 1, 1, 7, -7 },
        { 5, 0.5f, 1, 0.65, 4, 4, 7, -7 },
        { 6, 1.0f, 0, 0.65, 4, 1, 15, -7 }, { 6, 0.5f, 1, 0.65, 4, 1, 4, -7 },
        { 7, 0.0f, 0, 0.65, 4, 1, 7, -15 }, { 7, 1.0f, 1, 0.65, 4, 1, 7, 0 },
        { 8, 1.0f, 1, 0.65, 4, 1, 7, -7 },  { 3, std::nanf (""), 1, 0.65, 4, 1, 7, -7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("index " + std::to_string (c.index) + " value " + std::to_string (c.value));
        // A new module for each row, so that the fields a row doesn't touch are compared with
        // their defaults.
        BrownianMidiModule m (info, nullptr);
        m.applyParameterChange (c.index, c.value, c.product);
        EXPECT_EQ (m.data.probability, c.probability);
        EXPECT_EQ (m.data.stepUp, c.up);
        EXPECT_EQ (m.data.stepDown, c.down);
        EXPECT_EQ (m.data.rangeTop, c.top);
        EXPECT_EQ (m.data.rangeBottom, c.bottom);
    }
}

// A copy takes the settings, not the walk.
TEST_F (BrownianMidiModuleTest, InstanceTakesTheSettingsOnly)
{
    module.data.stepUp = 3;
    module.data.edgeMode = 1;
    module.data.positions[0] = 5;
    auto instance = module.getInstance();
    auto* copy = dynamic_cast<BrownianMidiModule*> (instance.get());
    // Stops here if the instance has another type, since the lines below use the pointer.
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (copy->data.stepUp, 3);
    EXPECT_EQ (copy->data.edgeMode, 1);
    EXPECT_EQ (copy->data.positions[0], 0);
    EXPECT_FALSE (copy->stateChanged);

    module.moduleType = MidiModule::ADDING;
    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::REGULAR));
    EXPECT_FALSE (module.isProgressionStylePermitted (MidiModule::PER_PASS));
}
