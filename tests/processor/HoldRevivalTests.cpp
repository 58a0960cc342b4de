#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"

// A change of the hold time brings back a looper whose fade began because its hold ran out. A loop
// that the user or the host stopped, paused or emptied is gone for good: a hold knob moved during its
// fade must not bring it back.

namespace
{
using Layout = EngineTestHost::Layout;
using PlayingLoops::load;

constexpr int blockSize = 512;
constexpr int phrase = 12000;
constexpr int crossfade = 480; // the fade is 100 % of the record: 12480 samples

// A prepared engine with recording off and only the wet signal on the output, which it keeps.
struct RevivalRig
{
    RevivalRig()
    {
        prepared = host.prepare (48000.0, blockSize, Layout::monoToMono);
        host.set (ParameterIds::recordingEnabled, 0.0f);
        host.set (ParameterIds::dryVolumePercent, 0.0f);
        host.set (ParameterIds::wetVolumePercent, 100.0f);
        run (4 * blockSize);
    }

    void run (int numSamples)
    {
        host.run (numSamples, EngineTestHost::silence, blockSize, [this] (juce::int64, const juce::AudioBuffer<float>& block)
        {
            output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples());
        });
    }

    float peakOfLast (int numSamples) const
    {
        auto peak = 0.0f;
        for (auto i = output.size() - (size_t) juce::jmin ((int) output.size(), numSamples); i < output.size(); ++i)
            peak = std::max (peak, std::abs (output[i]));
        return peak;
    }

    LooperBuffer& looper() { return *p.loopers[0]; }

    EngineTestHost host { 3 };
    CairnV1AudioProcessor& p = *host.processor;
    std::vector<float> output;
    bool prepared = false;
};

// A phrase that has just been recorded towards slot 0 and now fades in.
void phraseFadesInTowardsSlotZero (RevivalRig& r)
{
    load (*r.p.recordingBuffer, phrase, crossfade, LooperState::empty);
    r.p.targetLooperIndex = 0;
    r.p.stopRecording();
    r.run (4 * blockSize);
}
} // namespace

TEST (HoldRevival, OnlyALoopWhoseHoldRanOutComesBack)
{
    struct Event
    {
        const char* name;
        std::function<void (RevivalRig&)> setUp;  // before the loop plays
        std::function<void (RevivalRig&)> act;    // runs the blocks that take the event in
        const char* holdId;
        float newHold;
    };

    const std::vector<Event> events {
        { "host stop under \"Stop\"",
          [] (RevivalRig& r)
          {
              auto* choice = r.p.transportControlParam;
              r.host.set (ParameterIds::transportControl, (float) choice->choices.indexOf (r.p.stopTransportLabel));
          },
          [] (RevivalRig& r)
          {
              r.host.playHead.playing = false;
              r.run (blockSize);
              ASSERT_TRUE (r.p.isPaused.load());
          },
          ParameterIds::decayRateSeconds, 10.0f },

        { "host stop under \"Stop\", started again within the fade",
          [] (RevivalRig& r)
          {
              auto* choice = r.p.transportControlParam;
              r.host.set (ParameterIds::transportControl, (float) choice->choices.indexOf (r.p.stopTransportLabel));
          },
          [] (RevivalRig& r)
          {
              r.host.playHead.playing = false;
              r.run (blockSize);
              ASSERT_TRUE (r.p.isPaused.load());
              r.host.playHead.playing = true;
              r.run (blockSize);
              ASSERT_FALSE (r.p.isPaused.load());
              ASSERT_EQ (r.looper().state, LooperState::fadingOut);
          },
          ParameterIds::decayRateSeconds, 10.0f },

        { "pause while a phrase fades in",
          {},
          [] (RevivalRig& r)
          {
              phraseFadesInTowardsSlotZero (r);
              ASSERT_EQ (r.p.recordingBuffer->state, LooperState::fadingIn);
              r.p.pauseRequested = true;
              r.run (blockSize);
              ASSERT_EQ (r.looper().state, LooperState::fadingOut);
          },
          ParameterIds::decayRateSeconds, 10.0f },

        { "toggleMacroMode",
          {},
          [] (RevivalRig& r)
          {
              r.p.toggleMacroMode();
              r.run (blockSize); // the switch's own hold and its emptying are taken in first
              ASSERT_EQ (r.looper().state, LooperState::fadingOut);
          },
          ParameterIds::macroDecayRateSeconds, 30.0f },

        { "loadPreset emptying the loops",
          {},
          [] (RevivalRig& r)
          {
              r.p.loadPreset ("current", r.p.getParameterXml()->toString(), true);
              r.run (blockSize);
              ASSERT_EQ (r.looper().state, LooperState::fadingOut);
          },
          ParameterIds::decayRateSeconds, 10.0f },
    };

    for (const auto holdRanOut : { false, true })
    {
        for (const auto& event : events)
        {
            SCOPED_TRACE (std::string (event.name) + (holdRanOut ? ", during the fade of a hold that ran out" : ", ending a playing loop"));
            RevivalRig r;
            ASSERT_TRUE (r.prepared);
            if (event.setUp)
                event.setUp (r);
            if (holdRanOut)
                r.host.set (ParameterIds::decayRateSeconds, 1.0f);

            load (r.looper(), phrase, crossfade);
            r.run (holdRanOut ? 48000 + 2 * blockSize : 12000);
            ASSERT_EQ (r.looper().state, holdRanOut ? LooperState::fadingOut : LooperState::playing);

            event.act (r);
            if (HasFatalFailure())
                return;

            // A hold knob moves while the loop fades.
            r.host.set (event.holdId, event.newHold);
            r.run (blockSize);
            r.run (24000);

            const auto state = r.looper().state;
            EXPECT_TRUE (state == LooperState::empty || state == LooperState::paused) << "state " << state;
            EXPECT_LT (r.peakOfLast (4800), 1.0e-4f) << "the last 0.1 s";
        }
    }

    // A phrase towards the slot of a hold-faded loop whose fade outlasts the phrase's fade-in: the old
    // loop fades out beside it and does not come back when the hold changes.
    {
        SCOPED_TRACE ("a phrase fades in towards the slot of a hold-faded loop, then a hold change");
        RevivalRig r;
        ASSERT_TRUE (r.prepared);
        r.host.set (ParameterIds::decayRateSeconds, 1.0f);
        load (r.looper(), phrase, crossfade);
        r.run (48000 - blockSize);
        for (int i = 0; i < 8 && r.looper().state != LooperState::fadingOut; ++i)
            r.run (blockSize);
        ASSERT_EQ (r.looper().state, LooperState::fadingOut);
        ASSERT_TRUE (r.looper().holdFade);
        auto& old = r.looper();

        load (*r.p.recordingBuffer, 4800, 0, LooperState::empty, [] (int) { return 0.0f; });
        r.p.targetLooperIndex = 0;
        r.p.stopRecording();
        ASSERT_EQ (old.state, LooperState::replaced) << "it fades out beside the phrase";
        r.run (blockSize);
        ASSERT_EQ (r.p.recordingBuffer->state, LooperState::fadingIn);

        r.host.set (ParameterIds::decayRateSeconds, 10.0f);
        r.run (blockSize);
        r.run (24000);

        EXPECT_NE (old.state, LooperState::playing);
        EXPECT_LT (r.peakOfLast (4800), 1.0e-4f) << "the last 0.1 s";
    }

    // The revival itself: a hold that ran out, then a new hold during its fade.
    {
        SCOPED_TRACE ("hold ran out, then a hold change during its fade");
        RevivalRig r;
        ASSERT_TRUE (r.prepared);
        r.host.set (ParameterIds::decayRateSeconds, 1.0f);
        load (r.looper(), phrase, crossfade);
        r.run (48000 + 2 * blockSize);
        ASSERT_EQ (r.looper().state, LooperState::fadingOut);

        r.host.set (ParameterIds::decayRateSeconds, 10.0f);
        r.run (blockSize);
        r.run (24000);

        EXPECT_EQ (r.looper().state, LooperState::playing);
        EXPECT_GT (r.peakOfLast (4800), 0.3f) << "the last 0.1 s";
    }
}

// "Infinite" (the hold knob's maximum, and its default) brings a hold-faded loop back as any other
// hold does, and then nothing ends it.
TEST (HoldRevival, AHoldWithNoEndRevivesALoopAndKeepsIt)
{
    struct Row
    {
        const char* name;
        bool macro;
        const char* holdId;
        float maximum;
    };
    const Row rows[] { { "hold to its maximum", false, ParameterIds::decayRateSeconds, 15.0f },
                       { "macro hold to 60 s", true, ParameterIds::macroDecayRateSeconds, 60.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        RevivalRig r;
        ASSERT_TRUE (r.prepared);
        if (row.macro)
        {
            r.host.set (ParameterIds::macroMode, 1.0f);
            r.run (blockSize);
        }
        r.host.set (row.holdId, 1.0f);
        load (r.looper(), phrase, crossfade);
        r.run (48000 + 2 * blockSize);
        ASSERT_EQ (r.looper().state, LooperState::fadingOut);

        r.host.set (row.holdId, row.maximum);
        r.run (blockSize);
        r.run (10 * 48000);

        EXPECT_EQ (r.looper().state, LooperState::playing);
        EXPECT_GT (r.peakOfLast (4800), 0.3f) << "the last 0.1 s";
    }
}
