/*
 * Drives a step module by setting its fields and calling its methods, and checks pitch
 * calculation, step timing, run states, mode changes, MIDI triggering and parameter mapping. The
 * sample clock needs a step length first and, unless a call is forced, the running state. Expected
 * results are counters kept by the module or lists it returns, worked out by hand in tables.
 * Several tables reuse one module, so what a row leaves behind carries into the next; where that
 * would disturb the result, a new module is built for each row.
 */
#include <gtest/gtest.h>

#include "TestStepMidiModule.h"

#include <cmath>
#include <limits>

namespace
{
class MidiModuleTest : public ::testing::Test
{
protected:
    // A fixed step length in samples (seconds at 1000 samples per second).
    void setStepLength (double samples)
    {
        // At a rate of 1.0 an unsynced length in seconds equals the length in samples, so 100.0
        // puts boundaries at 0, 100, 200 and so on.
        info.sampleRate = 1.0;
        module.progression.synced = false;
        module.progression.seconds = samples;
    }

    std::vector<int> offsets (int numSamples)
    {
        const auto& list = module.getUpcomingRegularProgressionEvents (numSamples);
        return { list.begin(), list.end() };
    }

    // Must stay declared before the module: members are constructed in declaration order, and the
    // module is built from this object.
    PlaybackInfo info;
    TestStepMidiModule module { info, nullptr };
};

// The last value is included when the step lands on it: range (70, 470, 100) gives 70, 170, 270,
// 370, 470.
std::vector<int> range (int first, int last, int step)
{
    std::vector<int> result;
    for (int i = first; i <= last; i += step)
        result.push_back (i);
    return result;
}
} // namespace

TEST_F (MidiModuleTest, PitchAddsRootAndOctaveThenSnaps)
{
    // With the step at 5, root 0 and all twelve classes allowed, the first rows show the octave
    // shift alone: octave -1 adds 0, 0 adds 24, 1 adds 36 and -2 takes 12 away. The root row gives
    // 5 + 2 = 7, already an allowed class, and the largest octave saturates at the int limit
    // instead of wrapping.
    module.steps[0] = 5.0;
    const struct { int root; int octave; std::vector<int> classes; int expected; } cases[] {
        { 0, -1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 5 },
        { 0, 0, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 29 },
        { 0, 1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 41 },
        { 0, -2, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, -7 },
        { 2, -1, { 0, 4, 7 }, 7 },
        { 0, std::numeric_limits<int>::max(), { 0, 4, 7 }, std::numeric_limits<int>::max() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.octave);
        info.rootNote = c.root;
        info.octave = c.octave;
        info.quantizedPitches = c.classes;
        EXPECT_EQ (module.getPitch (0), c.expected);
    }

    info.rootNote = 0;
    info.octave = -1;
    info.quantizedPitches = { 0, 4, 7 };
    // 13.4 lies 1.4 above 12 and 2.6 below 16, the two nearest notes with classes from { 0, 4, 7
    // }, so it snaps to 12. A NaN step must still give a usable note, 0.
    module.steps[0] = 13.4;
    EXPECT_EQ (module.getPitch (0), 12);
    module.steps[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (module.getPitch (0), 0);

    // The step is added to the base note: 60 + 4 = 64, which has class 4 and so is left alone by
    // the snap. Voice 3 also reads steps[0], because nothing has advanced it yet.
    module.hasBaseNote = true;
    module.baseNote = 60;
    module.steps[0] = 4.0;
    EXPECT_EQ (module.getPitch (3), 64);
}

TEST_F (MidiModuleTest, ScaleDegreeTranspositionUsesHalfSteps)
{
    module.moduleType = MidiModule::MODIFY;
    module.modifyMode = MidiModule::SCALE_DEGREES;

    // The list order decides a tie, which shows the half step: 15.5 lies between 3 and 4.
    const struct { double degree; std::vector<int> classes; int expected; } cases[] {
        { 9.0, { 3, 4 }, 15 }, { 9.0, { 4, 3 }, 16 },
        { -1.0, { 10, 11 }, -2 }, { -1.0, { 11, 10 }, -1 },
        { 9.9, { 3, 4 }, 15 }, // truncated to a whole degree first
        { 1.0e300, { 0 }, std::numeric_limits<int>::max() },
    };
    // Degree -1 gives -1.5, halfway between -2 (class 10) and -1 (class 11), so here too the class
    // listed first wins. Degree 9.9 behaves as 9, and 1.0e300 must end at the int limit whatever
    // the classes are.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.degree);
        module.steps[0] = c.degree;
        info.quantizedPitches = c.classes;
        EXPECT_EQ (module.transposePitch (0), c.expected);
    }

    // In this mode the step is a plain semitone count, 60 + 9 = 69, and with all classes allowed
    // no snap hides a wrong sum.
    module.modifyMode = MidiModule::SEMITONES;
    module.steps[0] = 9.0;
    info.quantizedPitches = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
    EXPECT_EQ (module.transposePitch (60), 69);
}

TEST_F (MidiModuleTest, IncrementStepsEveryVoiceAtEachBoundary)
{
    setStepLength (100.0);
    module.runState = MidiModule::running;

    // Zero and negative sample counts must leave the clock untouched, including the flag that
    // marks the start of the sequence.
    module.increment (0, false);
    module.increment (-500, false);
    EXPECT_TRUE (module.atSequenceStart);
    EXPECT_EQ (module.elapsedSamples, 0.0);

    // A positive count ends the sequence start even though 50 samples do not reach the first
    // boundary at 100.
    module.increment (50, false);
    EXPECT_FALSE (module.atSequenceStart);
    EXPECT_EQ (module.advanceCalls, 0);

    // Cleared by hand so that the check further down proves the crossing itself raises it.
    module.stepStartPending = false;
    module.increment (200, false); // 50 -> 250 crosses 100 and 200
    // All seven voices advance at one boundary before the next boundary is handled, so two
    // crossings log 0 to 6 twice instead of each voice twice in a row.
    EXPECT_EQ (module.advanceLog, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ (module.stepCount, 2u);
    EXPECT_TRUE (module.stepStartPending);
    EXPECT_EQ (module.positions[4], 2);
}

TEST_F (MidiModuleTest, IncrementRespectsRunStateStyleAndStepLimit)
{
    setStepLength (100.0);

    module.increment (1000, false); // idle
    EXPECT_EQ (module.advanceCalls, 0);
    EXPECT_TRUE (module.atSequenceStart);

    // A forced call steps while idle and sets the pending start only near a boundary.
    module.increment (250, true);
    // The forced 250 samples cross 100 and 200 but stop 50 away from a boundary, so no start is
    // pending. The next 50 samples land exactly on 300 and raise it.
    EXPECT_EQ (module.stepCount, 2u);
    EXPECT_FALSE (module.stepStartPending);
    module.increment (50, true);
    EXPECT_TRUE (module.stepStartPending);

    // Sets the step count back to 0, so the counts below do not include the forced steps above.
    module.rewindSequence();
    module.runState = MidiModule::running;
    // With this style the steps come from incoming notes, so the sample clock must not count any
    // even while running.
    module.progression.style = ModulatorProgression::MIDI;
    module.increment (1000, false);
    EXPECT_EQ (module.stepCount, 0u);

    // The limit is tested once per call: a call may take both steps, the next takes none.
    module.progression.style = ModulatorProgression::REGULAR;
    module.maxSteps = 1;
    module.increment (250, false);
    EXPECT_EQ (module.stepCount, 2u);
    module.increment (250, false);
    EXPECT_EQ (module.stepCount, 2u);
}

// A step length of zero, NaN or infinity, or one far below a sample, could keep a boundary loop
// running without end. The checks bound the work done and do not prescribe exact step counts.
TEST_F (MidiModuleTest, IncrementReturnsAtOnceForHostileLengths)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct { const char* name; double tempo; double rate; bool synced; double seconds; } cases[] {
        { "zero seconds", 120.0, 48000.0, false, 0.0 },
        { "NaN seconds", 120.0, 48000.0, false, nan },
        { "NaN tempo", nan, 48000.0, true, 0.5 },
        { "zero tempo", 0.0, 48000.0, true, 0.5 },
        { "huge tempo", 1.0e300, 48000.0, true, 0.5 },
        { "infinite tempo", inf, 48000.0, true, 0.5 },
        { "zero rate", 120.0, 0.0, true, 0.5 },
        { "NaN rate", 120.0, nan, false, 0.5 },
        { "huge rate", 120.0, 1.0e300, false, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlaybackInfo context;
        TestStepMidiModule m (context, nullptr);
        context.tempo = c.tempo;
        context.sampleRate = c.rate;
        m.progression.synced = c.synced;
        m.progression.seconds = c.seconds;
        m.runState = MidiModule::running;

        // The second call starts from whatever elapsed time the first one left, so a clock spoiled
        // by a bad length would show here.
        m.increment (std::numeric_limits<int>::max(), false);
        m.increment (std::numeric_limits<int>::max(), false);
        // Two calls, seven voices and the per-call boundary cap give the upper bound. The 64-bit
        // cast keeps the product from overflowing int.
        EXPECT_LE (m.advanceCalls, 2 * 7 * (juce::int64) MidiModule::maxBoundariesPerCall);

        // Taken before the request so that an unchanged capacity shows the list was filled without
        // reallocating, even for the largest possible block.
        const auto capacity = m.upcomingEvents.capacity();
        const auto& list = m.getUpcomingRegularProgressionEvents (std::numeric_limits<int>::max());
        EXPECT_LE (list.size(), capacity);
        EXPECT_EQ (m.upcomingEvents.capacity(), capacity);
        EXPECT_TRUE (std::is_sorted (list.begin(), list.end()));
    }
}

TEST_F (MidiModuleTest, UpcomingBoundaries)
{
    // An offset is the distance from the elapsed time to the next multiple of the step, rounded up
    // to a whole sample: 1000 - 900 = 100, while a step of 100.5 gives 0, 101, 201. A boundary at
    // exactly the block length (512 - 100 = 412) belongs to the next block. A pending start adds
    // offset 0 in front, and steps shorter than a sample give one entry per sample at the most.
    const struct { const char* name; double step; double elapsed; int block; bool pending; std::vector<int> expected; } cases[] {
        { "one inside", 1000.0, 900.0, 512, false, { 100 } },
        { "one inside, step pending", 1000.0, 900.0, 512, true, { 0, 100 } },
        { "several", 100.0, 0.0, 512, false, range (0, 500, 100) },
        { "several, mid step", 100.0, 30.0, 512, false, range (70, 470, 100) },
        { "at the block's end", 512.0, 100.0, 412, false, {} },
        { "none", 1000.0, 10.0, 512, false, {} },
        { "starts on a boundary", 1000.0, 1000.0, 512, false, { 0 } },
        { "fractional step", 100.5, 0.0, 300, false, { 0, 101, 201 } },
        { "one-sample step", 0.25, 0.0, 4, false, { 0, 1, 2, 3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setStepLength (c.step);
        module.runState = MidiModule::running;
        module.elapsedSamples = c.elapsed;
        module.stepStartPending = c.pending;
        EXPECT_EQ (offsets (c.block), c.expected);
    }

    setStepLength (100.0);
    // With the clock at 0 and a step of 100 a running module would report offsets, so the empty
    // lists below come from the run state and the style alone.
    module.elapsedSamples = 0.0;
    module.runState = MidiModule::pausing;
    EXPECT_TRUE (offsets (512).empty());
    module.runState = MidiModule::running;
    module.progression.style = ModulatorProgression::PER_PASS;
    EXPECT_TRUE (offsets (512).empty());
}

TEST_F (MidiModuleTest, UpcomingBoundariesHaveRoomForTheLargestBlock)
{
    // One boundary per sample is the fullest list a block can produce, so 4096 samples need 4096
    // entries.
    setStepLength (1.0);
    module.runState = MidiModule::running;

    module.reserveForBlockSize (4096);
    const auto capacity = module.upcomingEvents.capacity();
    EXPECT_EQ (offsets (4096), range (0, 4095, 1));
    EXPECT_EQ (module.upcomingEvents.capacity(), capacity);

    // A block larger than announced is cut short rather than grown on the audio thread.
    EXPECT_LE (offsets (100000).size(), capacity);
    EXPECT_EQ (module.upcomingEvents.capacity(), capacity);
}

TEST_F (MidiModuleTest, RunStatesAndRewind)
{
    EXPECT_EQ (module.runState.load(), MidiModule::idle);
    // Pausing and stopping only request a state: pause takes effect from idle as well, and stop
    // replaces a pause still under way.
    module.pause();
    EXPECT_EQ (module.runState.load(), MidiModule::pausing);
    module.stop();
    EXPECT_EQ (module.runState.load(), MidiModule::stopping);

    setStepLength (100.0);
    // Forced, because the module is stopping and the clock would otherwise stand still. Three
    // boundaries are crossed so that the rewind has counts and positions to clear.
    module.increment (350, true);
    module.stepStartPending = false;
    module.rewindSequence();
    EXPECT_TRUE (module.atSequenceStart);
    EXPECT_TRUE (module.stepStartPending);
    EXPECT_EQ (module.elapsedSamples, 0.0);
    EXPECT_EQ (module.stepCount, 0u);
    EXPECT_EQ (module.positions, (std::array<int, 7> {}));
}

TEST_F (MidiModuleTest, ModeSwitching)
{
    std::vector<juce::String> reports;
    TestStepMidiModule m (info, [&reports] (juce::String, juce::String name) { reports.push_back (name); }, ModulatorProgression::NONE);

    // Both kinds of note must be handed over to endingNotes when the mode changes, the active ones
    // first. The held note-on keeps its own channel and number, 5 and 61, so it can still be ended
    // properly.
    m.activeNotes.push_back (ActiveNote());
    m.heldInputNotes.push_back (juce::MidiMessage::noteOn (5, 61, (juce::uint8) 90));

    m.setModuleType (MidiModule::ADDING, false, false);
    EXPECT_EQ (m.addingInstances.size(), 10u);
    EXPECT_EQ (m.progression.style, ModulatorProgression::REGULAR);
    EXPECT_TRUE (m.activeNotes.empty());
    EXPECT_TRUE (m.heldInputNotes.empty());
    // Has to stop the test on a wrong size, since the next lines index the second element.
    ASSERT_EQ (m.endingNotes.size(), 2u);
    EXPECT_EQ (m.endingNotes[1].current.noteNumber, 61);
    EXPECT_EQ (m.endingNotes[1].current.channel, 5);

    // The same mode again keeps the instances and the notes, forces REGULAR, and still reports.
    m.progression.style = ModulatorProgression::MIDI;
    m.activeNotes.push_back (ActiveNote());
    m.setModuleType (MidiModule::ADDING, false, false);
    EXPECT_EQ (m.addingInstances.size(), 10u);
    EXPECT_EQ (m.progression.style, ModulatorProgression::REGULAR);
    EXPECT_EQ (m.activeNotes.size(), 1u);

    // Pause and stop reach the sub-instances.
    m.pause();
    EXPECT_EQ (m.addingInstances[9].module->runState.load(), MidiModule::pausing);
    m.stop();
    EXPECT_EQ (m.addingInstances[0].module->runState.load(), MidiModule::stopping);

    m.setModuleType (MidiModule::GENERATE, false, true);
    EXPECT_TRUE (m.addingInstances.empty());
    EXPECT_EQ (m.lastAddingInstance, 0);

    m.setModifyMode (MidiModule::SEMITONES, false, false);
    m.setModifyMode (MidiModule::SCALE_DEGREES, false, true);
    EXPECT_EQ (m.modifyMode, MidiModule::SCALE_DEGREES);
    // Only calls whose last argument is false report, so the change to GENERATE and the second
    // modify mode are absent here.
    EXPECT_EQ (reports, (std::vector<juce::String> { "sequencer mode", "sequencer mode", "transpose settings" }));
}

TEST_F (MidiModuleTest, MidiDrivenSteps)
{
    module.progression.style = ModulatorProgression::MIDI;
    // Channel 0 makes a voice answer to any channel, while other values must match. A note on
    // channel 2 therefore reaches voices 0, 1, 3 and 5, and one on channel 16 reaches voices 0, 4
    // and 5.
    module.progression.channels = { 0, 2, 3, 2, 16, 0, 1 };
    // A note-on status for channel 2 with its velocity byte missing; it must not trigger a voice.
    const unsigned char truncated[] { 0x91, 60 };

    const struct { const char* name; juce::MidiMessage message; std::array<bool, 7> flags; int advances; } cases[] {
        { "first note plays the first step", juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), { true, true, false, true, false, true, false }, 0 },
        { "channel 2 again advances", juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), { true, true, false, true, false, true, false }, 4 },
        { "channel 16", juce::MidiMessage::noteOn (16, 1, (juce::uint8) 1), { true, false, false, false, true, true, false }, 3 },
        { "velocity 0", juce::MidiMessage::noteOn (2, 60, (juce::uint8) 0), {}, 0 },
        { "note-off", juce::MidiMessage::noteOff (2, 60), {}, 0 },
        { "controller", juce::MidiMessage::controllerEvent (2, 1, 1), {}, 0 },
        { "truncated", juce::MidiMessage (truncated, 2), {}, 0 },
    };

    // The row order matters: the first note finds the sequence at its start, so it sets flags
    // without advancing, and later notes advance each voice they reach.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = module.advanceCalls;
        EXPECT_EQ (module.applyMidiMessage (c.message), c.flags);
        EXPECT_EQ (module.advanceCalls - before, c.advances);
    }
    EXPECT_FALSE (module.atSequenceStart);

    module.progression.style = ModulatorProgression::REGULAR;
    EXPECT_EQ (module.applyMidiMessage (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100)), (std::array<bool, 7> {}));
}

TEST_F (MidiModuleTest, CommonParameterDestinations)
{
    EXPECT_EQ (module.getCommonParameterDestinations (true).size(), 3);
    EXPECT_EQ (module.getCommonParameterDestinations (false).size(), 1);

    // The gate type decides which length index 0 writes: 1 the relative, 2 the seconds (1.0
    // becomes 60), 3 the synced one (1.0 becomes 21). Type 4 changes none of them yet still
    // accepts the index. Index 1 is the velocity, where NaN keeps the old value and 7.0 is limited
    // to 1.0.
    const struct { int gateType; int index; float value; double relative; double seconds; int synced; double velocity; } cases[] {
        { 1, 0, 0.5f, 0.5, 1.0, 9, 0.8 },
        { 2, 0, 1.0f, 1.0, 60.0, 9, 0.8 },
        { 3, 0, 1.0f, 1.0, 1.0, 21, 0.8 },
        { 4, 0, 1.0f, 1.0, 1.0, 9, 0.8 },
        { 1, 1, 0.25f, 1.0, 1.0, 9, 0.25 },
        { 1, 1, std::numeric_limits<float>::quiet_NaN(), 1.0, 1.0, 9, 0.8 },
        { 1, 1, 7.0f, 1.0, 1.0, 9, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        PlaybackInfo context;
        TestStepMidiModule m (context, nullptr);
        m.gateLengthType = c.gateType;
        EXPECT_TRUE (m.applyCommonParameterChange (c.index, c.value));
        EXPECT_DOUBLE_EQ (m.gateRelativeLength, c.relative);
        EXPECT_DOUBLE_EQ (m.gateSecondsLength, c.seconds);
        EXPECT_EQ (m.gateSyncedLength, c.synced);
        EXPECT_DOUBLE_EQ (m.velocity, c.velocity);
    }

    // Index 2 writes the division while the progression is synced and the seconds otherwise, where
    // 0.0 maps to 0.01 so that a step never gets a length of zero.
    module.applyCommonParameterChange (2, 1.0f);
    EXPECT_EQ (module.progression.division, 21);
    module.progression.synced = false;
    module.applyCommonParameterChange (2, 0.0f);
    EXPECT_DOUBLE_EQ (module.progression.seconds, 0.01);
    EXPECT_FALSE (module.applyCommonParameterChange (3, 0.5f));
}

TEST_F (MidiModuleTest, SettingsRecordIsReadFieldByField)
{
    auto block = module.serializeData();
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    bytes[4] = 0x7F;                        // a flag byte other than 0 or 1
    std::memset (bytes + 5, 0xAB, 3);       // garbage in the padding
    module.deserializeAndUpdateSettings (block);
    EXPECT_TRUE (module.holdFirst);

    // Any non-zero flag byte reads as true but is written back as 1, and the padding is written as
    // zeros. Equal settings therefore give equal bytes, which comparisons of whole records rely
    // on.
    const auto written = module.serializeData();
    const auto* out = static_cast<const juce::uint8*> (written.getData());
    EXPECT_EQ (out[4], 1);
    EXPECT_EQ (out[5], 0);
    EXPECT_EQ (out[6], 0);
    EXPECT_EQ (out[7], 0);
}
