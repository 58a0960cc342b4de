/*
 * Checks a module that plays up to sixteen stage values as pitches and redraws some of them when
 * voice 0 wraps to the start. Most tests use the fixture's module or build their own, set fields
 * of its data directly, then drive it through advance, applyParameterChange, a mode change or a
 * serialized block, and read pitches and data back. Draws come from a generator kept per thread,
 * so tests that depend on them seed it first. The block layout, range conversion, locking, copying
 * and the hooks read by the note output are pinned by exact numbers.
 */
#include <gtest/gtest.h>

#include "KindTestSupport.h"
#include "sequencer/PerThreadRandom.h"
#include "sequencer/TuringMachineMidiModule.h"

#include <limits>

using namespace KindTestSupport;

namespace
{
using Record = ModuleData::TuringMachine;

struct TuringMachineMidiModuleTest : public ::testing::Test
{
    // Fills stages from index 0; those past the list keep their values. The index is not checked,
    // so pass at most sixteen values.
    void setValues (std::initializer_list<double> values)
    {
        size_t i = 0;
        for (const double v : values)
            module.data.table.stages[i++].value = v;
    }

    // Returns a copy, so a snapshot taken before a mutation stays comparable afterwards.
    std::vector<double> values() const
    {
        std::vector<double> result;
        for (const auto& stage : module.data.table.stages)
            result.push_back (stage.value);
        return result;
    }

    // Declared before the module, which takes it in its constructor; members are built in
    // declaration order.
    PlaybackInfo info;
    TuringMachineMidiModule module { info, nullptr };
};
} // namespace

TEST_F (TuringMachineMidiModuleTest, DefaultBlockHoldsTheRecordAtItsOffsets)
{
    const auto block = module.serializeData();
    // An ASSERT, because the reads below at fixed offsets only make sense in a block of this size.
    ASSERT_EQ (block.getSize(), 664u);

    for (size_t stage = 0; stage < 16; ++stage)
    {
        SCOPED_TRACE (stage);
        // Each stage takes 32 bytes, so stage 2 starts at byte 64. The starting value is not
        // fixed, so only its range is checked.
        const double value = RecordFields::readDouble (block, stage * 32);
        EXPECT_GE (value, 0.0);
        EXPECT_LT (value, 1.0);
        EXPECT_EQ (block[stage * 32 + 8], 1);
        EXPECT_EQ (block[stage * 32 + 9], 0);
        EXPECT_EQ (RecordFields::readDouble (block, stage * 32 + 16), 1.0);
        EXPECT_EQ (RecordFields::readDouble (block, stage * 32 + 24), 1.0);
    }

    // 16 stages of 32 bytes end at 512, where the length follows; the range bottom and top sit at
    // 576 and 580.
    EXPECT_EQ (RecordFields::readInt (block, 512), 8);
    EXPECT_EQ (RecordFields::readInt (block, 576), -12);
    EXPECT_EQ (RecordFields::readInt (block, 580), 12);
    EXPECT_EQ (RecordFields::readInt (block, 584), 1);
    EXPECT_EQ (RecordFields::readInt (block, 588), 1);
    EXPECT_EQ (RecordFields::readInt (block, 592), 0);

    // Locked flag byte 2 reads as true and is written back as 1.
    auto edited = block;
    // Byte 9 of a stage is its locked flag, here at 5 * 32 + 9 = 169.
    edited[5 * 32 + 9] = 2;
    module.deserializeAndUpdateSettings (edited);
    EXPECT_TRUE (module.data.table.stages[5].locked);
    EXPECT_EQ (module.serializeData()[5 * 32 + 9], 1);
}

TEST_F (TuringMachineMidiModuleTest, StageValuesMapIntoTheRange)
{
    struct Case { double value; double pitch; };
    // With the default range the pitch is value * 24 - 12, rounded to a whole number: 0.52 gives
    // 0.48 and so 0, 0.5625 gives 1.5 and so 2, and 0.5208 gives 0.4992 and so 0.
    const Case cases[] { { 0.5, 0.0 }, { 0.0, -12.0 }, { 1.0, 12.0 }, { 0.52, 0.0 }, { 0.5625, 2.0 }, { 0.5208, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        module.data.table.stages[0].value = c.value;
        EXPECT_EQ (module.getPitchInternal (0), c.pitch);
        EXPECT_EQ (module.getFirstPitch(), (int) c.pitch);
    }
    EXPECT_EQ (module.getPitchInternal (7), 0.0);
}

// Length 4, values 0.5 0.75 0.25 1.0, stage 1 locked, two changes every pass, seed 42.
TEST_F (TuringMachineMidiModuleTest, MutatesOnVoiceZerosWrapsFromTheSeededGenerator)
{
    // In the range -12 to 12 the four values set here play as 0, 6, -6 and 12.
    module.data.table.setLength (4);
    setValues ({ 0.5, 0.75, 0.25, 1.0 });
    module.data.table.stages[1].locked = true;
    module.data.numberOfChanges = 2;
    module.data.frequencyOfChanges = 1;
    // Seeded after the module exists, so the draws start at the same point whatever building it
    // took from the generator.
    PerThreadRandom::seedThisThreadForTesting (42);

    // Each step advances before it reads, so the list starts at stage 1 with 6. The fourth entry
    // is the first wrap: stage 0 now plays 5 instead of 0, and stage 2 then plays 1 instead of -6.
    // The locked stage 1 gives 6 each time it comes round.
    EXPECT_EQ (pitchesOverSteps (module, 0, 15),
               (std::vector<int> { 6, -6, 12, 5, 6, 1, 12, 5, 6, 1, 12, 5, 6, -11, -2 }));
    EXPECT_EQ (module.data.table.stages[1].value, 0.75);
}

// The pass counter goes up at a wrap and returns to 0 when it reaches the frequency, which is when
// stages are redrawn. It returns to 0 even if no stage can change. With length 5 and two stages
// locked, five requested changes reach just the 3 unlocked stages, each once.
TEST_F (TuringMachineMidiModuleTest, MutationCountsAndCandidates)
{
    struct Case { const char* name; int length; int changes; int frequency; std::vector<int> locked; int passes;
                  int expectedChanged; int expectedPassCounter; };
    const Case cases[] {
        { "one change every second wrap, first wrap", 8, 1, 2, {}, 1, 0, 1 },
        { "one change every second wrap, second wrap", 8, 1, 2, {}, 2, 1, 0 },
        { "all stages in use locked", 4, 3, 1, { 0, 1, 2, 3 }, 1, 0, 0 },
        { "more changes than unlocked stages", 5, 5, 1, { 0, 3 }, 1, 3, 0 },
        { "no changes", 8, 0, 1, {}, 1, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TuringMachineMidiModule m (info, nullptr);
        m.data.table.setLength (c.length);
        m.data.numberOfChanges = c.changes;
        m.data.frequencyOfChanges = c.frequency;
        for (const int stage : c.locked)
            m.data.table.stages[(size_t) stage].locked = true;
        // All sixteen stages get the marker, including those past the length, so a change outside
        // the stages in use would show too.
        for (auto& stage : m.data.table.stages)
            stage.value = 2.0; // no draw gives 2
        PerThreadRandom::seedThisThreadForTesting (1);

        // One pass steps seven voices through the whole length, yet counts as one wrap. If the
        // other voices' wraps counted as well, the first case would see seven and change stages
        // where none may change.
        for (int pass = 0; pass < c.passes; ++pass)
            for (int i = 0; i < c.length; ++i)
                for (int voice = 0; voice < 7; ++voice)
                    m.advance (voice);

        int changed = 0;
        for (size_t stage = 0; stage < 16; ++stage)
        {
            const bool isChanged = m.data.table.stages[stage].value != 2.0;
            changed += isChanged ? 1 : 0;
            if (isChanged)
            {
                EXPECT_LT ((int) stage, c.length) << "a stage beyond the length changed";
                EXPECT_FALSE (m.data.table.stages[stage].locked);
            }
        }
        EXPECT_EQ (changed, c.expectedChanged);
        EXPECT_EQ (m.data.passCounter, c.expectedPassCounter);
    }
}

// A bottom of 5 above a top of 3 is refused as a pair and both ends keep their old values, while
// the other settings in the same block are still taken.
TEST_F (TuringMachineMidiModuleTest, SettingsBlockKeepsAnInvertedRangeOut)
{
    auto block = module.serializeData();
    RecordFields::writeInt (block, Record::rangeBottomOffset, 5);
    RecordFields::writeInt (block, Record::rangeTopOffset, 3);
    RecordFields::writeInt (block, Record::numberOfChangesOffset, 4);
    RecordFields::writeInt (block, Record::frequencyOfChangesOffset, 3);
    RecordFields::writeInt (block, Record::passCounterOffset, 2);
    module.deserializeAndUpdateSettings (block);

    EXPECT_EQ (module.data.rangeBottom, -12);
    EXPECT_EQ (module.data.rangeTop, 12);
    EXPECT_EQ (module.data.numberOfChanges, 4);
    EXPECT_EQ (module.data.frequencyOfChanges, 3);
    EXPECT_EQ (module.data.passCounter, 0); // state, not a setting

    // The same block read as state does bring in the pass counter.
    module.deserializeAndUpdateState (block);
    EXPECT_EQ (module.data.passCounter, 2);
}

// Stage values that are not finite read as 0; finite ones outside 0..1 stay, and the pitch stays
// within the int range.
TEST_F (TuringMachineMidiModuleTest, HostileStageValues)
{
    struct Case { double value; double stored; };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] { { std::nan (""), 0.0 }, { inf, 0.0 }, { -inf, 0.0 }, { 1.0e300, 1.0e300 }, { -3.0, -3.0 } };

    // Each value goes through both ways in; in the state round the settings call follows on the
    // same block.
    for (const bool asState : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.value) + (asState ? " as state" : " as settings"));
            TuringMachineMidiModule m (info, nullptr);
            auto block = m.serializeData();
            RecordFields::writeDouble (block, 0, c.value);
            // This range spans 4294967295, more than an int holds. Multiplying 1e300 by it would
            // also pass the largest double, so the pitch has to be bounded to stay finite.
            RecordFields::writeInt (block, Record::rangeBottomOffset, std::numeric_limits<int>::min());
            RecordFields::writeInt (block, Record::rangeTopOffset, std::numeric_limits<int>::max());
            RecordFields::writeInt (block, Record::passCounterOffset, std::numeric_limits<int>::max());
            if (asState)
                m.deserializeAndUpdateState (block);
            m.deserializeAndUpdateSettings (block);

            EXPECT_EQ (m.data.table.stages[0].value, c.stored);
            EXPECT_TRUE (std::isfinite (m.getPitchInternal (0)));
            m.getPitch (0);
            m.getFirstPitch();
            // With the default length of 8, twenty steps wrap twice, which would push a counter
            // loaded at the largest int past its end.
            for (int i = 0; i < 20; ++i)
                m.advance (0); // the pass counter never overflows
        }
    }
}

TEST_F (TuringMachineMidiModuleTest, RangeDestinationsKeepLockedPitches)
{
    setValues ({ 0.5, 0.5 });
    module.data.table.stages[0].locked = true;

    // A locked stage keeps its pitch when the range moves, so its value is rescaled. Pitch 0 in
    // -12 to 6 lies 12 above the bottom of a span of 18, hence 2/3.
    module.applyParameterChange (4, 0.5f, 1); // top 6
    EXPECT_EQ (module.data.rangeTop, 6);
    EXPECT_NEAR (module.data.table.stages[0].value, 2.0 / 3.0, 1e-12);
    EXPECT_EQ (module.getPitchInternal (0), 0.0);
    // Puts voice 1 on the unlocked stage 1, whose value stays 0.5, so its pitch moves instead: 0.5
    // * 18 - 12 = -3.
    module.data.table.positions[1] = 1;
    EXPECT_EQ (module.getPitchInternal (1), -3.0);

    module.applyParameterChange (4, 0.0f, 1); // top 0 is above the bottom: taken
    EXPECT_EQ (module.data.rangeTop, 0);
    // Rescaling divides by the span, so with both ends at 0 it has to be skipped or the locked
    // value would stop being finite.
    module.applyParameterChange (5, 1.0f, 0); // bottom 0 makes the span zero: no rescale
    EXPECT_EQ (module.data.rangeBottom, 0);
    EXPECT_TRUE (std::isfinite (module.data.table.stages[0].value));

    // A stage pitch with no span stores 0 and locks the stage.
    module.applyParameterChange (10, 1.0f, 1);
    EXPECT_EQ (module.data.table.stages[2].value, 0.0);
    EXPECT_TRUE (module.data.table.stages[2].locked);
}

TEST_F (TuringMachineMidiModuleTest, StagePitchDestinationLocksAndReports)
{
    ReportLog log;
    TuringMachineMidiModule m (info, log.callback());

    // Index 10 addresses stage 2. The amount 1.0 with a last argument of 1 means pitch 12, stored
    // as (12 + 12) / 24 = 1.
    m.applyParameterChange (10, 1.0f, 1);
    EXPECT_EQ (m.data.table.stages[2].value, 1.0);
    EXPECT_TRUE (m.data.table.stages[2].locked);

    // With a last argument of 0 the same amount means pitch 24. It is stored as (24 + 12) / 24 =
    // 1.5, so a stage value may exceed 1 and still play back as 24.
    m.applyParameterChange (10, 1.0f, 0);
    EXPECT_EQ (m.data.table.stages[2].value, 1.5);
    m.data.table.positions[0] = 2;
    EXPECT_EQ (m.getPitchInternal (0), 24.0);

    m.setStageEnabled (4, false);
    // Reports number stages from 1, and setting the pitch of a stage that is already locked
    // reports again.
    EXPECT_EQ (log.names, (std::vector<juce::String> { "Morph stage #3 locked", "Morph stage #3 locked", "Morph stage #5 off" }));

    struct Case { int index; float value; int changes; int frequency; int length; };
    // The last three numbers are the expected changes, frequency and length. A fresh module holds
    // 1, 1 and 8, so each row shows that its index moves no other field; index 25 moves none of
    // the three.
    const Case cases[] { { 6, 0.5f, 4, 1, 8 }, { 7, 1.0f, 1, 8, 8 }, { 7, 0.0f, 1, 1, 8 }, { 24, 0.5f, 1, 1, 8 },
                         { 24, 1.0f, 1, 1, 16 }, { 25, 1.0f, 1, 1, 8 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        TuringMachineMidiModule t (info, nullptr);
        t.applyParameterChange (c.index, c.value, 1);
        EXPECT_EQ (t.data.numberOfChanges, c.changes);
        EXPECT_EQ (t.data.frequencyOfChanges, c.frequency);
        EXPECT_EQ (t.data.table.length, c.length);
    }
}

TEST_F (TuringMachineMidiModuleTest, RangeFollowsModeChanges)
{
    struct Step { const char* name; std::function<void (TuringMachineMidiModule&)> action; int bottom; int top; };
    // The steps run in order on one module, each starting from the range the last one left.
    // Choosing the same mode again must not convert twice, or -7 to 7 would shrink further. The
    // ends -20 and 21 match degrees of a major scale: 12 degrees up is an octave plus 9 semitones,
    // and 12 down is two octaves down plus 4.
    const Step steps[] {
        { "MODIFY in scale degrees", [] (auto& m) { m.setModuleType (MidiModule::MODIFY, false, true); }, -7, 7 },
        { "same mode again", [] (auto& m) { m.setModuleType (MidiModule::MODIFY, false, true); }, -7, 7 },
        { "back to GENERATE", [] (auto& m) { m.setModuleType (MidiModule::GENERATE, false, true); }, -12, 12 },
        { "SEMITONES while in GENERATE", [] (auto& m) { m.setModifyMode (MidiModule::SEMITONES, false, true); }, -20, 21 },
        { "SCALE_DEGREES again", [] (auto& m) { m.setModifyMode (MidiModule::SCALE_DEGREES, false, true); }, -12, 12 },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        s.action (module);
        EXPECT_EQ (module.data.rangeBottom, s.bottom);
        EXPECT_EQ (module.data.rangeTop, s.top);
    }
}

TEST_F (TuringMachineMidiModuleTest, InstanceMutatesTheSourceOnce)
{
    // Eight changes cover all eight stages in use. The frequency of 1000 shows that getInstance
    // redraws the source without waiting for its wraps, and keeps the copy's own reset from
    // redrawing again.
    module.data.numberOfChanges = 8;
    module.data.frequencyOfChanges = 1000;
    const auto before = values();

    PerThreadRandom::seedThisThreadForTesting (3);
    auto instance = module.getInstance();
    auto* copy = dynamic_cast<TuringMachineMidiModule*> (instance.get());
    ASSERT_NE (copy, nullptr);

    EXPECT_NE (values(), before);
    // The copy took the mutated stages; its reset counted a pass, which mutates only at 1000.
    for (size_t stage = 0; stage < 16; ++stage)
        EXPECT_EQ (copy->data.table.stages[stage].value, module.data.table.stages[stage].value) << stage;
    // The copy starts from a reset position rather than from where the source was playing.
    EXPECT_TRUE (copy->atSequenceStart);
    EXPECT_EQ (copy->elapsedSamples, 0.0);
}

// The note output's hooks read the stage voice 0 stands on; in ADDING mode that of the most
// recently started sub-instance.
TEST_F (TuringMachineMidiModuleTest, NoteHooksFollowTheCurrentStage)
{
    module.data.table.stages[1].gateLength = 0.25;
    module.data.table.stages[1].velocity = 0.5;
    module.data.table.stages[1].enabled = false;
    module.data.table.positions[0] = 1;
    EXPECT_EQ (module.getRelativeGateLength(), 0.25);
    EXPECT_EQ (module.getRelativeVelocity(), 0.5);
    EXPECT_FALSE (module.getCurrentStageEnabled());
    EXPECT_EQ (module.getSequenceLength(), 8);

    module.data.frequencyOfChanges = 1000; // the sub-instances' copies must not mutate here
    module.setModuleType (MidiModule::ADDING, false, true);
    // An ASSERT, since entry 6 is used right after.
    ASSERT_EQ (module.addingInstances.size(), 10u);
    auto* sub = dynamic_cast<TuringMachineMidiModule*> (module.addingInstances[6].module.get());
    ASSERT_NE (sub, nullptr);
    // The sub-instance stands on stage 3 while the parent's voice 0 stays on stage 1, so the
    // position read shows which of them was asked.
    sub->data.table.positions[0] = 3;
    sub->data.table.stages[3].gateLength = 0.75; // the parent's table is read at that position
    // Differs from the sub-instance's 0.75, so the result tells whose table was read.
    module.data.table.stages[3].gateLength = 0.125;
    module.lastAddingInstance = 6;

    EXPECT_EQ (module.getPosition(), 3);
    EXPECT_EQ (module.getRelativeGateLength(), 0.125);
    EXPECT_FALSE (module.isProgressionStylePermitted (MidiModule::MIDI));
    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::REGULAR));
}
