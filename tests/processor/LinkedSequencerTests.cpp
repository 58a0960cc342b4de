#include <gtest/gtest.h>

#include "EngineTestHost.h"
#include "PlayingLoops.h"
#include "sequencer/RecordFields.h"
#include "support/AllocationGuard.h"

#include <cmath>

namespace
{
using Layout = EngineTestHost::Layout;

juce::MemoryBlock shifterPitches (std::initializer_list<int> pitches)
{
    auto block = RecordFields::makeRecord (28);
    size_t offset = 0;
    for (const int pitch : pitches)
    {
        RecordFields::writeInt (block, offset, pitch);
        offset += 4;
    }
    return block;
}

// A prepared processor with five playing loopers; the sequencer gets its module through the
// link's hooks, as the link would give it.
struct LinkedFixture
{
    LinkedFixture()
    {
        prepared = host.prepare (48000.0, 512, Layout::monoToMono);
        host.set (ParameterIds::recordingEnabled, 0.0f);
        PlayingLoops::fillLoopers (p, 5);
    }

    ~LinkedFixture() { p.communicationManager.ipcManager.connected = false; }

    void link (bool linked) { p.communicationManager.ipcManager.connected = linked; }
    void run (int numSamples) { host.run (numSamples, EngineTestHost::silence, numSamples); }
    double target (int looper) { return p.loopers[(size_t) looper]->playbackRate.getTargetValue(); }

    EngineTestHost host;
    CairnV1AudioProcessor& p = *host.processor;
    PitchSequencerManager& sequencer = p.tandemManager.pitchSequencer;
    bool prepared = false;
};
} // namespace

TEST (LinkedSequencer, PitchShifterSetsEachLoopersRatioWhileLinked)
{
    LinkedFixture f;
    ASSERT_TRUE (f.prepared);
    EXPECT_EQ (&f.sequencer.getEngineLinkLock(), &f.p.engineLinkLock);

    f.sequencer.applyModuleUpdate (PitchSequencerManager::PitchShifter, shifterPitches ({ 12, -12, 7, 0, 5 }), {});
    f.link (true);
    f.run (512);

    const double expected[] { 2.0, 0.5, 1.4983, 1.0, 1.3348 };
    for (int looper = 0; looper < 5; ++looper)
        EXPECT_NEAR (f.target (looper), expected[looper], 1.0e-4) << looper;

    // Unlinked, every looper follows "Pitch" again.
    f.link (false);
    f.host.set (ParameterIds::semitonePlayback, -12.0f);
    f.run (512);
    for (int looper = 0; looper < 5; ++looper)
        EXPECT_NEAR (f.target (looper), 0.5, 1.0e-4) << looper;
}

TEST (LinkedSequencer, MidiControllerTakesAQueuedNoteInTheBlockItFallsIn)
{
    LinkedFixture f;
    ASSERT_TRUE (f.prepared);

    ModulatorProgression midiSteps;
    midiSteps.style = ModulatorProgression::MIDI;
    f.sequencer.applyModuleUpdate (PitchSequencerManager::MidiController, {}, midiSteps);
    f.sequencer.playSequence (false);
    f.link (true);

    // Position 300 queues at 600: past the first block of 512, inside the second.
    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 300);
    f.sequencer.queueLinkMidi (events);

    f.run (512);
    EXPECT_NEAR (f.target (0), 1.0, 1.0e-9);
    f.run (512);
    EXPECT_NEAR (f.target (0), 2.0, 1.0e-4);
    EXPECT_TRUE (f.sequencer.pendingMidi.empty());
}

TEST (LinkedSequencer, LostLinkMakesRatesJumpToTheirTargets)
{
    LinkedFixture f;
    ASSERT_TRUE (f.prepared);
    f.sequencer.applyModuleUpdate (PitchSequencerManager::PitchShifter, shifterPitches ({ 12, 12, 12, 12, 12 }), {});
    f.p.glideSeconds = 1.0;
    f.p.glideChanged = true;
    f.link (true);
    f.run (512); // a one-second glide towards the new ratio has begun

    auto& rate = f.p.loopers[0]->playbackRate;
    EXPECT_TRUE (rate.isSmoothing());

    f.link (false);
    f.p.requestRateJumpForLostLink();
    f.p.requestRateJumpForLostLink();
    f.host.set (ParameterIds::semitonePlayback, 0.0f);
    f.run (512);
    for (int looper = 0; looper < 5; ++looper)
    {
        auto& r = f.p.loopers[(size_t) looper]->playbackRate;
        EXPECT_FALSE (r.isSmoothing()) << looper;
        EXPECT_NEAR (r.getCurrentValue(), 1.0, 1.0e-9) << looper;
    }
}

TEST (LinkedSequencer, BlockAfterAReplacementAllocatesNothing)
{
    LinkedFixture f;
    ASSERT_TRUE (f.prepared);
    f.link (true);

    juce::AudioBuffer<float> block (1, 512);
    juce::MidiBuffer midi;
    const auto processedBlockAllocations = [&]
    {
        block.clear();
        const ScopedAllocationCount count;
        f.p.processBlock (block, midi);
        return count.count();
    };

    for (const int kind : { 1, 2, 1 })
    {
        SCOPED_TRACE (kind);
        f.sequencer.applyModuleUpdate (kind, {}, {});
        juce::MidiBuffer events;
        events.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100), 10);
        f.sequencer.queueLinkMidi (events);
        EXPECT_EQ (processedBlockAllocations(), 0u);
    }
}
