/*
 * Tests a module that draws, for each of seven voices, one of eight steps by chance and takes the
 * voice's pitch from it. The tests cover the byte layout of its record, seeded draws, the upkeep
 * of the chances as a distribution, and what settings, state and parameter changes may alter. Most
 * of them set module.data directly, then call the module and read the data back. Draws come from a
 * per-thread generator, so a test that depends on them has to seed it first.
 */
#include <gtest/gtest.h>

#include "KindTestSupport.h"
#include "sequencer/PerThreadRandom.h"
#include "sequencer/RandomizerMidiModule.h"

#include <cmath>
#include <set>

using namespace KindTestSupport;

namespace
{
using Record = ModuleData::Randomizer;

struct RandomizerMidiModuleTest : public ::testing::Test
{
    // Steps missing from either list are set to 0, so nothing of the default pitches or chances
    // remains. Gate length, velocity and the enabled flag are left alone.
    void setSteps (std::vector<int> pitches, std::vector<double> probabilities)
    {
        for (size_t i = 0; i < 8; ++i)
        {
            module.data.steps[i].pitch = i < pitches.size() ? pitches[i] : 0;
            module.data.steps[i].probability = i < probabilities.size() ? probabilities[i] : 0.0;
        }
    }

    std::vector<double> probabilities (const Record& data) const
    {
        std::vector<double> result;
        for (const auto& step : data.steps)
            result.push_back (step.probability);
        return result;
    }

    PlaybackInfo info;
    RandomizerMidiModule module { info, nullptr };
};
} // namespace

TEST_F (RandomizerMidiModuleTest, DefaultBlockHoldsTheRecordAtItsOffsets)
{
    const auto block = module.serializeData();
    // Eight steps of 40 bytes make 320, and the remaining 32 bytes are all 0 by default.
    ASSERT_EQ (block.getSize(), 352u);

    const int pitches[] { 0, 12, 0, 0, 0, 0, 0, 0 };
    const double chances[] { 0.5, 0.5, 0, 0, 0, 0, 0, 0 };
    for (size_t step = 0; step < 8; ++step)
    {
        SCOPED_TRACE (step);
        const auto base = step * 40;
        EXPECT_EQ (RecordFields::readInt (block, base), pitches[step]);
        EXPECT_EQ (RecordFields::readInt (block, base + 4), 0);
        EXPECT_EQ (RecordFields::readDouble (block, base + 8), chances[step]);
        EXPECT_EQ (block[base + 16], step == 0 ? 1 : 0);
        EXPECT_EQ (RecordFields::readDouble (block, base + 24), 1.0);
        EXPECT_EQ (RecordFields::readDouble (block, base + 32), 1.0);
    }
    for (size_t offset = 320; offset < 352; ++offset)
        EXPECT_EQ (block[offset], 0) << offset;

    for (int voice = 0; voice < 7; ++voice)
        EXPECT_EQ (module.getPitch (voice), 0);

    // An enabled byte of 2 reads as true and is written back as 1.
    auto edited = block;
    edited[3 * 40 + 16] = 2;
    module.deserializeAndUpdateSettings (edited);
    EXPECT_TRUE (module.data.steps[3].enabled);
    EXPECT_EQ (module.serializeData()[3 * 40 + 16], 1);
}

// Pitches 0 3 7 12 with chances 0.125 0.25 0.25 0.375, seed 7: each step draws for voices 0..6.
TEST_F (RandomizerMidiModuleTest, DrawsFromTheSeededGenerator)
{
    setSteps ({ 0, 3, 7, 12 }, { 0.125, 0.25, 0.25, 0.375 });
    // Seeded right before stepping, because anything else drawing on this thread would shift the
    // sequence. The four chances add up to 1.
    PerThreadRandom::seedThisThreadForTesting (7);

    std::vector<int> voice0, voice1;
    for (int i = 0; i < 6; ++i)
    {
        step (module);
        voice0.push_back (module.getPitch (0));
        // Voice 1 draws from the same generator right after voice 0, so a change in the order or
        // number of draws per step alters both lists.
        voice1.push_back (module.getPitch (1));
    }

    EXPECT_EQ (voice0, (std::vector<int> { 0, 12, 12, 3, 0, 12 }));
    EXPECT_EQ (voice1, (std::vector<int> { 0, 12, 0, 7, 0, 3 }));
}

// Chances adding up to less than one: a draw beyond them keeps the voice where it was, and a step
// without chance is never drawn.
TEST_F (RandomizerMidiModuleTest, DrawBeyondTheChancesKeepsTheStep)
{
    setSteps ({ 1, 2, 3, 4, 5, 6, 7, 8 }, { 0.6 });
    // Step 5 has no chance of its own, so voice 2 can remain there only because a draw beyond 0.6
    // kept it.
    module.data.currentSteps[2] = 5;
    PerThreadRandom::seedThisThreadForTesting (11);

    std::set<int> seen;
    for (int i = 0; i < 200; ++i)
    {
        const int before = module.data.currentSteps[2];
        module.advance (2);
        const int after = module.data.currentSteps[2];
        EXPECT_TRUE (after == 0 || after == before) << "draw " << i;
        // -1 stands for a draw that left the step as it was, 0 for the move from step 5 to step 0.
        // That move can happen once at most; from then on every draw leaves the voice at 0 and
        // counts as -1.
        seen.insert (after == before ? -1 : after);
    }
    EXPECT_EQ (seen, (std::set<int> { -1, 0 }));
}

TEST_F (RandomizerMidiModuleTest, UpdatingAChanceKeepsADistribution)
{
    struct Case { const char* name; std::vector<double> start; int step; double p; std::vector<double> expected; };
    const double justAboveHalf = std::nextafter (0.5, 1.0);
    // The chances go on adding up to 1: giving step 2 a half leaves the two defaults 0.25 each.
    // Lowering a step that holds everything does nothing, as no other step has a chance to take up
    // the rest. Values outside 0 to 1 are refused, not clamped.
    const Case cases[] {
        { "from the defaults", { 0.5, 0.5 }, 2, 0.5, { 0.25, 0.25, 0.5 } },
        { "lowering a step that holds everything", { 1.0 }, 0, 0.4, { 1.0 } },
        { "raising another one lowers it", { 1.0 }, 3, 0.4, { 0.6, 0, 0, 0.4 } },
        { "above one", { 0.5, 0.5 }, 1, 1.2, { 0.5, 0.5 } },
        { "below zero", { 0.5, 0.5 }, 1, -0.1, { 0.5, 0.5 } },
        { "not a number", { 0.5, 0.5 }, 1, std::nan (""), { 0.5, 0.5 } },
        { "step outside the eight", { 0.5, 0.5 }, 8, 0.5, { 0.5, 0.5 } },
        // Within one epsilon of the larger value: equal, so nothing changes (a strict comparison
        // against the larger value would call them different).
        { "within epsilon", { 0.5, 0.5 }, 0, justAboveHalf, { 0.5, 0.5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Works on a bare record without the module; steps that start does not list keep the
        // record's own defaults.
        Record data;
        for (size_t i = 0; i < c.start.size(); ++i)
            data.steps[i].probability = c.start[i];
        data.updatePitchProbability (c.step, c.p);

        auto expected = c.expected;
        expected.resize (8, 0.0);
        // Doubles are compared exactly here, so reordering the arithmetic in the update can fail a
        // row through rounding alone.
        EXPECT_EQ (probabilities (data), expected);
    }
}

TEST_F (RandomizerMidiModuleTest, ResetAndSettingsLeaveTheDrawnSteps)
{
    // Set by hand to a pattern that is neither all zero nor a single value, so a reset or an
    // overwrite would show.
    module.data.currentSteps = { 1, 0, 1, 1, 0, 0, 1 };
    module.resetSequence();
    auto block = module.serializeData();
    RecordFields::writeInt (block, Record::currentStepsOffset, 5);
    module.deserializeAndUpdateSettings (block);
    EXPECT_EQ (module.data.currentSteps, (std::array<int, 7> { 1, 0, 1, 1, 0, 0, 1 }));

    // As state they apply; a step outside the eight reads as the first.
    RecordFields::writeInt (block, Record::currentStepsOffset + 4, 9);
    RecordFields::writeInt (block, Record::currentStepsOffset + 8, -1);
    // The block still holds the 5 written for voice 0 above. Ignored as settings, it applies now,
    // while the 9 for voice 1 and the -1 for voice 2 both become 0.
    module.deserializeAndUpdateState (block);
    EXPECT_EQ (module.data.currentSteps[0], 5);
    EXPECT_EQ (module.data.currentSteps[1], 0);
    EXPECT_EQ (module.data.currentSteps[2], 0);
    EXPECT_EQ (module.getPitchInternal (7), 0.0);
}

TEST_F (RandomizerMidiModuleTest, ParameterDestinations)
{
    using Pair = std::pair<int, juce::String>;
    const auto list = module.getParameterDestinations (false);
    // One speed entry and two for each of the eight steps: 1 + 2 * 8 = 17. Counting steps from 0,
    // step n has its pitch at 3 + 2 * n and its probability at 4 + 2 * n.
    ASSERT_EQ (list.size(), 17);
    EXPECT_EQ (list[0], Pair (2, "Sequence speed"));
    EXPECT_EQ (list[1], Pair (3, "Step 1 pitch"));
    EXPECT_EQ (list[2], Pair (4, "Step 1 probability"));
    EXPECT_EQ (list[16], Pair (18, "Step 8 probability"));

    // 9 = 3 + 2 * 3 is the pitch of step 3. A value of 0.75 lies halfway between the middle and
    // the top, giving 6 in the range up to 12 and 12 in the one up to 24.
    module.applyParameterChange (9, 0.75f, 1);
    EXPECT_EQ (module.data.steps[3].pitch, 6);
    module.applyParameterChange (9, 0.75f, 0);
    EXPECT_EQ (module.data.steps[3].pitch, 12);
    module.applyParameterChange (9, std::nanf (""), 0);
    EXPECT_EQ (module.data.steps[3].pitch, 12);

    // 10 = 4 + 2 * 3 is the probability of step 3. The other chances make room: 0.25 is left,
    // shared as 0.125 each by steps 0 and 1.
    module.applyParameterChange (10, 0.75f, 1);
    EXPECT_EQ (probabilities (module.data), (std::vector<double> { 0.125, 0.125, 0, 0.75, 0, 0, 0, 0 }));

    // Enabled flags are stored only, and nothing reports them.
    module.setStageEnabled (5, true);
    module.setStageEnabled (9, true);
    EXPECT_TRUE (module.data.steps[5].enabled);
    EXPECT_EQ (module.getAcceptedModuleTypes(), (juce::Array<MidiModule::MidiModuleType> { MidiModule::GENERATE, MidiModule::MODIFY }));
}

TEST_F (RandomizerMidiModuleTest, GateAndVelocityFollowVoiceZerosStep)
{
    module.data.steps[1].gateLength = 0.3;
    module.data.steps[1].velocity = 0.6;
    // Only voice 0 is moved to step 1. The other voices stay at step 0, whose gate length and
    // velocity are still 1.0, so reading the wrong voice would fail.
    module.data.currentSteps[0] = 1;
    EXPECT_EQ (module.getRelativeGateLength(), 0.3);
    EXPECT_EQ (module.getRelativeVelocity(), 0.6);
    // Step 1 is not enabled by default, yet the stage counts as enabled: the stored flag has no
    // say here.
    EXPECT_TRUE (module.getCurrentStageEnabled());
}
