#include <gtest/gtest.h>

#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"
#include "../sequencer/TestStepMidiModule.h"
#include "support/AllocationGuard.h"

namespace
{
using Layout = EngineTestHost::Layout;

// Notes the clock position at every step, so a test sees where in the block the steps fell.
class ClockLoggingModule : public TestStepMidiModule
{
public:
    using TestStepMidiModule::TestStepMidiModule;

    void advance (int voice) override
    {
        if (elapsedAtStep.size() < elapsedAtStep.capacity())
            elapsedAtStep.push_back (elapsedSamples);
        TestStepMidiModule::advance (voice);
    }

    std::vector<double> elapsedAtStep = [] { std::vector<double> v; v.reserve (1024); return v; }();
};

// A prepared processor with a scripted module as the sequencer's first module.
struct SequencerFixture
{
    explicit SequencerFixture (MidiModule::ProgressionStyle style)
    {
        prepared = host.prepare (48000.0, 512, Layout::monoToMono);
        host.set (ParameterIds::recordingEnabled, 0.0f);
        auto& sequencer = p.tandemManager.pitchSequencer;
        const std::lock_guard<std::recursive_mutex> lock (p.engineLinkLock);
        auto owned = std::make_unique<ClockLoggingModule> (sequencer.playbackInfo, nullptr, style);
        module = owned.get();
        module->progression.style = style;
        module->progression.synced = false;
        module->progression.seconds = 100.0 / 48000.0; // a step every 100 samples
        module->steps.fill (0.0);
        sequencer.modules.push_back ({ PitchSequencerManager::StepSequencer, std::move (owned), 1 });
        sequencer.setMaximumBlockSize (512);
    }

    ~SequencerFixture() { p.communicationManager.ipcManager.connected = false; }

    void link (bool linked) { p.communicationManager.ipcManager.connected = linked; }
    void run (int numSamples) { host.run (numSamples, EngineTestHost::silence, 512); }

    EngineTestHost host;
    CairnV1AudioProcessor& p = *host.processor;
    ClockLoggingModule* module = nullptr;
    bool prepared = false;
};
} // namespace

// Timed steps: the block is cut at every step boundary, and while linked the clock advances after each
// piece, so every step happens exactly on its boundary rather than at the end of a block.
TEST (SequencerSegments, TimedStepsAdvanceAtTheirBoundaries)
{
    struct Case { const char* name; bool linked; bool playing; size_t steps; };
    // Unlinked, the steps go on unheard, so the sequence is on its grid when a peer returns.
    const Case cases[] = { { "linked and playing", true, true, 20 * 7 },
                           { "not linked", false, true, 20 * 7 },
                           { "linked, sequence not playing", true, false, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SequencerFixture f (MidiModule::REGULAR);
        ASSERT_TRUE (f.prepared);
        if (c.playing)
            f.p.tandemManager.pitchSequencer.playSequence (false);
        f.host.playHead.playing = c.playing; // a host start would play the sequence
        f.link (c.linked);

        f.run (4 * 512);
        ASSERT_EQ (f.module->elapsedAtStep.size(), c.steps);
        for (size_t i = 0; i < f.module->elapsedAtStep.size(); ++i)
            EXPECT_EQ (f.module->elapsedAtStep[i], 100.0 * (double) (i / 7 + 1)) << "step " << i;
        EXPECT_EQ (f.module->elapsedSamples, c.playing ? 2048.0 : 0.0);
    }
}

// MIDI steps: the queued link MIDI that falls inside the block is delivered before it is rendered; the
// rest waits, its time measured from the next block.
TEST (SequencerSegments, MidiStepsDeliverQueuedNotesBeforeTheSegment)
{
    for (const auto linked : { true, false })
    {
        SCOPED_TRACE (linked ? "linked" : "not linked");
        SequencerFixture f (MidiModule::MIDI);
        ASSERT_TRUE (f.prepared);
        f.module->atSequenceStart = false;
        auto& pending = f.p.tandemManager.pitchSequencer.pendingMidi;
        pending.push_back (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (10.0));
        pending.push_back (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100).withTimeStamp (700.0));
        f.link (linked);

        f.run (512);
        EXPECT_EQ (f.module->advanceCalls, linked ? 7 : 0);
        ASSERT_EQ (pending.size(), linked ? 1u : 2u);
        EXPECT_EQ (pending.front().getTimeStamp(), linked ? 188.0 : 10.0);

        f.run (512);
        EXPECT_EQ (f.module->advanceCalls, linked ? 14 : 0);
    }
}

// Per-pass steps: a looper's own voice steps each time that looper starts a new pass.
TEST (SequencerSegments, PerPassStepsFollowTheLoopersWraps)
{
    struct Case { const char* name; bool linked; bool playing; juce::int64 steps; };
    const Case cases[] = { { "linked and playing", true, true, 4 },
                           { "not linked", false, true, 0 },
                           { "linked, sequence not playing", true, false, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SequencerFixture f (MidiModule::PER_PASS);
        ASSERT_TRUE (f.prepared);
        f.host.playHead.playing = c.playing; // a playing host would play the sequence at the link
        f.run (512);
        PlayingLoops::load (*f.p.loopers[1], 1000, 10);
        if (c.playing)
            f.p.tandemManager.pitchSequencer.playSequence (false);
        f.link (c.linked);

        // A pass is 1001 samples: wraps after 1001, 2002, 3003 and 4004.
        f.run (5000);
        EXPECT_EQ (f.module->advanceCalls, c.steps);
        for (auto voice : f.module->advanceLog)
            EXPECT_EQ (voice, 1);
    }
}

// A glide time from the link applies to all six records' rate smoothers at the next linked block.
TEST (SequencerSegments, GlideTimeWaitsForALinkedBlock)
{
    SequencerFixture f (MidiModule::NONE);
    ASSERT_TRUE (f.prepared);
    f.p.glideSeconds = 0.01;
    f.p.glideChanged = true;

    f.run (512);
    EXPECT_TRUE (f.p.glideChanged.load());

    f.link (true);
    f.run (512);
    EXPECT_FALSE (f.p.glideChanged.load());

    for (auto& record : f.p.looperRecords)
    {
        record.playbackRate.setTargetValue (2.0);
        EXPECT_NEAR (record.playbackRate.getNextValue(), 1.0 + 1.0 / 480.0, 1.0e-12);
    }
}

// Stepping, the host's transport edges with the sequencer, glide, pause and resume: none of it
// allocates on the audio thread.
TEST (SequencerSegments, SteppingAndTransportDoNotAllocate)
{
    for (const auto style : { MidiModule::REGULAR, MidiModule::MIDI, MidiModule::PER_PASS })
    {
        SCOPED_TRACE ("style " + std::to_string ((int) style));
        SequencerFixture f (style);
        ASSERT_TRUE (f.prepared);
        f.host.set (ParameterIds::transportControl, 2.0f);
        f.run (512);
        PlayingLoops::fillLoopers (f.p, 3, 700, 20);
        f.p.tandemManager.pitchSequencer.playSequence (false);
        for (int i = 0; i < 32; ++i)
            f.p.tandemManager.pitchSequencer.pendingMidi.push_back (
                juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (150.0 * i));
        f.link (true);

        f.host.processWrapper = [&f] (juce::AudioBuffer<float>& block)
        {
            juce::MidiBuffer midi;
            ScopedAllocationCount allocations;
            f.p.processBlock (block, midi);
            EXPECT_EQ (allocations.count(), 0u);
        };

        for (int round = 0; round < 4; ++round)
        {
            f.p.glideSeconds = 0.002 * round;
            f.p.glideChanged = true;
            f.host.playHead.playing = round % 2 == 1;
            f.host.playHead.tempo = 90.0 + 10.0 * round;
            f.run (2048);
            f.p.pauseRequested = round == 2;
        }
        f.host.processWrapper = nullptr;
    }
}

// A resume ramps up across the whole block even when step boundaries split the block: no segment
// after the first starts at full level.
TEST (SequencerSegments, AResumeRampsAcrossTheWholeSplitBlock)
{
    SequencerFixture f (MidiModule::REGULAR);
    ASSERT_TRUE (f.prepared);
    f.run (512);

    auto& looper = *f.p.loopers[0];
    PlayingLoops::load (looper, 48000, 480, LooperState::paused);
    looper.resumePosition = 0.0;
    f.p.isPaused = true;
    f.p.resumeRequested = true;

    std::vector<float> output;
    f.host.run (512, EngineTestHost::silence, 512,
                [&output] (juce::int64, const juce::AudioBuffer<float>& block)
                { output.assign (block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples()); });

    ASSERT_EQ (output.size(), (size_t) 512);
    const auto loudest = [&output] (int from, int to)
    {
        auto peak = 0.0f;
        for (int i = from; i < to; ++i)
            peak = juce::jmax (peak, std::abs (output[(size_t) i]));
        return peak;
    };
    EXPECT_EQ (looper.state, LooperState::playing);
    EXPECT_LT (loudest (100, 200), 0.6f * loudest (400, 512));
    EXPECT_GT (loudest (400, 512), 0.0f);
}
