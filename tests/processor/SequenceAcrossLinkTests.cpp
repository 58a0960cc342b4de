#include <gtest/gtest.h>

#include "EngineTestHost.h"
#include "PitchShifterRecord.h"
#include "PlayingLoops.h"

#include <cmath>
#include <string>
#include <vector>

// The sequence while the link comes and goes and the peer changes its module: its steps stay on the
// grid it started on, it follows the host's transport whatever happened while no peer was linked,
// and the peer's glide survives a gap in its heartbeats.

namespace
{
using Layout = EngineTestHost::Layout;
constexpr double rate = 48000.0;
constexpr int blockSize = 48; // one millisecond: a step is seen within a block of where it falls

ModulatorProgression timedSteps (int division)
{
    ModulatorProgression progression;
    progression.style = ModulatorProgression::REGULAR;
    progression.synced = true;
    progression.division = division;
    return progression;
}

ModulatorProgression quarterNotes() { return timedSteps (9); }
ModulatorProgression eighthNotes() { return timedSteps (6); }

ModulatorProgression secondsSteps (double seconds)
{
    auto progression = timedSteps (9);
    progression.synced = false;
    progression.seconds = seconds;
    return progression;
}

// A prepared processor at 120 BPM, its host playing, with three playing loopers. The link comes and
// goes through the link's own callbacks; every timed step of the first module is noted with the host
// time (seconds since the first block) of the block it fell in.
struct LinkedHost
{
    LinkedHost()
    {
        prepared = host.prepare (rate, blockSize, Layout::monoToMono);
        host.set (ParameterIds::recordingEnabled, 0.0f);
        host.playHead.tempo = 120.0;
        host.playHead.playing = true;
        PlayingLoops::fillLoopers (p, 3);
    }

    ~LinkedHost() { ipc().connected = false; }

    IpcManager& ipc() { return p.communicationManager.ipcManager; }
    void connect() { ipc().connected = true; ipc().onConnected(); }
    void lose() { ipc().connected = false; ipc().onDisconnected(); }
    void hostPlays (bool playing) { host.playHead.playing = playing; }
    void sendModule (int kind, ModulatorProgression progression, const juce::MemoryBlock& settings = {})
    {
        p.communicationManager.onModulatorUpdate (0, 0, kind, progression, settings);
    }
    void sendPlayback (TandemMessage::PlaybackMessage::PlaybackStatus status) { p.communicationManager.onPlayback (status); }
    void sendSync (int mode)
    {
        p.communicationManager.onPlaybackSync ((TandemMessage::PlaybackSyncMessage::PlaybackSyncType) mode);
    }

    int runState() { return sequencer.firstModule() != nullptr ? sequencer.firstModule()->runState.load() : -1; }

    void runUntil (double seconds)
    {
        const auto end = (juce::int64) std::llround (seconds * rate);
        while (now < end)
        {
            host.run (blockSize, EngineTestHost::silence, blockSize);
            now += blockSize;
            noteSteps();
        }
    }

    void noteSteps()
    {
        const auto* module = sequencer.firstModule();
        if (module == nullptr)
            return;
        if (module != watched || module->stepCount < seen)
        {
            watched = module;
            seen = module->stepCount; // a new module: count from what it brought
            return;
        }
        for (; seen < module->stepCount; ++seen)
            stepTimes.push_back ((double) now / rate);
    }

    std::vector<double> stepsAfter (double seconds) const
    {
        std::vector<double> after;
        for (const auto t : stepTimes)
            if (t > seconds + 0.5 / rate)
                after.push_back (t);
        return after;
    }

    EngineTestHost host;
    CairnV1AudioProcessor& p = *host.processor;
    PitchSequencerManager& sequencer = p.tandemManager.pitchSequencer;
    bool prepared = false;
    juce::int64 now = 0;
    const MidiModule* watched = nullptr;
    juce::uint64 seen = 0;
    std::vector<double> stepTimes;
};

std::string listOf (const std::vector<double>& times)
{
    std::string text;
    for (const auto t : times)
        text += juce::String (t, 4).toStdString() + " ";
    return text;
}

// Each expected step falls in the block that ends at or within one block after it.
void expectStepsAt (const std::vector<double>& seen, const std::vector<double>& expected)
{
    SCOPED_TRACE ("steps seen at " + listOf (seen));
    ASSERT_EQ (seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_GE (seen[i], expected[i] - 0.5 / rate) << i;
        EXPECT_LE (seen[i], expected[i] + blockSize / rate) << i;
    }
}
} // namespace

// A step sequencer on quarter notes (every 0.5 s from the sequence's start) is replaced mid-step by
// another kind: the new module keeps the sequence's clock and steps on multiples of its own step
// length on it, as the same kind given a new progression does.
TEST (SequenceAcrossLink, AReplacedModuleStaysOnTheSequencesGrid)
{
    struct Row
    {
        const char* name;
        int kind;                        // the replacing kind
        ModulatorProgression progression;
        int syncMode;
        bool hostStopsAtChange;          // the host stops at 3.1 s, the module is replaced at 3.3 s and
                                         // the host starts again at 4.0 s
        std::vector<double> expected;    // steps after 3.1 s, up to 5.2 s
    };
    const Row rows[] = {
        { "another kind, the same step", PitchSequencerManager::TuringMachine, quarterNotes(), 1, false, { 3.5, 4.0, 4.5, 5.0 } },
        { "another kind, eighth notes", PitchSequencerManager::TuringMachine, eighthNotes(), 1, false,
          { 3.25, 3.5, 3.75, 4.0, 4.25, 4.5, 4.75, 5.0 } },
        { "another kind, 0.3 s steps", PitchSequencerManager::Brownian, secondsSteps (0.3), 1, false, { 3.3, 3.6, 3.9, 4.2, 4.5, 4.8, 5.1 } },
        // Paused at a clock of 3.1 s: 0.4 s to its next step after the restart.
        { "replaced while paused, then restarted", PitchSequencerManager::TuringMachine, quarterNotes(), 1, true, { 4.4, 4.9 } },
        // Guard rows.
        { "the same kind again", PitchSequencerManager::StepSequencer, quarterNotes(), 1, false, { 3.5, 4.0, 4.5, 5.0 } },
        { "replaced while stopped", PitchSequencerManager::TuringMachine, quarterNotes(), 2, true, { 4.5, 5.0 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        LinkedHost f;
        ASSERT_TRUE (f.prepared);
        f.connect();
        f.sendSync (row.syncMode);
        f.sendModule (PitchSequencerManager::StepSequencer, quarterNotes());
        f.runUntil (3.1);
        expectStepsAt (f.stepTimes, { 0.5, 1.0, 1.5, 2.0, 2.5, 3.0 });

        if (row.hostStopsAtChange)
        {
            f.hostPlays (false);
            f.runUntil (3.3);
        }
        f.sendModule (row.kind, row.progression);
        if (row.hostStopsAtChange)
        {
            f.runUntil (4.0);
            f.hostPlays (true);
        }
        f.runUntil (5.2);

        EXPECT_EQ (f.sequencer.modules.front().type, row.kind);
        expectStepsAt (f.stepsAfter (3.1), row.expected);
    }
}

// In sync modes 1 and 2 the sequence follows the host's transport at the first linked block, whatever
// the host did while no peer was linked; a Playback message from the peer after it connected wins.
TEST (SequenceAcrossLink, TheSequenceTakesTheHostsTransportWhenTheLinkComes)
{
    enum Script
    {
        stopWhileUnlinked,      // linked and playing; lost at 2 s, the host stops at 3 s, back at 4 s
        startWhileUnlinked,     // the host plays from 0 s; the peer links and sends a module at 1 s
        peerStopsBeforeABlock,  // as above, then the peer's Playback stop before the first linked block
        peerStopsAfterABlock,   // as above, the Playback stop after the first linked block
        lostAndBack,            // guard: linked and playing, lost at 2 s and back at 3.3 s, no transport change
    };
    struct Row
    {
        const char* name;
        Script script;
        int syncMode;
        int runState;              // of the module at the end
        int stepsAfterLink;        // steps between the link's return and 6 s; -1: the run state only
    };
    const Row rows[] = {
        { "stop while unlinked, sync 1", stopWhileUnlinked, 1, MidiModule::pausing, 0 },
        { "stop while unlinked, sync 2", stopWhileUnlinked, 2, MidiModule::stopping, 0 },
        { "start while unlinked, sync 1", startWhileUnlinked, 1, MidiModule::running, 10 },
        { "start while unlinked, sync 2", startWhileUnlinked, 2, MidiModule::running, 10 },
        { "the peer stops the sequence before the first linked block, sync 1", peerStopsBeforeABlock, 1, MidiModule::stopping, 0 },
        { "the peer stops the sequence before the first linked block, sync 2", peerStopsBeforeABlock, 2, MidiModule::stopping, 0 },
        { "the peer stops the sequence after the first linked block, sync 1", peerStopsAfterABlock, 1, MidiModule::stopping, 0 },
        { "the peer stops the sequence after the first linked block, sync 2", peerStopsAfterABlock, 2, MidiModule::stopping, 0 },
        // Guard rows.
        { "lost and back, no transport change, sync 1", lostAndBack, 1, MidiModule::running, -1 },
        { "lost and back, no transport change, sync 2", lostAndBack, 2, MidiModule::running, -1 },
        { "stop while unlinked, sync 0", stopWhileUnlinked, 0, MidiModule::running, -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        LinkedHost f;
        ASSERT_TRUE (f.prepared);
        auto linkAt = 1.0;

        switch (row.script)
        {
            case stopWhileUnlinked:
            case lostAndBack:
                f.connect();
                f.sendSync (row.syncMode);
                f.sendModule (PitchSequencerManager::StepSequencer, quarterNotes());
                if (row.syncMode == 0)
                    f.sendPlayback (TandemMessage::PlaybackMessage::play); // the host's start does not
                f.runUntil (2.0);
                ASSERT_EQ (f.runState(), MidiModule::running);
                f.lose();
                f.runUntil (3.0);
                f.hostPlays (row.script == lostAndBack);
                linkAt = row.script == lostAndBack ? 3.3 : 4.0;
                f.runUntil (linkAt);
                f.connect();
                break;

            case startWhileUnlinked:
            case peerStopsBeforeABlock:
            case peerStopsAfterABlock:
                f.runUntil (1.0);
                f.connect();
                f.sendSync (row.syncMode);
                f.sendModule (PitchSequencerManager::StepSequencer, quarterNotes());
                if (row.script == peerStopsBeforeABlock)
                    f.sendPlayback (TandemMessage::PlaybackMessage::stop);
                if (row.script == peerStopsAfterABlock)
                {
                    f.runUntil (1.0 + blockSize / rate);
                    f.sendPlayback (TandemMessage::PlaybackMessage::stop);
                }
                break;
        }

        f.runUntil (6.0);
        EXPECT_EQ (f.runState(), row.runState);
        const auto steps = f.stepsAfter (linkAt);
        if (row.stepsAfterLink >= 0)
            EXPECT_EQ ((int) steps.size(), row.stepsAfterLink) << listOf (steps);
    }
}

// The glide time the peer set applies again from the first linked block after a gap in its
// heartbeats: a later pitch change ramps over it rather than jumping.
TEST (SequenceAcrossLink, TheGlideTimeOutlastsALostLink)
{
    for (const auto lostOnce : { true, false })
    {
        SCOPED_TRACE (lostOnce ? "lost at 1 s, back at 2 s" : "guard: never lost");
        LinkedHost f;
        ASSERT_TRUE (f.prepared);
        f.connect();
        f.p.communicationManager.onGlideTime (0.25);
        f.sendModule (PitchSequencerManager::PitchShifter, {}, shifterPitches (7));
        f.runUntil (1.0);
        if (lostOnce)
        {
            f.lose();
            f.runUntil (2.0);
            f.connect();
        }
        f.runUntil (2.5);

        auto& smoother = f.p.loopers[0]->playbackRate;
        const auto before = smoother.getCurrentValue();
        f.sendModule (PitchSequencerManager::PitchShifter, {}, shifterPitches (12));

        // From the change until the rate reaches its new target (the next block sets the target).
        auto samples = 0;
        do
        {
            f.runUntil ((double) (f.now + blockSize) / rate);
            samples += blockSize;
        } while (samples < (int) rate && smoother.getCurrentValue() != smoother.getTargetValue());

        EXPECT_GT (smoother.getTargetValue(), before * 1.3);
        EXPECT_NEAR (samples, 0.25 * rate, blockSize);
    }
}

// While the link is down and the sequence plays, its clock counts the host's samples, so after the
// return every step falls on the grid it had from the host's start.
TEST (SequenceAcrossLink, StepsStayOnTheGridAcrossAGap)
{
    struct Row { const char* name; double back; std::vector<double> expected; };
    const Row rows[] = {
        { "lost for 1.3 s", 3.3, { 3.5, 4.0, 4.5, 5.0 } },
        { "guard: lost for a whole number of steps", 3.0, { 3.5, 4.0, 4.5, 5.0 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        LinkedHost f;
        ASSERT_TRUE (f.prepared);
        f.connect();
        f.sendModule (PitchSequencerManager::StepSequencer, quarterNotes());
        f.runUntil (2.0);
        f.lose();
        f.runUntil (row.back);
        f.connect();
        f.runUntil (5.2);
        expectStepsAt (f.stepsAfter (row.back), row.expected);
    }
}
