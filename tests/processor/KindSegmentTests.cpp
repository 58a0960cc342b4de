#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"
#include "sequencer/PerThreadRandom.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "support/AllocationGuard.h"

namespace
{
using Layout = EngineTestHost::Layout;

// A prepared processor whose sequencer holds one real module kind as its first module, made
// through the link's hook, stepping every 100 samples in the given style.
struct KindFixture
{
    KindFixture (int kind, MidiModule::ProgressionStyle style)
    {
        // The drawing kinds draw on the thread that runs the blocks, this one: a fixed seed makes
        // their steps the same every run (with a random one, the randomiser's two default pitches
        // can come out alike at every block end now and then).
        PerThreadRandom::seedThisThreadForTesting (17);
        prepared = host.prepare (48000.0, 512, Layout::monoToMono);
        host.set ("recordingEnabled", 0.0f);

        auto& sequencer = p.tandemManager.pitchSequencer;
        created = sequencer.createModule (kind);
        if (! created)
            return;

        const std::lock_guard<std::recursive_mutex> lock (p.engineLinkLock);
        module = sequencer.modules.front().module.get();
        const juce::ScopedLock ml (module->moduleLock);
        permitted = module->isProgressionStylePermitted (style);
        module->progression.style = style;
        module->progression.synced = false;
        module->progression.seconds = 100.0 / 48000.0;

        // The step sequencer's default stages are all 0; give it a melody to follow.
        if (auto* steps = dynamic_cast<StepSequencerMidiModule*> (module))
            for (int stage = 0; stage < 8; ++stage)
                steps->table.stages[(size_t) stage].value = 2 * stage - 7;
    }

    ~KindFixture() { p.communicationManager.ipcManager.connected = false; }

    void run (int numSamples) { host.run (numSamples, EngineTestHost::silence, 512); }

    // The rate each looper aims at for the module's current pitch.
    double expectedRatio (int looper) const
    {
        return p.getPitchRatio (p.getQuantizedPitch (juce::jlimit (-12, 12, module->getPitch (looper))));
    }

    EngineTestHost host;
    CairnV1AudioProcessor& p = *host.processor;
    MidiModule* module = nullptr;
    bool prepared = false, created = false, permitted = false;
};
} // namespace

// While linked, the block drives each kind as first module in every style it permits: the steps
// come, the loopers aim at the module's pitches, the output stays finite, and nothing on the audio
// thread allocates. The note kinds (chord onwards) hold pitch 0, so the loopers keep one rate.
TEST (SequencerSegments, KindsAsFirstModuleDriveTheLoopersWithoutAllocating)
{
    const int kinds[] { PitchSequencerManager::StepSequencer, PitchSequencerManager::TuringMachine,
                        PitchSequencerManager::Randomizer,    PitchSequencerManager::Squares,
                        PitchSequencerManager::Brownian,      PitchSequencerManager::Probability,
                        PitchSequencerManager::Chord,         PitchSequencerManager::Channels,
                        PitchSequencerManager::Rhythm,        PitchSequencerManager::Limiter,
                        PitchSequencerManager::Timing };

    std::map<int, int> runs;
    for (const int kind : kinds)
    {
        for (const auto style : { MidiModule::NONE, MidiModule::REGULAR, MidiModule::PER_PASS, MidiModule::MIDI })
        {
            SCOPED_TRACE ("kind " + std::to_string (kind) + ", style " + std::to_string ((int) style));
            KindFixture f (kind, style);
            ASSERT_TRUE (f.prepared);
            ASSERT_TRUE (f.created);
            if (! f.permitted)
                continue;
            ++runs[kind];

            f.run (512);
            PlayingLoops::fillLoopers (f.p, 5, 300, 20);
            f.p.tandemManager.pitchSequencer.playSequence (false);
            const juce::uint8 note[] { 0x90, 60, 100 };
            for (int i = 0; i < 40; ++i)
                f.p.tandemManager.pitchSequencer.queueLinkMidiEvent (note, 3, 97.0 * i);
            f.p.communicationManager.ipcManager.connected = true;

            std::set<double> ratiosSeen;
            bool following = true, finite = true;
            f.host.processWrapper = [&] (juce::AudioBuffer<float>& block)
            {
                juce::MidiBuffer midi;
                {
                    ScopedAllocationCount allocations;
                    f.p.processBlock (block, midi);
                    EXPECT_EQ (allocations.count(), 0u);
                }

                for (int channel = 0; channel < block.getNumChannels(); ++channel)
                    for (int i = 0; i < block.getNumSamples(); ++i)
                        finite = finite && std::isfinite (block.getSample (channel, i));

                for (int looper = 0; looper < 5; ++looper)
                    following = following && f.p.loopers[(size_t) looper]->playbackRate.getTargetValue() == f.expectedRatio (looper);
                ratiosSeen.insert (f.p.loopers[0]->playbackRate.getTargetValue());
            };

            f.run (8 * 512);
            f.host.processWrapper = nullptr;

            // Timed and MIDI steps fall between the block's pieces, so at its end every looper aims at
            // the module's pitch; a per-pass step of one looper may change another's pitch only
            // after that one was rendered.
            EXPECT_TRUE (finite);
            if (style != MidiModule::PER_PASS)
                EXPECT_TRUE (following);
            if (kind >= PitchSequencerManager::Chord)
                EXPECT_EQ (ratiosSeen, (std::set<double> { f.p.getPitchRatio (f.p.getQuantizedPitch (0)) }));
            else if (kind != PitchSequencerManager::Probability)
                EXPECT_GT (ratiosSeen.size(), 1u) << "looper 0 never changed pitch";
        }
    }

    for (const int kind : kinds)
        EXPECT_GT (runs[kind], 0) << "kind " << kind << " ran in no style";
}
