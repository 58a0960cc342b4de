#include <gtest/gtest.h>

#include "EngineTestHost.h"
#include "PitchShifterRecord.h"
#include "PlayingLoops.h"
#include "support/AllocationGuard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Layout = EngineTestHost::Layout;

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

// Tempo-synced phrases recorded through a linked pitch shifter: each slot plays its phrase at its own
// voice's ratio, so its phrase is recorded that much longer and every pass lasts the note value, in
// step with the host's beat. A whole bar an octave up is longer than a record's normal room: that
// phrase waits for a larger buffer rather than being taken at another slot's length.
TEST (LinkedSequencer, SyncedPassesLastTheNoteValueAtEachSlotsPitch)
{
    struct Row
    {
        const char* name;
        std::array<int, 3> voices;  // slots 0, 1 and 2
        int noteChoice;   // looperBufferLengthSynced
        int noteSamples;  // at 120 BPM and 48 kHz
    };
    const Row rows[] = {
        { "voices 0, +7, +12, a quarter note", { 0, 7, 12 }, 9, 24000 },
        { "voices 0, +7, +12, a whole bar", { 0, 7, 12 }, 14, 96000 },
        { "equal voices, a quarter note", { 0, 0, 0 }, 9, 24000 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
        auto& p = *host.processor;
        p.setNonRealtime (true); // a larger buffer asked for in one block is there by the next
        host.playHead.tempo = 120.0;
        host.set (ParameterIds::looperBufferNumber, 3.0f);
        host.set (ParameterIds::tempoSynced, 1.0f);
        host.set (ParameterIds::looperBufferLengthSynced, (float) row.noteChoice);
        host.set (ParameterIds::fadeTimeMode, 1.0f); // seconds: a short fade-in lets the next phrase come soon
        host.set (ParameterIds::fadeTimeSeconds, 0.05f);

        p.tandemManager.pitchSequencer.applyModuleUpdate (PitchSequencerManager::PitchShifter, shifterPitches ({ row.voices[0], row.voices[1], row.voices[2], 0, 0 }), {});
        p.communicationManager.ipcManager.connected = true;

        // Where each record's passes begin, in samples: a phrase begins when its fade-in does, and a
        // pass when the read position wraps. The read position at the block's end tells how many
        // samples ago that was.
        std::map<const LooperBuffer*, std::vector<juce::int64>> passStarts;
        std::map<const LooperBuffer*, std::pair<int, double>> last;
        auto phrases = 0;
        const auto observe = [&] (juce::int64 first, const juce::AudioBuffer<float>& block)
        {
            const auto end = first + block.getNumSamples();
            for (const auto& record : p.looperRecords)
            {
                const auto [previousState, previousPosition] = last.count (&record) != 0 ? last[&record]
                                                                                          : std::pair<int, double> { LooperState::empty, 0.0 };
                const auto began = previousState == LooperState::empty && record.state == LooperState::fadingIn;
                const auto wrapped = previousState != LooperState::empty && record.state != LooperState::empty
                                     && record.readPosition < previousPosition;
                if (began || wrapped)
                {
                    const auto rate = record.playbackRate.getTargetValue();
                    passStarts[&record].push_back (end - std::llround (record.readPosition / rate));
                }
                if (began && ++phrases == 3)
                    host.set (ParameterIds::recordingEnabled, 0.0f); // one phrase per slot
                last[&record] = { record.state, record.readPosition };
            }
        };

        const auto input = [] (juce::int64 t, int channel) { return EngineTestHost::sineBursts (t, channel, 12000, 2400); };
        const auto passesMeasured = [&]
        {
            for (int slot = 0; slot < 3; ++slot)
                if (p.loopers[(size_t) slot]->state != LooperState::playing || passStarts[p.loopers[(size_t) slot]].size() < 2)
                    return false;
            return true;
        };

        // Three phrases of up to two bars and their first passes fit well inside 20 s.
        for (juce::int64 done = 0; done < 20 * 48000 && ! passesMeasured(); done += 24000)
            host.run (24000, input, 512, observe);

        EXPECT_EQ (phrases, 3);
        for (int slot = 0; slot < 3; ++slot)
        {
            SCOPED_TRACE ("slot " + std::to_string (slot));
            const auto* looper = p.loopers[(size_t) slot];
            EXPECT_EQ (looper->state, LooperState::playing);
            const auto& starts = passStarts[looper];
            ASSERT_GE (starts.size(), 2u);
            juce::int64 worst = 0;
            std::string passes;
            for (size_t k = 1; k < starts.size(); ++k)
            {
                const auto pass = starts[k] - starts[k - 1];
                worst = std::max (worst, std::abs (pass - (juce::int64) row.noteSamples));
                passes += std::to_string (pass) + " ";
            }
            EXPECT_LE (worst, 1) << "passes of " << passes << "samples";
        }

        p.communicationManager.ipcManager.connected = false;
    }
}
