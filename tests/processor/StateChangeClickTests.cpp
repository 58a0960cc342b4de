#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"
#include "../sequencer/TestStepMidiModule.h"
#include "support/LargestStep.h"

// Every audible change of a looper's state ramps. Each row plays recorded loops of a steady tone,
// makes one change while they play and listens across it: no output step may exceed the tone's own
// largest step by more than a little. A jump in level shows as a step many times the tone's.

namespace
{
using Layout = EngineTestHost::Layout;
using PlayingLoops::load;

constexpr int blockSize = 512;
constexpr int phrase = 48000;    // 440 whole cycles: the loop joins without a seam of its own
constexpr int crossfade = 480;
constexpr int fade = 48480;      // the default fade: 100 % of the record's length

// A prepared engine with recording off, the dry signal off and the wet signal at full level, whose
// output is kept sample after sample.
struct ClickRig
{
    ClickRig()
    {
        prepared = host.prepare (48000.0, blockSize, Layout::monoToMono);
        host.set (ParameterIds::recordingEnabled, 0.0f);
        host.set (ParameterIds::dryVolumePercent, 0.0f);
        host.set (ParameterIds::wetVolumePercent, 100.0f);
        run (4 * blockSize); // past the preparation and the wet gain's ramp
        output.clear();
    }

    void run (int numSamples, int size = blockSize)
    {
        host.run (numSamples, input, size, [this] (juce::int64, const juce::AudioBuffer<float>& block)
        {
            output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples());
        });
    }

    float largestStep (size_t from = 0) const { return ::largestStep (output, from); }

    // A phrase fading in towards slot target, a quarter of the way in, over a looper it replaces that
    // has faded as far; both read the same place, so together they sound as one steady tone.
    void fadeInOver (int target, juce::uint64 played = fade / 4)
    {
        auto& recording = *p.recordingBuffer;
        auto& replaced = *p.loopers[(size_t) target];
        load (recording, phrase, crossfade, LooperState::fadingIn);
        load (replaced, phrase, crossfade, LooperState::replaced);
        recording.fadeLength = replaced.fadeLength = fade;
        recording.samplesPlayed = played;
        replaced.fadePosition = (int) played;
        recording.readPosition = replaced.readPosition = 3000.0;
        p.targetLooperIndex = target;
    }

    // A looper that has run part of its fade-out.
    void fadingOut (int slot, int fadeLength, int fadePosition)
    {
        auto& looper = *p.loopers[(size_t) slot];
        load (looper, phrase, crossfade, LooperState::fadingOut);
        looper.fadeLength = fadeLength;
        looper.fadePosition = fadePosition;
    }

    // The same, where the fade began because the looper's hold ran out: a hold change undoes it.
    void holdFadingOut (int slot, int fadeLength, int fadePosition)
    {
        fadingOut (slot, fadeLength, fadePosition);
        p.loopers[(size_t) slot]->holdFade = true;
    }

    EngineTestHost host { 3 };
    CairnV1AudioProcessor& p = *host.processor;
    EngineTestHost::Signal input = EngineTestHost::silence;
    std::vector<float> output;
    bool prepared = false;
};

bool faded (int state) { return state == LooperState::fadingOut || state == LooperState::empty; }
} // namespace

TEST (StateChangeClicks, EveryAudibleTransitionRamps)
{
    // The tone's own largest step through the same chain: one looper at full level.
    float toneStep = 0.0f;
    {
        ClickRig rig;
        ASSERT_TRUE (rig.prepared);
        load (*rig.p.loopers[0], phrase, crossfade);
        rig.run (48000);
        toneStep = rig.largestStep (4800);
        ASSERT_GT (toneStep, 0.02f);
    }

    struct Row
    {
        const char* name;
        std::function<void (ClickRig&)> setUp;   // between blocks, before the lead-in
        std::function<void (ClickRig&)> change;  // after the lead-in; may run blocks itself
        int samplesAfter;
        std::function<void (ClickRig&)> check;   // the change did happen
    };

    const auto setHold = [] (float seconds) { return [seconds] (ClickRig& r) { r.host.set (ParameterIds::decayRateSeconds, seconds); }; };
    const auto loadCurrentPresetEmptying = [] (ClickRig& r)
    {
        r.p.loadPreset ("current", r.p.getParameterXml()->toString(), true);
    };

    const std::vector<Row> rows {
        { "pause",
          [] (ClickRig& r) { load (*r.p.loopers[0], phrase, crossfade); },
          [] (ClickRig& r) { r.p.pauseRequested = true; },
          2 * 48000,
          [] (ClickRig& r) { EXPECT_EQ (r.p.loopers[0]->state, LooperState::paused); } },

        { "pause during a fade-in",
          [] (ClickRig& r) { r.fadeInOver (0); },
          [] (ClickRig& r) { r.p.pauseRequested = true; },
          48000,
          [] (ClickRig& r) { EXPECT_EQ (r.p.recordingBuffer->state, LooperState::empty); } },

        { "resume once paused",
          [] (ClickRig& r)
          {
              load (*r.p.loopers[0], phrase, crossfade, LooperState::paused);
              r.p.loopers[0]->resumePosition = 1000.0;
              r.p.isPaused = true;
          },
          [] (ClickRig& r) { r.p.resumeRequested = true; },
          4 * blockSize,
          [] (ClickRig& r) { EXPECT_EQ (r.p.loopers[0]->state, LooperState::playing); } },

        { "resume while the pause still fades",
          [] (ClickRig& r)
          {
              r.fadingOut (0, fade, fade / 2);
              r.p.loopers[0]->state = LooperState::pausing;
              r.p.loopers[0]->resumePosition = 0.0;
              r.p.isPaused = true;
          },
          [] (ClickRig& r) { r.p.resumeRequested = true; },
          4 * blockSize,
          [] (ClickRig& r) { EXPECT_EQ (r.p.loopers[0]->state, LooperState::playing); } },

        { "resume in a block split at sequencer steps",
          [] (ClickRig& r)
          {
              auto& sequencer = r.p.tandemManager.pitchSequencer;
              const std::lock_guard<std::recursive_mutex> lock (r.p.engineLinkLock);
              auto module = std::make_unique<TestStepMidiModule> (sequencer.playbackInfo, nullptr, MidiModule::REGULAR);
              module->progression.style = MidiModule::REGULAR;
              module->progression.synced = false;
              module->progression.seconds = 100.0 / 48000.0;
              module->runState = MidiModule::running;
              sequencer.modules.push_back ({ PitchSequencerManager::StepSequencer, std::move (module), 1 });
              sequencer.setMaximumBlockSize (blockSize);

              load (*r.p.loopers[0], phrase, crossfade, LooperState::paused);
              r.p.isPaused = true;
          },
          [] (ClickRig& r)
          {
              ASSERT_FALSE (r.p.tandemManager.pitchSequencer.firstModule()->getUpcomingRegularProgressionEvents (blockSize).empty());
              r.p.resumeRequested = true;
          },
          4 * blockSize,
          [] (ClickRig& r) { EXPECT_EQ (r.p.loopers[0]->state, LooperState::playing); } },

        { "looper-count drop",
          [] (ClickRig& r) { load (*r.p.loopers[2], phrase, crossfade); },
          [] (ClickRig& r) { r.host.set (ParameterIds::looperBufferNumber, 2.0f); },
          48000,
          [] (ClickRig& r) { EXPECT_TRUE (faded (r.p.loopers[2]->state)); } },

        { "looper-count drop during a fade-in towards a dropped slot",
          [] (ClickRig& r) { r.fadeInOver (2); },
          [] (ClickRig& r) { r.host.set (ParameterIds::looperBufferNumber, 2.0f); },
          48000,
          [] (ClickRig& r)
          {
              EXPECT_EQ (r.p.recordingBuffer->state, LooperState::empty);
              EXPECT_TRUE (faded (r.p.loopers[2]->state));
          } },

        { "macro switch",
          [] (ClickRig& r) { load (*r.p.loopers[0], phrase, crossfade); },
          [] (ClickRig& r) { r.p.toggleMacroMode(); },
          48000,
          [] (ClickRig& r) { EXPECT_TRUE (faded (r.p.loopers[0]->state)); } },

        { "macro switch during a fade-in over a playing looper",
          [] (ClickRig& r) { r.fadeInOver (0); },
          [] (ClickRig& r) { r.p.toggleMacroMode(); },
          48000,
          [] (ClickRig& r)
          {
              EXPECT_EQ (r.p.recordingBuffer->state, LooperState::empty);
              EXPECT_TRUE (faded (r.p.loopers[0]->state));
          } },

        { "preset emptying",
          [] (ClickRig& r) { load (*r.p.loopers[1], phrase, crossfade); },
          loadCurrentPresetEmptying,
          48000,
          [] (ClickRig& r) { EXPECT_TRUE (faded (r.p.loopers[1]->state)); } },

        { "preset emptying during a fade-in over a playing looper",
          [] (ClickRig& r) { r.fadeInOver (1, 3 * fade / 4); },
          loadCurrentPresetEmptying,
          48000,
          [] (ClickRig& r) { EXPECT_TRUE (faded (r.p.loopers[1]->state)); } },

        { "hold change while fading out",
          [] (ClickRig& r) { r.holdFadingOut (0, fade, 3 * fade / 4); },
          setHold (5.0f),
          48000,
          [] (ClickRig& r)
          {
              EXPECT_EQ (r.p.loopers[0]->state, LooperState::playing);
              EXPECT_EQ (r.p.loopers[0]->fadePosition, 0) << "back at full level";
          } },

        { "hold ending while the looper rises back",
          [] (ClickRig& r) { r.holdFadingOut (0, 150000, 120000); },
          setHold (1.0f),
          3 * 48000,
          [] (ClickRig& r) { EXPECT_TRUE (faded (r.p.loopers[0]->state)); } },

        { "pause while the looper rises back",
          [] (ClickRig& r) { r.holdFadingOut (0, fade, 3 * fade / 4); },
          [setHold] (ClickRig& r)
          {
              setHold (5.0f) (r);
              r.run (4 * blockSize);
              ASSERT_EQ (r.p.loopers[0]->state, LooperState::playing);
              r.p.pauseRequested = true;
          },
          2 * 48000,
          [] (ClickRig& r) { EXPECT_EQ (r.p.loopers[0]->state, LooperState::paused); } },

        { "hold change during a fade-in towards a fading slot",
          [] (ClickRig& r)
          {
              r.fadeInOver (1);
              r.p.loopers[1]->state = LooperState::fadingOut;
              r.p.loopers[1]->holdFade = true; // would come back, were a phrase not fading in over it
          },
          setHold (5.0f),
          48000,
          [] (ClickRig& r) { EXPECT_EQ (r.p.recordingBuffer->state, LooperState::empty); } },

        { "exchange over a slot whose pause fade outlasts the fade-in",
          [] (ClickRig& r)
          {
              r.fadingOut (0, 4 * fade, fade / 4);
              r.p.loopers[0]->state = LooperState::pausing;
              load (*r.p.recordingBuffer, phrase, crossfade, LooperState::empty);
              r.p.targetLooperIndex = 0;
          },
          [] (ClickRig& r)
          {
              r.p.stopRecording();
              r.p.recordingBuffer->readPosition = r.p.loopers[0]->readPosition; // in step with the old one
          },
          fade + 4 * blockSize,
          [] (ClickRig& r)
          {
              EXPECT_EQ (r.p.loopers[0]->state, LooperState::playing);
              EXPECT_EQ (r.p.recordingBuffer->state, LooperState::empty);
          } },

        { "exchange over a slot whose fade-out outlasts the fade-in",
          [] (ClickRig& r)
          {
              r.fadingOut (0, 4 * fade, fade / 4);
              load (*r.p.recordingBuffer, phrase, crossfade, LooperState::empty);
              r.p.targetLooperIndex = 0;
          },
          [] (ClickRig& r)
          {
              r.p.stopRecording();
              r.p.recordingBuffer->readPosition = r.p.loopers[0]->readPosition;
          },
          fade + 4 * blockSize,
          [] (ClickRig& r) { EXPECT_EQ (r.p.loopers[0]->state, LooperState::playing); } },

        // The wet filters' state is cleared at these three moments while the loops play on.
        { "prepare again at another rate",
          [] (ClickRig& r) { load (*r.p.loopers[0], phrase, crossfade); },
          [] (ClickRig& r) { ASSERT_TRUE (r.host.prepare (44100.0, blockSize, Layout::monoToMono)); },
          48000,
          [] (ClickRig& r)
          {
              EXPECT_EQ (r.p.preparedSampleRate.load(), 44100);
              EXPECT_EQ (r.p.loopers[0]->state, LooperState::playing);
          } },

        { "reset",
          [] (ClickRig& r) { load (*r.p.loopers[0], phrase, crossfade); },
          [] (ClickRig& r) { r.p.reset(); },
          48000,
          [] (ClickRig& r) { EXPECT_FALSE (r.p.chainResetRequested.load()); } },

        { "a block longer than any before",
          [] (ClickRig& r) { load (*r.p.loopers[0], phrase, crossfade); },
          [] (ClickRig& r) { r.run (4 * blockSize, 4 * blockSize); },
          48000,
          [] (ClickRig& r) { EXPECT_EQ (r.p.maxBlockSize, 4 * blockSize); } },

        { "prepare again, then a larger first block",
          [] (ClickRig& r) { load (*r.p.loopers[0], phrase, crossfade); },
          [] (ClickRig& r)
          {
              ASSERT_TRUE (r.host.prepare (48000.0, blockSize, Layout::monoToMono));
              r.run (4 * blockSize, 4 * blockSize);
          },
          48000,
          [] (ClickRig& r) { EXPECT_EQ (r.p.maxBlockSize, 4 * blockSize); } },

        { "target exchange",
          [] (ClickRig& r) { r.fadeInOver (0, fade - 3 * blockSize + 100); },
          [] (ClickRig&) {},
          8 * blockSize,
          [] (ClickRig& r)
          {
              EXPECT_EQ (r.p.loopers[0]->state, LooperState::playing);
              EXPECT_EQ (r.p.recordingBuffer->state, LooperState::empty);
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ClickRig rig;
        ASSERT_TRUE (rig.prepared);
        row.setUp (rig);
        rig.run (2 * blockSize);
        row.change (rig);
        rig.run (row.samplesAfter);
        row.check (rig);
        EXPECT_LE (rig.largestStep (blockSize), 1.3f * toneStep); // past the loops' own onset
    }
}

// The moments that clear the wet filters' state also reset the limiter's envelope and the gains'
// ramps. Heard here with a loud tone at the input, the dry and the wet signal both playing, the
// limiter at work all the time and both gains still ramping to new levels when the moment comes; each
// is compared with the same run without it.
TEST (StateChangeClicks, ClearingTheChainIsNotHeardThroughTheDryGainOrTheLimiter)
{
    struct Row
    {
        const char* name;
        std::function<void (ClickRig&)> change;
    };
    const Row rows[] = {
        { "nothing: the comparison", [] (ClickRig&) {} },
        { "prepare again at another rate", [] (ClickRig& r) { ASSERT_TRUE (r.host.prepare (44100.0, blockSize, Layout::monoToMono)); } },
        { "reset", [] (ClickRig& r) { r.p.reset(); } },
        { "a block longer than any before", [] (ClickRig& r) { r.run (4 * blockSize, 4 * blockSize); } },
        { "prepare again, then a larger first block",
          [] (ClickRig& r)
          {
              ASSERT_TRUE (r.host.prepare (48000.0, blockSize, Layout::monoToMono));
              r.run (4 * blockSize, 4 * blockSize);
          } },
    };

    // What a reset limiter does depends on where in the tone's cycle it comes: at several places.
    const auto largestStepAcrossTheCycle = [] (const Row& row)
    {
        auto largest = 0.0f;
        for (const auto offset : { 0, 29, 58, 87, 116 }) // a 330 Hz cycle is 145 samples
        {
            SCOPED_TRACE (offset);
            ClickRig rig;
            EXPECT_TRUE (rig.prepared);

            // 330 Hz at whatever rate the host runs, 6 dB over full scale on its own.
            auto phase = 0.0;
            rig.input = [&phase, &rig] (juce::int64, int)
            {
                phase += 6.283185307179586 * 330.0 / rig.host.rate;
                return 2.0f * (float) std::sin (phase);
            };
            load (*rig.p.loopers[0], phrase, crossfade);
            rig.host.set (ParameterIds::dryVolumePercent, 100.0f);
            rig.run (8 * blockSize);
            if (offset > 0)
                rig.run (offset, offset);

            rig.host.set (ParameterIds::dryVolumePercent, 40.0f);
            rig.host.set (ParameterIds::wetVolumePercent, 60.0f);
            rig.output.clear();
            rig.run (blockSize); // both ramps a fifth of the way

            row.change (rig);
            rig.run (48000);
            largest = std::max (largest, rig.largestStep());
        }
        return largest;
    };

    const auto withoutChange = largestStepAcrossTheCycle (rows[0]);
    for (const auto& row : std::vector<Row> (std::begin (rows) + 1, std::end (rows)))
    {
        SCOPED_TRACE (row.name);
        EXPECT_LE (largestStepAcrossTheCycle (row), 1.3f * withoutChange);
    }
}
