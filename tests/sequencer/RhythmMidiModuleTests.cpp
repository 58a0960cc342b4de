/*
 * Drives the rhythm module directly, without MIDI buffers, and checks how its steps are laid out,
 * advanced, mutated, stored and changed by parameters. Patterns are compared as text, so a test
 * reads the module's own step array after each call. The fixture supplies one module in its
 * default state, and tests that need a clean start per case build another on the same playback
 * info. Settings tests write a module to a block, cut or edit the bytes, and load the result into
 * another module, so they depend on fixed byte offsets.
 */
#include <gtest/gtest.h>

#include "sequencer/PerThreadRandom.h"
#include "sequencer/RhythmMidiModule.h"

#include <algorithm>
#include <limits>
#include <string>

namespace
{
// Writes one character per step, 'x' for on and '.' for off, so a failed comparison shows the
// rhythm. A negative length means the module's current length; otherwise exactly that many steps
// are read, including ones past the current length.
std::string pattern (const RhythmMidiModule& module, int length = -1)
{
    std::string text;
    const int n = length < 0 ? module.rhythm.sequenceLength : length;
    for (int i = 0; i < n; ++i)
        text += module.rhythm.steps[(size_t) i].noteOn ? 'x' : '.';
    return text;
}

class RhythmMidiModuleTest : public ::testing::Test
{
protected:
    PlaybackInfo info;
    RhythmMidiModule module { info, nullptr };
};
} // namespace

TEST_F (RhythmMidiModuleTest, EuclideanTable)
{
    // On-steps are spread with the longer gaps first: 3 in 8 gives gaps 3, 3, 2, so steps 0, 3 and
    // 6. A positive rotation moves the pattern later and wraps: 1 gives steps 1, 4 and 7, and -1
    // gives 2, 5 and 7. Rotations count modulo the length, so 8001 equals 1 for 8 steps, and the
    // smallest int, a multiple of 8, leaves the pattern unrotated.
    const struct { int length; int onSteps; int rotation; const char* expected; } cases[] {
        { 8, 3, 0, "x..x..x." },  { 8, 3, 1, ".x..x..x" },  { 8, 3, -1, "..x..x.x" },  { 8, 5, 0, "x.x.x.xx" },
        { 7, 3, 0, "x..x.x." },   { 12, 5, 0, "x..x..x.x.x." }, { 16, 7, 2, "x.x..x..x.x.x.x." }, { 5, 5, 0, "xxxxx" },
        { 8, 3, 8 * 1000 + 1, ".x..x..x" }, { 8, 3, std::numeric_limits<int>::min(), "x..x..x." },
        { 32, 1, std::numeric_limits<int>::max(), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.length << " " << c.onSteps << " " << c.rotation);
        RhythmMidiModule rhythm { info, nullptr };
        rhythm.rhythm.setEuclideanRhythm (c.length, c.onSteps, c.rotation);
        const auto laidOut = pattern (rhythm);
        // An empty expected text marks the case that checks just the number of on-steps, wherever
        // the rotation puts the single one.
        if (std::string (c.expected).empty())
            EXPECT_EQ (std::count (laidOut.begin(), laidOut.end(), 'x'), 1);
        else
            EXPECT_EQ (pattern (rhythm), c.expected);
    }

    // Refused numbers store nothing.
    module.rhythm.setEuclideanRhythm (8, 9, 0);
    // A length of 0 and an on-step count of 0 are refused like the 9 on-steps in 8 before them.
    // The default 3 in 8 must survive all three calls, in the stored count as well as in the
    // steps.
    module.rhythm.setEuclideanRhythm (0, 1, 0);
    module.rhythm.setEuclideanRhythm (8, 0, 0);
    EXPECT_EQ (module.rhythm.euclidSteps, 3);
    EXPECT_EQ (pattern (module), "x..x..x.");
}

TEST_F (RhythmMidiModuleTest, NewModuleDefaults)
{
    EXPECT_EQ (module.getSequenceLength(), 8);
    EXPECT_EQ (pattern (module), "x..x..x.");
    EXPECT_EQ (module.serializeData().getSize(), RhythmMidiModule::settingsSize);
    EXPECT_EQ (module.getPitchInternal (3), 0.0);
    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::REGULAR));
    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::MIDI));
    EXPECT_FALSE (module.isProgressionStylePermitted (MidiModule::NONE));
    // The comparison covers order as well as content, so GENERATE has to come first.
    EXPECT_EQ (module.getAcceptedModuleTypes(), (juce::Array<MidiModule::MidiModuleType> { MidiModule::GENERATE, MidiModule::MODIFY }));
}

TEST_F (RhythmMidiModuleTest, MutationGoldenSequence)
{
    module.mutationEnabled = true;
    module.numberOfChanges = 2;
    module.frequencyOfChanges = 1;
    // Step 0 starts on and is locked, which is why every expected text below begins with 'x'.
    module.lockedSteps[0] = true;
    // The expected texts hold for this seed and the order in which mutation draws its numbers.
    // Seeding has to precede the first wrap and happen on the thread that calls advance.
    PerThreadRandom::seedThisThreadForTesting (11);

    const char* expected[] { "xx.x..xx", "xxx...xx", "x.x...x." };
    for (const char* after : expected)
    {
        // Eight advances over eight steps make one wrap and so one mutation. The first one toggles
        // steps 1 and 7, the second steps 2 and 3, the third steps 1 and 7 again.
        for (int step = 0; step < 8; ++step)
            module.advance (0);
        EXPECT_EQ (pattern (module), after);
        // Once steps are toggled the pattern no longer follows the Euclidean rule, so the flag has
        // to drop.
        EXPECT_FALSE (module.rhythm.isEuclidean);
    }
}

TEST_F (RhythmMidiModuleTest, SteppingAndPassCounting)
{
    // Voices other than 0 do not move the shared position.
    module.advance (3);
    EXPECT_EQ (module.rhythm.currentStep, 0);
    module.advance (0);
    EXPECT_EQ (module.rhythm.currentStep, 1);

    // A position beyond a shortened length returns to 0.
    module.rhythm.currentStep = 20;
    module.advance (0);
    EXPECT_EQ (module.rhythm.currentStep, 0);

    // Every second wrap mutates; a reset counts as a wrap. Two unlocked steps, three changes: both toggle.
    module.mutationEnabled = true;
    module.frequencyOfChanges = 2;
    // More changes are asked for than there are unlocked steps. A step is toggled at most once per
    // mutation; a third toggle would turn step 1 or 2 off again.
    module.numberOfChanges = 3;
    module.lockedSteps.fill (true);
    module.lockedSteps[1] = false;
    module.lockedSteps[2] = false;
    for (int step = 0; step < 8; ++step)
        module.advance (0);
    // This is the first of the two wraps needed, so nothing has changed yet. It also shows that
    // the return from position 20, made with mutation off, left no pass counted.
    EXPECT_EQ (pattern (module), "x..x..x.");
    module.resetSequence();
    EXPECT_EQ (pattern (module), "xxxx..x.");
    EXPECT_EQ (module.passCounter, 0);

    // All locked: nothing changes, the counter still restarts.
    module.lockedSteps.fill (true);
    // Two resets are needed to reach the frequency of 2 and bring the mutation due.
    module.resetSequence();
    module.resetSequence();
    EXPECT_EQ (pattern (module), "xxxx..x.");
    EXPECT_EQ (module.passCounter, 0);
}

TEST_F (RhythmMidiModuleTest, HostileLengthsWithMutation)
{
    for (const int length : { 33, 1000, std::numeric_limits<int>::max(), 0, -5 })
    {
        SCOPED_TRACE (length);
        auto block = module.serializeData();
        juce::MemoryBlock edited (block);
        const auto raw = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
        // The 32 steps take 24 bytes each, so the position is the int at 768 and the length the
        // int at 772. The value is put in little-endian order before its bytes are copied in.
        edited.copyFrom (&raw, 772, 4);

        RhythmMidiModule rhythm { info, nullptr };
        rhythm.deserializeAndUpdateSettings (edited);
        EXPECT_GE (rhythm.getSequenceLength(), 1);
        EXPECT_LE (rhythm.getSequenceLength(), 32);

        rhythm.mutationEnabled = true;
        rhythm.frequencyOfChanges = 1;
        rhythm.numberOfChanges = std::numeric_limits<int>::max();
        // 3200 advances give at least 100 wraps even at the longest length of 32, each asking for
        // far more changes than there are steps.
        for (int pass = 0; pass < 100 * 32; ++pass)
            rhythm.advance (0);
        EXPECT_GE (rhythm.rhythm.currentStep, 0);
        EXPECT_LT (rhythm.rhythm.currentStep, rhythm.getSequenceLength());
        // No check follows these two calls; they have to return normally on a module whose length
        // came from an out-of-range block.
        rhythm.applyParameterChange (RhythmMidiModule::euclidRotationDestination, 1.0f, 0);
        rhythm.applyParameterChange (RhythmMidiModule::lengthDestination, 1.0f, 0);
    }
}

TEST_F (RhythmMidiModuleTest, SettingsAndStateBlocks)
{
    RhythmMidiModule source { info, nullptr };
    // Step 5 is off in the default pattern "x..x..x.", so finding it on later proves that the step
    // records were loaded.
    source.rhythm.steps[5] = { true, 0.5, 0.25 };
    source.rhythm.currentStep = 4;
    source.rhythmMode = RhythmMidiModule::QUANTIZE_ALL;
    source.mutationEnabled = true;
    source.numberOfChanges = 3;
    source.frequencyOfChanges = 4;
    source.lockedSteps[31] = true;
    source.useLastNote = true;
    const auto full = source.serializeData();

    // A full block sets everything but the position.
    module.deserializeAndUpdateSettings (full);
    EXPECT_EQ (module.serializeData().getSize(), full.getSize());
    // The block carries position 4, yet loading settings leaves the receiving module at its own
    // position.
    EXPECT_EQ (module.rhythm.currentStep, 0);
    EXPECT_TRUE (module.lockedSteps[31]);
    EXPECT_TRUE (module.useLastNote);
    EXPECT_EQ (module.rhythm.steps[5].gateLength, 0.5);

    // Each case keeps the first size bytes of the full block and may overwrite the mode, the int
    // at 792 that follows the record. A record short by one byte is refused whole, while the tail
    // can be cut and still apply in part.
    const struct { const char* name; size_t size; std::optional<int> mode; bool tailApplied; } cases[] {
        { "791 bytes: nothing", 791, std::nullopt, false },
        { "792 bytes: the record only", 792, std::nullopt, false },
        { "mode 0 stops the tail", 838, 0, false },
        { "cut inside numberOfChanges", 799, std::nullopt, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RhythmMidiModule rhythm { info, nullptr };
        // 9 differs from both the source's 3 and the 0 of a cut int, so an untouched value can be
        // told from one that was read.
        rhythm.numberOfChanges = 9;
        juce::MemoryBlock block (full.getData(), c.size);
        if (c.mode.has_value())
            block.copyFrom (&*c.mode, 792, 4);
        rhythm.deserializeAndUpdateSettings (block);

        EXPECT_EQ (rhythm.rhythm.steps[5].noteOn, c.size >= 792);
        EXPECT_EQ (rhythm.rhythmMode, c.tailApplied ? RhythmMidiModule::QUANTIZE_ALL : RhythmMidiModule::GATE);
        EXPECT_EQ (rhythm.mutationEnabled, c.tailApplied);
        EXPECT_EQ (rhythm.numberOfChanges, c.tailApplied ? 0 : 9); // a partly present int reads 0
        // The source holds 4, so 1 shows that the frequency was taken from none of these blocks.
        EXPECT_EQ (rhythm.frequencyOfChanges, 1);
    }

    // Only a bare record is a state block; a position outside the length reads as 0.
    module.deserializeAndUpdateState (full);
    // The full block is longer than a bare record, so its position 4 is ignored.
    EXPECT_EQ (module.rhythm.currentStep, 0);
    juce::MemoryBlock record (full.getData(), 792);
    module.deserializeAndUpdateState (record);
    EXPECT_EQ (module.rhythm.currentStep, 4);
    const int outside = 9;
    // Offset 768 is the position; 9 does not fit the record's length of 8.
    record.copyFrom (&outside, 768, 4);
    module.deserializeAndUpdateState (record);
    EXPECT_EQ (module.rhythm.currentStep, 0);
}

TEST_F (RhythmMidiModuleTest, ParameterDestinations)
{
    const auto destinations = module.getParameterDestinations (true);
    EXPECT_EQ (destinations.size(), 3 + 5 + 32);
    EXPECT_EQ (destinations[3].first, RhythmMidiModule::lengthDestination);
    EXPECT_EQ (destinations[8].second, "Step 1 note on");

    // The top of the range is the length minus one, here 7, which equals a rotation of -1 on 8
    // steps.
    module.applyParameterChange (RhythmMidiModule::euclidRotationDestination, 1.0f, 0);
    EXPECT_EQ (module.rhythm.euclidRotation, 7);
    EXPECT_EQ (pattern (module), "..x..x.x");

    // The range 0 to 1 spans lengths 1 to 32. The middle, 1 + 0.5 * 31 = 16.5, has to come out as
    // 16.
    const struct { float value; int length; } lengths[] { { 0.0f, 1 }, { 1.0f, 32 }, { 0.5f, 16 } };
    for (const auto& c : lengths)
    {
        module.applyParameterChange (RhythmMidiModule::lengthDestination, c.value, 0);
        EXPECT_EQ (module.getSequenceLength(), c.length) << c.value;
    }

    RhythmMidiModule shrink { info, nullptr };
    shrink.rhythm.currentStep = 6;
    // 3/31 of the range gives length 1 + 3 = 4. The position wraps into the new length instead of
    // restarting: 6 modulo 4 is 2.
    shrink.applyParameterChange (RhythmMidiModule::lengthDestination, 3.0f / 31.0f, 0);
    EXPECT_EQ (shrink.getSequenceLength(), 4);
    EXPECT_EQ (shrink.rhythm.currentStep, 2);

    // A step past the length changes nothing; within it the pattern leaves the rule, and a later
    // on-step count is stored without moving the steps.
    shrink.applyParameterChange (2 + 5, 1.0f, 0);
    EXPECT_TRUE (shrink.rhythm.isEuclidean);
    RhythmMidiModule steps { info, nullptr };
    // Step N has destination 2 + N, so this is step 5 at index 4, the fifth character of the
    // expected text. For the length of 4 above, the same destination lies past the end.
    steps.applyParameterChange (2 + 5, 1.0f, 0);
    EXPECT_FALSE (steps.rhythm.isEuclidean);
    EXPECT_EQ (pattern (steps), "x..xx.x.");
    steps.applyParameterChange (RhythmMidiModule::euclidStepsDestination, 1.0f, 0);
    EXPECT_EQ (steps.rhythm.euclidSteps, 8);
    EXPECT_EQ (pattern (steps), "x..xx.x.");

    steps.applyParameterChange (RhythmMidiModule::numberOfChangesDestination, 0.5f, 0);
    steps.applyParameterChange (RhythmMidiModule::frequencyOfChangesDestination, 1.0f, 0);
    EXPECT_EQ (steps.numberOfChanges, 4);
    EXPECT_EQ (steps.frequencyOfChanges, 8);
    // A value that is not a number, and destination numbers that name nothing, must leave the 8
    // set above in place.
    steps.applyParameterChange (RhythmMidiModule::frequencyOfChangesDestination, std::numeric_limits<float>::quiet_NaN(), 0);
    steps.applyParameterChange (40, 1.0f, 0);
    steps.applyParameterChange (-1, 1.0f, 0);
    EXPECT_EQ (steps.frequencyOfChanges, 8);

    // Gate length and velocity of the current step, read even beyond the length.
    steps.rhythm.steps[31].gateLength = 0.3;
    // Index 31 is past the length of 8 but inside the 32 stored steps, so its gate is read. Index
    // 40 is outside the array and yields 0.
    steps.rhythm.currentStep = 31;
    EXPECT_EQ (steps.getRelativeGateLength(), 0.3);
    steps.rhythm.currentStep = 40;
    EXPECT_EQ (steps.getRelativeVelocity(), 0.0);
}

// "Step N note on" reaches every step from the first to the last of the current length, and none
// past it.
TEST_F (RhythmMidiModuleTest, StepDestinationsReachTheLastStepOfTheLengthAndNoFurther)
{
    const struct { int length; int step; bool applied; } cases[] {
        { 8, 1, true }, { 8, 8, true }, { 8, 9, false }, { 4, 4, true }, { 4, 5, false },
        { 1, 1, true }, { 1, 2, false }, { 32, 32, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("length " + std::to_string (c.length) + ", step " + std::to_string (c.step));
        RhythmMidiModule rhythm { info, nullptr };
        // One on-step without rotation turns on step 1 alone, so the table covers switching a step
        // off as well as on.
        rhythm.rhythm.setEuclideanRhythm (c.length, 1, 0);
        ASSERT_EQ (rhythm.getSequenceLength(), c.length);

        const auto index = (size_t) c.step - 1;
        // Sending the opposite of the current state makes an applied change visible. Steps past
        // the length are read first too, as they must keep whatever they held.
        const bool wasOn = rhythm.rhythm.steps[index].noteOn;
        rhythm.applyParameterChange (RhythmMidiModule::firstStepDestination + c.step - 1, wasOn ? 0.0f : 1.0f, 0);

        EXPECT_EQ (rhythm.rhythm.steps[index].noteOn, c.applied ? ! wasOn : wasOn);
        EXPECT_EQ (rhythm.rhythm.isEuclidean, ! c.applied);
    }
}
