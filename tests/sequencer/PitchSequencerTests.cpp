#include <gtest/gtest.h>

#include "TestStepMidiModule.h"
#include "sequencer/TandemCommon.h"
#include "sequencer/TandemManager.h"

#include <cmath>
#include <limits>

namespace
{
class PitchSequencerTest : public ::testing::Test
{
protected:
    PitchSequencerTest()
    {
        PitchSequencerManager::ModuleEntry entry;
        entry.type = PitchSequencerManager::StepSequencer;
        entry.module = std::make_unique<TestStepMidiModule> (sequencer.playbackInfo, nullptr);
        module = static_cast<TestStepMidiModule*> (entry.module.get());
        sequencer.modules.push_back (std::move (entry));
    }

    juce::MidiMessage at (juce::MidiMessage message, double time)
    {
        message.setTimeStamp (time);
        return message;
    }

    std::vector<double> pendingTimes()
    {
        std::vector<double> times;
        for (const auto& m : sequencer.pendingMidi)
            times.push_back (m.getTimeStamp());
        return times;
    }

    juce::AudioProcessorValueTreeState::ParameterLayout noParameters() { return {}; }

    juce::AudioProcessorGraph host;
    juce::AudioProcessorValueTreeState state { host, nullptr, "test", noParameters() };
    TandemManager tandem { state };
    PitchSequencerManager& sequencer = tandem.pitchSequencer;
    TestStepMidiModule* module = nullptr;
};
} // namespace

TEST_F (PitchSequencerTest, PitchOnlyForVoicesOfTheFirstModule)
{
    module->steps[0] = 13.4;
    sequencer.playbackInfo.quantizedPitches = { 0, 4, 7 };
    EXPECT_EQ (sequencer.getPitch (2), 12);
    for (const int voice : { -1, 7, std::numeric_limits<int>::min() })
        EXPECT_EQ (sequencer.getPitch (voice), 0);

    sequencer.modules.clear();
    EXPECT_EQ (sequencer.getPitch (0), 0);
}

TEST_F (PitchSequencerTest, PlayPauseAndStop)
{
    sequencer.playSequence (false);
    sequencer.playSequence (false);
    EXPECT_TRUE (sequencer.sequencePlaying.load());
    EXPECT_EQ (module->runState.load(), MidiModule::running);

    module->progression.synced = false;
    module->progression.seconds = 0.01;
    tandem.increment (1000); // two steps at 48000 samples per second
    const auto positions = module->positions;
    EXPECT_EQ (positions[0], 2);

    // Pause and play resume from the same step; stop rewinds.
    sequencer.pauseSequence();
    EXPECT_FALSE (sequencer.sequencePlaying.load());
    EXPECT_EQ (module->runState.load(), MidiModule::pausing);
    tandem.increment (1000);
    sequencer.playSequence (false);
    EXPECT_EQ (module->positions, positions);

    sequencer.sequencePosition = 12345;
    sequencer.pendingMidi.push_back (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1));
    module->stepStartPending = false;
    tandem.stopSequence();
    EXPECT_FALSE (sequencer.sequencePlaying.load());
    EXPECT_EQ (sequencer.sequencePosition, 0);
    EXPECT_TRUE (sequencer.pendingMidi.empty());
    EXPECT_EQ (module->runState.load(), MidiModule::stopping);
    EXPECT_TRUE (module->atSequenceStart);
    EXPECT_TRUE (module->stepStartPending);
    EXPECT_EQ (module->elapsedSamples, 0.0);
    EXPECT_EQ (module->stepCount, 0u);
    EXPECT_EQ (module->positions[0], 0);
}

TEST_F (PitchSequencerTest, MidiStyleDeliversTheDueNoteOns)
{
    module->progression.style = ModulatorProgression::MIDI;
    module->atSequenceStart = false;
    sequencer.pendingMidi = { at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10),
                              at (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 90), 20),
                              at (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 30),
                              at (juce::MidiMessage::noteOff (1, 60), 40) };

    tandem.increment (32);
    EXPECT_EQ (module->advanceCalls, 3 * 7);
    EXPECT_EQ (pendingTimes(), (std::vector<double> { 8.0 }));

    tandem.increment (32);
    EXPECT_EQ (module->advanceCalls, 3 * 7);
    EXPECT_TRUE (sequencer.pendingMidi.empty());

    // An event exactly at the segment's end belongs to the next one.
    sequencer.pendingMidi = { at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 64),
                              at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 70) };
    tandem.increment (64);
    EXPECT_EQ (pendingTimes(), (std::vector<double> { 0.0, 6.0 }));
    tandem.increment (0);
    EXPECT_EQ (pendingTimes(), (std::vector<double> { 0.0, 6.0 }));
    tandem.increment (10);
    EXPECT_EQ (module->advanceCalls, 4 * 7); // the velocity-0 note-on is dropped without a step
    EXPECT_TRUE (sequencer.pendingMidi.empty());

    // A time that is not a number is due at once rather than kept forever.
    sequencer.pendingMidi = { at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), std::nan ("")) };
    tandem.increment (1);
    EXPECT_TRUE (sequencer.pendingMidi.empty());
    EXPECT_EQ (module->advanceCalls, 5 * 7);
}

TEST_F (PitchSequencerTest, OtherStylesLeaveQueuedMidiAlone)
{
    sequencer.pendingMidi = { at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0) };
    for (const auto style : { ModulatorProgression::REGULAR, ModulatorProgression::NONE, ModulatorProgression::PER_PASS })
    {
        module->progression.style = style;
        tandem.increment (512);
        EXPECT_EQ (sequencer.pendingMidi.size(), 1u);
    }
    EXPECT_EQ (module->advanceCalls, 0);
}

TEST_F (PitchSequencerTest, MaximumBlockSizeReachesEveryModule)
{
    sequencer.setMaximumBlockSize (8192);
    EXPECT_GE (module->upcomingEvents.capacity(), 8193u);
    EXPECT_EQ (sequencer.playbackInfo.blockSize.load(), 8192);

    TestStepMidiModule later (sequencer.playbackInfo, nullptr);
    EXPECT_GE (later.upcomingEvents.capacity(), 8193u);
}

// Carried over to a new sample rate, the module's clock keeps its place in time and the number of
// steps it has taken, so the next step comes when it would have. Rounding would otherwise move a
// clock that sits next to a step boundary across it: a step lost, or taken twice.
TEST_F (PitchSequencerTest, RateChangeKeepsTheClockInItsStep)
{
    // A row with a step number puts the clock at the first sample of that step. In the last rows
    // n steps of the new length, divided by that length, truncate below n: the clock is held in its
    // step only by moving it up.
    const struct
    {
        const char* name;
        double tempo;
        bool synced;
        double elapsed, from, to;
        int division = ModulatorProgression::defaultDivision;
        int atStep = -1;
    } cases[] {
        { "97 BPM quarter notes, next to a boundary, 48 to 96 kHz", 97.0, true, 14400000.0, 48000.0, 96000.0 },
        { "97 BPM quarter notes, a step that scaling would skip, 48 to 44.1 kHz", 97.0, true, 14400000.0, 48000.0, 44100.0 },
        { "77 BPM quarter notes, a step that scaling would repeat, 48 to 44.1 kHz", 77.0, true, 20160000.0, 48000.0, 44100.0 },
        { "120 BPM quarter notes, mid-step, 48 to 24 kHz", 120.0, true, 156000.0, 48000.0, 24000.0 },
        { "half-second steps, 44.1 to 96 kHz", 120.0, false, 100000.0, 44100.0, 96000.0 },
        { "41 BPM thirds of a bar, step 13, 48 to 44.1 kHz", 41.0, true, 0.0, 48000.0, 44100.0, 11, 13 },
        { "41 BPM thirds of a bar, step 26, 96 to 44.1 kHz", 41.0, true, 0.0, 96000.0, 44100.0, 11, 26 },
        { "77 BPM sixths of a bar, step 15, 96 to 44.1 kHz", 77.0, true, 0.0, 96000.0, 44100.0, 8, 15 },
        { "174 BPM twelfths of a bar, step 31, 48 to 44.1 kHz", 174.0, true, 0.0, 48000.0, 44100.0, 5, 31 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sequencer.playbackInfo.sampleRate = c.from;
        sequencer.playbackInfo.tempo = c.tempo;
        module->progression.synced = c.synced;
        module->progression.seconds = 0.5;
        module->progression.division = c.division;
        module->runState = MidiModule::running;
        const auto stageBefore = module->getStageDuration();
        auto start = c.elapsed;
        if (c.atStep >= 0)
        {
            start = c.atStep * stageBefore;
            while (std::trunc (start / stageBefore) < c.atStep)
                start = std::nextafter (start, std::numeric_limits<double>::infinity());
            const auto stageAfter = TandemCommon::getRegularDuration (module->progression, c.tempo, c.to);
            ASSERT_LT (std::trunc (c.atStep * stageAfter / stageAfter), c.atStep); // the row needs the move up
        }
        module->elapsedSamples = start;
        const auto stepsBefore = std::trunc (start / stageBefore);
        const auto secondsToNextStep = ((stepsBefore + 1.0) * stageBefore - start) / c.from;

        sequencer.setSampleRate (c.to);
        EXPECT_EQ (sequencer.playbackInfo.sampleRate.load(), c.to);
        const auto stage = module->getStageDuration();
        const auto elapsed = module->elapsedSamples;
        EXPECT_NEAR (elapsed, start * c.to / c.from, 1.0e-9 * elapsed);
        if (c.atStep >= 0)
            EXPECT_EQ (stepsBefore, c.atStep);
        EXPECT_EQ (std::trunc (elapsed / stage), stepsBefore);

        // The next step, one sample before it and at it.
        const auto toNextStep = (int) std::ceil ((stepsBefore + 1.0) * stage - elapsed);
        EXPECT_NEAR ((double) toNextStep / c.to, secondsToNextStep, 1.0 / c.to + 1.0e-9);
        module->advanceCalls = 0;
        if (toNextStep > 1)
            module->increment (toNextStep - 1, false);
        EXPECT_EQ (module->advanceCalls, 0);
        module->increment (1, false);
        EXPECT_EQ (module->advanceCalls, 7);
    }

    // A sub-instance's clock is carried over with its module's.
    module->setModuleType (MidiModule::ADDING, false, true);
    ASSERT_FALSE (module->addingInstances.empty());
    auto& sub = *module->addingInstances.front().module;
    sub.elapsedSamples = 30000.0;
    sequencer.setSampleRate (sequencer.playbackInfo.sampleRate.load() * 2.0);
    EXPECT_DOUBLE_EQ (sub.elapsedSamples, 60000.0);
}
