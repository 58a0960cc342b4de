#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "EngineTestHost.h"
#include "PitchShifterRecord.h"
#include "PlayingLoops.h"

// A synced phrase lasts its note value at the pitch of the slot it goes to. However that pitch
// changes (the Pitch knob, the link's loss, the looper count, a sequencer step), and however fast the
// host's tempo moves, the recording record already has room for the next phrase: the phrase starts in
// its onset's block, never dropped and started late once a larger buffer arrives.

namespace
{
using Layout = EngineTestHost::Layout;

constexpr int blockSize = 512;

float loud (juce::int64 t, int) { return 0.5f * (float) std::sin (6.283185307179586 * 220.0 * (double) t / 48000.0); }

struct SizingRig
{
    SizingRig()
    {
        prepared = host.prepare (48000.0, blockSize, Layout::monoToMono);
        host.set (ParameterIds::tempoSynced, 1.0f);
        host.set (ParameterIds::looperBufferLengthSynced, 14.0f); // a whole bar
        host.playHead.tempo = 80.0;                                 // 3 s at the pitch of the phrase, 6 s an octave up
    }

    ~SizingRig() { link (false); }

    void link (bool linked) { p.communicationManager.ipcManager.connected = linked; }
    void shifter (std::initializer_list<int> pitches)
    {
        p.tandemManager.pitchSequencer.applyModuleUpdate (PitchSequencerManager::PitchShifter, shifterPitches (pitches), {});
    }

    // Silent blocks, in real time for the resizing thread, until it has nothing left to do.
    bool settle()
    {
        for (int i = 0; i < 20; ++i)
            block (EngineTestHost::silence);
        for (int i = 0; i < 4000; ++i)
        {
            if (! p.resizingThread->isJobPending() && ! p.bufferHandOver.hasWaiting())
                return true;
            block (EngineTestHost::silence);
        }
        return false;
    }

    void block (const EngineTestHost::Signal& signal)
    {
        host.run (blockSize, signal, blockSize);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EngineTestHost host;
    CairnV1AudioProcessor& p = *host.processor;
    bool prepared = false;
};
} // namespace

TEST (PitchSizing, APhraseStartsInItsOnsetsBlockAfterAnyChangeOfItsPitch)
{
    struct Row
    {
        const char* name;
        std::function<void (SizingRig&)> before; // before the first block
        std::function<void (SizingRig&)> change; // after the engine has settled
    };

    const Row rows[] {
        { "Pitch 0 to +12 while synced, unlinked", {},
          [] (SizingRig& r) { r.host.set (ParameterIds::semitonePlayback, 12.0f); } },

        { "link lost with every voice at -12",
          [] (SizingRig& r)
          {
              r.host.playHead.tempo = 60.0; // 2 s linked, 4 s unlinked
              r.shifter ({ -12, -12, -12, -12, -12 });
              r.link (true);
          },
          [] (SizingRig& r) { r.link (false); } },

        { "count 3 to 5 while linked, +12 voices above slot 2",
          [] (SizingRig& r)
          {
              r.host.set (ParameterIds::looperBufferNumber, 3.0f);
              r.shifter ({ 0, 0, 0, 12, 12 });
              r.link (true);
          },
          [] (SizingRig& r)
          {
              PlayingLoops::fillLoopers (r.p, 3);
              r.host.set (ParameterIds::looperBufferNumber, 5.0f);
          } },

        { "a step from 0 to +12 after the previous phrase's exchange on a 0 step",
          [] (SizingRig& r)
          {
              r.host.playHead.tempo = 60.0; // 4 s at 0, 8 s at +12
              r.host.set (ParameterIds::looperBufferNumber, 1.0f);
              r.shifter ({ 0, 0, 0, 0, 0 });
              r.link (true);
          },
          [] (SizingRig& r)
          {
              // The previous phrase fades in and takes the slot; the record takes the slot's old buffer.
              PlayingLoops::load (*r.p.recordingBuffer, 4800, 480, LooperState::empty);
              r.p.targetLooperIndex = 0;
              r.p.stopRecording();
              for (int i = 0; i < 100 && r.p.loopers[0]->state != LooperState::playing; ++i)
                  r.block (EngineTestHost::silence);
              ASSERT_EQ (r.p.loopers[0]->state, LooperState::playing);
              ASSERT_TRUE (r.settle());
              r.shifter ({ 12, 12, 12, 12, 12 });
          } },

        { "host tempo 120, 45 for one block, then 30, an octave up",
          [] (SizingRig& r)
          {
              // A whole bar an octave up at 30 BPM (16 s) is longer than the room asked for at 45.
              r.host.playHead.tempo = 120.0;
              r.host.set (ParameterIds::semitonePlayback, 12.0f);
          },
          [] (SizingRig& r)
          {
              r.host.playHead.tempo = 45.0;
              r.host.run (blockSize, EngineTestHost::silence, blockSize);
              r.host.playHead.tempo = 30.0;
              r.host.run (blockSize, EngineTestHost::silence, blockSize);
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        SizingRig r;
        ASSERT_TRUE (r.prepared);
        if (row.before)
            row.before (r);
        ASSERT_TRUE (r.settle());

        row.change (r);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE (r.settle());

        r.block (loud);
        EXPECT_TRUE (r.p.isRecording.load()) << "capacity " << r.p.recordingBuffer->capacity() << ", phrase "
                                             << r.p.recordingBuffer->length;
    }
}
