/*
 * Renders bursts and noise through the engine while presets are loaded at different moments:
 * between blocks, before preparation and alongside running blocks. The tests drive time through
 * the host's sample position, so a burst, a load and the lockout that follows can be placed
 * against each other to within a block. Some checks read the processor's own recording and looper
 * state after a block has run, others look at the rendered samples for values that are not finite
 * or too loud.
 */
#include <gtest/gtest.h>

#include "EngineTestHost.h"

#include <atomic>
#include <thread>

namespace
{
using Layout = EngineTestHost::Layout;

constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

// 50 ms bursts of a 440 Hz tone at -1 dBFS starting at the given seconds, silence elsewhere.
EngineTestHost::Signal burstsAt (std::vector<double> startSeconds)
{
    // The returned signal owns its list of starts and derives a sample from its position alone, so
    // the size of the blocks does not change it. A start of 0.5 s sounds from sample 24000 for
    // 2400 samples, with its phase starting at zero. Where bursts overlap, the first in the list
    // wins and they are not summed.
    return [starts = std::move (startSeconds)] (juce::int64 t, int)
    {
        for (const auto start : starts)
        {
            const auto offset = (double) t - start * rate;
            if (offset >= 0.0 && offset < 0.05 * rate)
                return 0.89f * (float) std::sin (twoPi * 440.0 * offset / rate);
        }
        return 0.0f;
    };
}

// Joins before returning, so the load is complete when the caller runs its next block, though it
// was made from a different thread than the blocks.
void loadOnAnotherThread (CairnV1AudioProcessor& processor, const Presets::Preset& preset, bool emptyLoopers)
{
    std::thread loader ([&] { processor.loadPreset (preset.name, preset.xml, emptyLoopers); });
    loader.join();
}
} // namespace

TEST (PresetEngine, LoadingWithEmptyingEndsTheRecordingFadesTheLoopersAndLocksOutRecording)
{
    for (const auto emptyLoopers : { true, false })
    {
        SCOPED_TRACE (emptyLoopers ? "emptying" : "keeping the loops");
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (rate, 512, Layout::monoToMono));
        auto& p = *host.processor;

        // The first burst becomes looper 0 (1.5 s phrase, faded in over its length); the second
        // starts a recording that is still running at 4.5 s.
        std::vector<double> starts { 0.5, 4.0 };
        // These bursts would trigger recordings if the lockout did not hold. The load comes at
        // about 4.5 s, so the lockout lasts until about 7.0 s.
        for (double s = 4.6; s < 7.0; s += 0.4)
            starts.push_back (s);
        // Lies past the lockout, and within the 3.2 s rendered after the load, to show that
        // recording comes back.
        starts.push_back (7.2);
        const auto signal = burstsAt (starts);

        host.run ((juce::int64) (4.5 * rate), signal, 512);
        // Both must hold before the load: without a playing looper and a running recording there
        // would be nothing for the preset to end or keep.
        ASSERT_EQ (p.loopers[0]->state, LooperState::playing);
        ASSERT_TRUE (p.isRecording.load());

        loadOnAnotherThread (p, p.presets.getStockPresets()[0], emptyLoopers);
        // The state is read after one more block has run, so the engine has had the chance to act
        // on the load.
        host.run (512, signal, 512);

        if (! emptyLoopers)
        {
            EXPECT_TRUE (p.isRecording.load());
            EXPECT_EQ (p.loopers[0]->state, LooperState::playing);
            continue;
        }

        EXPECT_FALSE (p.isRecording.load());
        EXPECT_FALSE (p.triggerLatch);
        // Slots that never received a phrase may simply be empty, so either state passes here.
        // Slot 0 was playing and one block is too short for its fade, so it is held to the
        // stricter check below.
        for (size_t slot = 0; slot < 5; ++slot)
        {
            SCOPED_TRACE (slot);
            const auto state = p.loopers[slot]->state;
            EXPECT_TRUE (state == LooperState::fadingOut || state == LooperState::empty) << state;
        }
        EXPECT_EQ (p.loopers[0]->state, LooperState::fadingOut);

        // The bursts of the next 2.5 s start nothing; the one after does.
        const auto lockoutEnd = host.position - 512 + (juce::int64) (2.5 * rate);
        bool recordedDuringLockout = false, recordedAfter = false;
        host.run ((juce::int64) (3.2 * rate), signal, 512, [&] (juce::int64 first, const juce::AudioBuffer<float>&)
        {
            // The lockout is counted as 120000 samples from the start of the block that followed
            // the load. A block that reaches past its end counts as after it, since a recording
            // may rightly start in that block.
            if (first + 512 <= lockoutEnd)
                recordedDuringLockout = recordedDuringLockout || p.isRecording.load();
            else
                recordedAfter = recordedAfter || p.isRecording.load();
        });
        EXPECT_FALSE (recordedDuringLockout);
        EXPECT_TRUE (recordedAfter);
    }
}

TEST (PresetEngine, EmptyingBeforePreparationTouchesNoRecord)
{
    // Asking for emptied loopers before preparation meets a null recording record. The load has to
    // get through without it, and the second of silence after preparing shows that the early
    // request left the loopers empty.
    EngineTestHost host;
    auto& p = *host.processor;
    p.loadPreset ("Init", p.presets.getStockPresets()[0].xml, true);
    EXPECT_EQ (p.recordingBuffer, nullptr);

    ASSERT_TRUE (host.prepare (rate, 512, Layout::monoToMono));
    host.run ((juce::int64) rate, EngineTestHost::silence, 512);
    for (auto* looper : p.loopers)
        EXPECT_EQ (looper->state, LooperState::empty);
}

TEST (PresetEngine, EveryStockPresetRendersFiniteAndUnderTheLimiterCeiling)
{
    // Passes trivially for a pass-through block: the inputs stay below the ceiling themselves.
    const auto ceiling = juce::Decibels::decibelsToGain (-0.3f);
    // At a ratio of 1000 an overshoot shrinks to its thousandth root: 1.002 allows inputs up to 7 times the ceiling.
    const auto bound = ceiling * 1.002f;

    juce::Random noiseRandom (7);
    // Twelve seconds for two channels, interleaved: sample t of channel 1 is at t * 2 + 1, so left
    // and right get different noise. The fixed seed gives the same input on every run.
    std::vector<float> noise ((size_t) (2 * 12 * rate));
    for (auto& sample : noise)
        sample = 0.89f * (noiseRandom.nextFloat() * 2.0f - 1.0f);

    const std::pair<const char*, EngineTestHost::Signal> signals[] = {
        { "bursts", burstsAt ({ 0.3, 0.9, 1.1, 2.0, 2.2, 2.4, 3.5, 5.0, 5.1, 7.7, 9.0, 10.5 }) },
        { "noise", [&noise] (juce::int64 t, int channel) { return noise[(size_t) ((t * 2 + channel) % (juce::int64) noise.size())]; } },
    };

    CairnV1AudioProcessor catalogue;
    for (const auto& preset : catalogue.presets.getStockPresets())
    {
        for (const auto& [signalName, signal] : signals)
        {
            SCOPED_TRACE (preset.name + " on " + signalName);
            EngineTestHost host (3);
            host.playHead.tempo = 120.0;
            // Loaded before preparation, so the engine is prepared with the preset's values
            // already in place. A host of its own for each pair of preset and signal keeps one
            // render's tail out of the next.
            host.processor->loadPreset (preset.name, preset.xml, false);
            ASSERT_TRUE (host.prepare (rate, 512, Layout::stereoToStereo));

            auto peak = 0.0f;
            juce::int64 nonFinite = 0;
            host.run ((juce::int64) (12 * rate), signal, 512, [&] (juce::int64, const juce::AudioBuffer<float>& block)
            {
                for (int channel = 0; channel < block.getNumChannels(); ++channel)
                {
                    for (int i = 0; i < block.getNumSamples(); ++i)
                    {
                        const auto sample = block.getSample (channel, i);
                        // Counted apart from the peak because std::max would hide a NaN: comparing
                        // the peak with it is false, so the old peak is kept.
                        if (! std::isfinite (sample))
                            ++nonFinite;
                        else
                            peak = std::max (peak, std::abs (sample));
                    }
                }
            });

            EXPECT_EQ (nonFinite, 0);
            EXPECT_LE (peak, bound);
        }
    }
}

TEST (PresetEngineStress, LoadsOnAnotherThreadWhileBlocksRun)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (rate, 256, Layout::stereoToStereo));
    auto& p = *host.processor;
    const auto stock = p.presets.getStockPresets();

    std::atomic<bool> done { false };
    std::thread loader ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            // The flag alternates while the presets cycle. With the nine stock presets, an odd
            // number, a preset loaded with emptying in one round is loaded without it in the next.
            const auto& preset = stock[i % stock.size()];
            p.loadPreset (preset.name, preset.xml, i % 2 == 0);
            std::this_thread::yield();
        }
    });

    juce::Random random (5);
    bool allFinite = true;
    host.run ((juce::int64) (6 * rate), [&random] (juce::int64, int) { return 0.8f * (random.nextFloat() * 2.0f - 1.0f); }, 256,
              [&] (juce::int64, const juce::AudioBuffer<float>& block)
              {
                  for (int channel = 0; channel < block.getNumChannels(); ++channel)
                      for (int i = 0; i < block.getNumSamples(); ++i)
                          allFinite = allFinite && std::isfinite (block.getSample (channel, i));
                  // Reads the name between blocks while the loader may be replacing it.
                  EXPECT_TRUE (p.presets.getCurrentPresetName().has_value());
              });

    // The loader uses the processor and the preset list by reference, so it must be stopped and
    // joined before they go out of scope. The checks inside the run do not return early, so a
    // failing one still reaches this point.
    done = true;
    loader.join();
    EXPECT_TRUE (allFinite);
}
