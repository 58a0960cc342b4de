#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"
#include "../sequencer/TestStepMidiModule.h"

namespace
{
using Layout = EngineTestHost::Layout;
using PlayingLoops::stateOf;

float loud (juce::int64 t, int) { return 0.5f * (float) std::sin (6.283185307179586 * 330.0 * (double) t / 48000.0); }

// Three playing loopers, a short fade in seconds, the host playing and seen playing by one block.
struct TransportFixture
{
    explicit TransportFixture (int transportChoice)
    {
        prepared = host.prepare (48000.0, 256, Layout::monoToMono);
        host.set (ParameterIds::transportControl, (float) transportChoice);
        host.set (ParameterIds::fadeTimeMode, 1.0f);      // seconds
        host.set (ParameterIds::fadeTimeSeconds, 0.05f);  // 2400 samples
        host.set (ParameterIds::recordingEnabled, 0.0f);
        host.playHead.playing = true;
        host.run (256, EngineTestHost::silence, 256);
        PlayingLoops::fillLoopers (p, 3);
    }

    void run (int numSamples) { host.run (numSamples, EngineTestHost::silence, 256); }

    EngineTestHost host;
    CairnV1AudioProcessor& p = *host.processor;
    bool prepared = false;
};

enum Choice { noControl = 0, pauseChoice = 1, restartChoice = 2, stopChoice = 3 };
} // namespace

// What each transport choice does to playing loopers when the host stops and starts again.
TEST (TransportControl, HostStopAndStartByChoice)
{
    struct Case
    {
        const char* name;
        Choice choice;
        int stateAfterStop;      // one block after the stop
        int stateWhenSettled;    // after the fade
        bool paused;
        int stateAfterStart;     // one block after the start
        double resumeFrom;       // read position the resumed looper starts at (< 0: not resumed)
    };
    const Case cases[] = {
        { "no transport control", noControl, LooperState::playing, LooperState::playing, false, LooperState::playing, -1.0 },
        { "pause", pauseChoice, LooperState::pausing, LooperState::paused, true, LooperState::playing, 512.0 },
        { "restart", restartChoice, LooperState::pausing, LooperState::paused, true, LooperState::playing, 0.0 },
        { "stop", stopChoice, LooperState::fadingOut, LooperState::empty, true, LooperState::empty, -1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TransportFixture f (c.choice);
        ASSERT_TRUE (f.prepared);
        f.run (512);

        f.host.playHead.playing = false;
        f.run (256);
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_EQ (stateOf (f.p, slot), c.stateAfterStop) << "slot " << slot;
        EXPECT_EQ (f.p.isPaused.load(), c.paused);
        if (c.choice == pauseChoice || c.choice == restartChoice)
            EXPECT_EQ (f.p.loopers[0]->resumePosition, c.choice == pauseChoice ? 512.0 : 0.0);

        f.run (4800);
        EXPECT_EQ (stateOf (f.p, 0), c.stateWhenSettled);

        f.host.playHead.playing = true;
        f.run (256);
        EXPECT_EQ (stateOf (f.p, 0), c.stateAfterStart);
        EXPECT_FALSE (f.p.isPaused.load());
        if (c.resumeFrom >= 0.0)
        {
            // Resumed at the stored position and counted 256 samples from there, with a fresh hold.
            EXPECT_NEAR (f.p.loopers[0]->readPosition, c.resumeFrom + 256.0, 1.0e-6);
            EXPECT_EQ (f.p.loopers[0]->samplesPlayed, 256u);
        }
    }
}

// Under "Stop", a host start drops what a pause under another choice left: pausing loopers fade out,
// paused ones are emptied at once.
TEST (TransportControl, StartUnderStopDropsPausedAndPausingLoopers)
{
    TransportFixture f (pauseChoice);
    ASSERT_TRUE (f.prepared);
    f.host.playHead.playing = false;
    f.run (256);
    f.run (4800);
    ASSERT_EQ (stateOf (f.p, 0), LooperState::paused);

    // A fourth looper that is still pausing when the host starts.
    PlayingLoops::load (*f.p.loopers[3], 48000, 480, LooperState::pausing);
    f.p.loopers[3]->fadeLength = 48000;

    f.host.set (ParameterIds::transportControl, (float) stopChoice);
    f.host.playHead.playing = true;
    f.run (256);
    EXPECT_EQ (stateOf (f.p, 0), LooperState::empty);
    EXPECT_EQ (stateOf (f.p, 3), LooperState::fadingOut);
    EXPECT_FALSE (f.p.isPaused.load());
}

TEST (TransportControl, PauseTouchesOnlyLoopersInUseAndResumeTreatsAll)
{
    TransportFixture f (pauseChoice);
    ASSERT_TRUE (f.prepared);
    f.host.set (ParameterIds::looperBufferNumber, 2.0f);
    // The count reduction fades slot 2 out; put it back to playing as a looper beyond the count.
    f.run (256);
    PlayingLoops::load (*f.p.loopers[2], 48000, 480);

    f.host.playHead.playing = false;
    f.run (256);
    EXPECT_EQ (stateOf (f.p, 0), LooperState::pausing);
    EXPECT_EQ (stateOf (f.p, 1), LooperState::pausing);
    EXPECT_EQ (stateOf (f.p, 2), LooperState::playing);

    // A looper beyond the count that was paused some other way is resumed too.
    PlayingLoops::load (*f.p.loopers[4], 48000, 480, LooperState::paused);
    f.run (4800);
    f.host.playHead.playing = true;
    f.run (256);
    EXPECT_EQ (stateOf (f.p, 0), LooperState::playing);
    EXPECT_EQ (stateOf (f.p, 4), LooperState::playing);
}

// A stop while already paused by the button does nothing; the next host start resumes.
TEST (TransportControl, StopWhilePausedByButtonThenStartResumes)
{
    TransportFixture f (restartChoice);
    ASSERT_TRUE (f.prepared);
    f.run (512);
    f.p.pauseRequested = true;
    f.run (256);
    ASSERT_TRUE (f.p.isPaused.load());
    EXPECT_EQ (f.p.loopers[0]->resumePosition, 0.0); // "Restart" also decides the button's resume position

    f.host.playHead.playing = false;
    f.run (4800);
    EXPECT_TRUE (f.p.isPaused.load());
    EXPECT_EQ (stateOf (f.p, 0), LooperState::paused);

    f.host.playHead.playing = true;
    f.run (256);
    EXPECT_FALSE (f.p.isPaused.load());
    EXPECT_EQ (stateOf (f.p, 0), LooperState::playing);
}

// The buttons under "No transport control": loopers keep their place; under "Stop" the play button
// brings back only what is pausing or paused.
TEST (PauseAndResume, ButtonsKeepPositionAndBlockRecordingFor2500Milliseconds)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 256, Layout::monoToMono));
    auto& p = *host.processor;
    host.set (ParameterIds::transportControl, (float) noControl);
    host.set (ParameterIds::looperBufferLengthSeconds, 0.5f);
    host.run (256, EngineTestHost::silence, 256);
    PlayingLoops::fillLoopers (p, 2);

    // A recording under way when the pause comes is abandoned.
    host.run (512, loud, 256);
    ASSERT_TRUE (p.isRecording.load());
    const auto positionBefore = p.loopers[0]->readPosition;
    p.pauseRequested = true;
    host.run (256, loud, 256);
    EXPECT_TRUE (p.isPaused.load());
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_FALSE (p.pauseRequested.load());
    EXPECT_EQ (stateOf (p, 0), LooperState::pausing);
    EXPECT_EQ (p.loopers[0]->resumePosition, positionBefore);
    EXPECT_EQ (p.recordingLockout.load(), 120000 - 256); // counted down in the pausing block

    // Loud input starts nothing until 2.5 s have passed, then records while still paused.
    host.run (119000, loud, 256);
    EXPECT_FALSE (p.isRecording.load());
    host.run (1024, loud, 256);
    EXPECT_TRUE (p.isRecording.load());
    EXPECT_TRUE (p.isPaused.load());
}

TEST (PauseAndResume, ResumeLiftsTheLockoutAtOnce)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 256, Layout::monoToMono));
    auto& p = *host.processor;
    host.set (ParameterIds::transportControl, (float) noControl);
    host.run (256, EngineTestHost::silence, 256);
    PlayingLoops::fillLoopers (p, 1);

    p.pauseRequested = true;
    host.run (256, EngineTestHost::silence, 256);
    host.run (24000, EngineTestHost::silence, 256);
    ASSERT_EQ (stateOf (p, 0), LooperState::pausing); // a fade of the whole phrase is still under way
    ASSERT_GT (p.recordingLockout.load(), 0);

    p.resumeRequested = true;
    host.run (256, loud, 256);
    EXPECT_FALSE (p.isPaused.load());
    EXPECT_EQ (p.recordingLockout.load(), 0);
    EXPECT_TRUE (p.isRecording.load()); // the trigger follows the resume in the same block
    EXPECT_EQ (stateOf (p, 0), LooperState::playing);
}

// Both requests in one block while running: the pause runs and clears both, nothing resumes.
TEST (PauseAndResume, PauseAndResumeInOneBlockPauses)
{
    TransportFixture f (noControl);
    ASSERT_TRUE (f.prepared);
    f.p.pauseRequested = true;
    f.p.resumeRequested = true;
    f.run (256);
    EXPECT_TRUE (f.p.isPaused.load());
    EXPECT_FALSE (f.p.resumeRequested.load());
    EXPECT_EQ (stateOf (f.p, 0), LooperState::pausing);
}

// A phrase fading in when the pause comes fades out within 0.1 s, from where its fade-in had got.
TEST (PauseAndResume, PhraseFadingInFadesOutFromWhereItWas)
{
    TransportFixture f (pauseChoice);
    ASSERT_TRUE (f.prepared);
    auto& recording = *f.p.recordingBuffer;
    PlayingLoops::load (recording, 48000, 480, LooperState::fadingIn);
    recording.fadeLength = 4000;
    recording.samplesPlayed = 1000;
    f.p.targetLooperIndex = 0;

    f.p.pauseRequested = true;
    f.run (1);
    EXPECT_EQ (recording.state, LooperState::fadingOut);
    EXPECT_EQ (recording.fadeLength, 4800);
    EXPECT_EQ (recording.fadePosition, 3600 + 1);
}

//==============================================================================
// With a peer linked and the sync mode not 0, host start and stop play, pause or stop the sequence,
// whatever the transport choice.
TEST (TransportSequencer, HostStartAndStopDriveTheSequenceWhileLinked)
{
    struct Case { const char* name; int syncMode; bool linked; int runStateAfterStop; bool playingAfterStart; };
    const Case cases[] = {
        { "sync mode 1 pauses", 1, true, MidiModule::pausing, true },
        { "sync mode 2 stops", 2, true, MidiModule::stopping, true },
        { "sync mode 0 ignores the host", 0, true, MidiModule::running, true },
        { "not linked", 1, false, MidiModule::running, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TransportFixture f (noControl);
        ASSERT_TRUE (f.prepared);
        auto& sequencer = f.p.tandemManager.pitchSequencer;
        {
            const std::lock_guard<std::recursive_mutex> lock (f.p.engineLinkLock);
            sequencer.modules.push_back ({ PitchSequencerManager::StepSequencer,
                                           std::make_unique<TestStepMidiModule> (sequencer.playbackInfo, nullptr), 1 });
            sequencer.setMaximumBlockSize (256);
        }
        auto& module = *sequencer.firstModule();
        sequencer.playSequence (false);
        sequencer.playbackSyncing = c.syncMode;
        f.p.communicationManager.ipcManager.connected = c.linked;

        f.host.playHead.playing = false;
        f.run (256);
        EXPECT_EQ (module.runState.load(), c.runStateAfterStop);
        EXPECT_EQ (stateOf (f.p, 0), LooperState::playing); // "No transport control" leaves the loopers alone

        f.host.playHead.playing = true;
        f.run (256);
        EXPECT_EQ (module.runState.load(), MidiModule::running);
        EXPECT_EQ (sequencer.sequencePlaying.load(), c.playingAfterStart);

        f.p.communicationManager.ipcManager.connected = false;
    }
}
