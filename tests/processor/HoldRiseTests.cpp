#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"

// A finite hold change brings a fading looper back: it rises from the level its fade had reached to
// full level over the samples its fade had already run, rather than jumping.

namespace
{
using Layout = EngineTestHost::Layout;

constexpr float content = 0.5f;
constexpr int blockSize = 64;

float constant (int) { return content; }

struct HoldRig
{
    HoldRig()
    {
        prepared = host.prepare (48000.0, blockSize, Layout::monoToMono);
        host.set (ParameterIds::recordingEnabled, 0.0f);
        run (blockSize);
    }

    void run (int numSamples) { host.run (numSamples, EngineTestHost::silence, blockSize); }

    // A looper of constant content, fadePosition samples into a fade-out of fadeLength that began
    // because its hold ran out.
    LooperBuffer& fadingLooper (int slot, int fadeLength, int fadePosition)
    {
        auto& looper = *p.loopers[(size_t) slot];
        PlayingLoops::load (looper, 48000, 480, LooperState::fadingOut, constant);
        looper.readPosition = 5000.0; // clear of the loop-point crossfade
        looper.fadeLength = fadeLength;
        looper.fadePosition = fadePosition;
        looper.holdFade = true;
        return looper;
    }

    // The record's own gain, sample by sample, without the wet chain.
    std::vector<float> gains (LooperBuffer& record, int numSamples)
    {
        std::vector<float> out;
        for (int i = 0; i < numSamples; ++i)
        {
            p.wetBuffer.clear();
            p.addToBuffer (record, 0, 1, 1, 1, 0, false, false, 1.0f, 1.0f);
            out.push_back (p.wetBuffer.getSample (0, 0) / content);
        }
        return out;
    }

    EngineTestHost host;
    CairnV1AudioProcessor& p = *host.processor;
    bool prepared = false;
};
} // namespace

TEST (HoldRise, AFadingLooperRisesBackOverTheSamplesItsFadeHadRun)
{
    HoldRig rig;
    ASSERT_TRUE (rig.prepared);

    // A quarter of the way through its fade (1200 of 4800 samples run): at 75 %.
    auto& looper = rig.fadingLooper (0, 4800, 1200);
    rig.host.set (ParameterIds::decayRateSeconds, 5.0f);
    rig.run (blockSize); // the change reaches the looper at the start of this block

    EXPECT_EQ (looper.state, LooperState::playing);
    EXPECT_EQ (looper.samplesPlayed, (juce::uint64) blockSize) << "the hold starts again at the change";
    EXPECT_EQ (looper.fadePosition, 1200 - blockSize);

    // The fade runs backwards: 1/4800 louder per sample, full level exactly 1200 samples after the
    // change, and full level from then on.
    const auto out = rig.gains (looper, 2000);
    for (int k = 0; k < 2000; ++k)
    {
        const auto samplesSinceChange = blockSize + k;
        const auto expected = samplesSinceChange < 1200 ? (float) (4800 - (1200 - samplesSinceChange)) / 4800.0f : 1.0f;
        ASSERT_NEAR (out[(size_t) k], expected, 1.0e-6f) << "sample " << samplesSinceChange << " after the change";
    }
    EXPECT_LT (out[1200 - blockSize - 1], 1.0f);
    EXPECT_EQ (out[1200 - blockSize], 1.0f);
    EXPECT_EQ (looper.fadePosition, 0);
}

TEST (HoldRise, AHoldEndingDuringTheRiseFadesOutFromTheLevelReached)
{
    HoldRig rig;
    ASSERT_TRUE (rig.prepared);

    // A rise of 120000 samples, longer than the shortest hold (one second).
    auto& looper = rig.fadingLooper (0, 150000, 120000);
    rig.host.set (ParameterIds::decayRateSeconds, 1.0f);
    rig.run (blockSize);
    ASSERT_EQ (looper.state, LooperState::playing);

    const auto out = rig.gains (looper, 60000);
    auto largestStep = 0.0f, loudest = 0.0f;
    for (size_t k = 1; k < out.size(); ++k)
    {
        largestStep = std::max (largestStep, std::abs (out[k] - out[k - 1]));
        loudest = std::max (loudest, out[k]);
    }

    // It rose to about half (30000 of 150000 left to undo after 48000 samples of hold), then fell by
    // the fade rule (100 % of 48480 samples) from there.
    EXPECT_EQ (looper.state, LooperState::fadingOut);
    EXPECT_NEAR (loudest, 1.0f - 72000.0f / 150000.0f, 1.0e-3f);
    EXPECT_LT (largestStep, 2.0f / 48480.0f);
    EXPECT_LT (out.back(), loudest - 0.1f);
}

TEST (HoldRise, ASlotThatAPhraseFadesInTowardsFinishesItsOwnFade)
{
    HoldRig rig;
    ASSERT_TRUE (rig.prepared);

    auto& target = rig.fadingLooper (1, 4800, 1200);
    auto& other = rig.fadingLooper (2, 4800, 1200);
    auto& recording = *rig.p.recordingBuffer;
    PlayingLoops::load (recording, 48000, 480, LooperState::fadingIn, constant);
    recording.fadeLength = 48480;
    rig.p.targetLooperIndex = 1;

    rig.host.set (ParameterIds::decayRateSeconds, 5.0f);
    rig.run (blockSize);

    // Brought back, it would be cut off where it stands when the phrase takes its slot.
    EXPECT_EQ (target.state, LooperState::fadingOut);
    EXPECT_EQ (target.fadePosition, 1200 + blockSize);
    EXPECT_EQ (other.state, LooperState::playing);
}
