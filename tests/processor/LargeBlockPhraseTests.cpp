#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EngineTestHost.h"

// A host block longer than the phrase (an offline bounce, say) holds the whole phrase at once. The
// sound that fires the trigger is at the end of that block, so that is where the phrase comes from:
// a phrase taken from the block's start would be the silence before the sound.

namespace
{
using Layout = EngineTestHost::Layout;

constexpr juce::int64 onset = 48000;      // 1.000 s: 1151 samples before the end of its block at 4096, 8192 and 16384
constexpr juce::int64 burstLength = 4800; // 0.1 s

// Silence, then a 0.1 s burst of noise that differs from sample to sample, so a phrase taken from the
// wrong place cannot match it by chance.
float noiseBurst (juce::int64 t, int)
{
    if (t < onset || t >= onset + burstLength)
        return 0.0f;
    auto x = (juce::uint32) t * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return 0.5f * ((float) (x & 0xffffu) / 32768.0f - 1.0f);
}
} // namespace

TEST (LargeHostBlocks, APhraseShorterThanTheBlockIsTheEndOfTheTriggeringBlock)
{
    struct Row
    {
        const char* name;
        int blockSize;
        bool synced;   // a 1/64 bar at 120 BPM, else seconds
        float seconds;
    };
    const Row rows[] = {
        { "0.1 s at block 8192", 8192, false, 0.1f },
        { "1/64 bar at block 4096", 4096, true, 0.0f },
        { "1/64 bar at block 8192", 8192, true, 0.0f },
        { "0.25 s at block 16384", 16384, false, 0.25f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, row.blockSize, Layout::monoToMono));
        auto& p = *host.processor;
        host.playHead.tempo = 120.0;
        host.set (ParameterIds::dryVolumePercent, 0.0f);
        host.set (ParameterIds::wetVolumePercent, 100.0f);
        if (row.synced)
        {
            host.set (ParameterIds::tempoSynced, 1.0f);
            host.set (ParameterIds::looperBufferLengthSynced, 0.0f);
        }
        else
        {
            host.set (ParameterIds::looperBufferLengthSeconds, row.seconds);
        }

        juce::int64 triggerBlockEnd = -1;
        double sumOfSquares = 0.0;
        juce::int64 counted = 0;
        host.run (3 * 48000, noiseBurst, row.blockSize, [&] (juce::int64 first, const juce::AudioBuffer<float>& block)
        {
            const auto end = first + block.getNumSamples();
            if (triggerBlockEnd < 0 && p.isRecording.load())
                triggerBlockEnd = end;

            for (int i = 0; i < block.getNumSamples(); ++i)
                if (first + i >= 2 * 48000)
                {
                    sumOfSquares += (double) block.getSample (0, i) * block.getSample (0, i);
                    ++counted;
                }
        });

        const auto blockOfOnset = onset / row.blockSize;
        ASSERT_EQ (triggerBlockEnd, (blockOfOnset + 1) * row.blockSize) << "the onset's block triggers";

        const auto& looper = *p.loopers[0];
        ASSERT_EQ (looper.state, LooperState::playing);
        ASSERT_LE (looper.length, row.blockSize) << "the block holds the whole phrase";
        ASSERT_GT ((juce::int64) looper.length, triggerBlockEnd - onset) << "the phrase reaches back before the onset";

        // Every sample of the phrase, its crossfade tail included, is the input that ended the block.
        auto mismatches = 0, firstMismatch = -1;
        for (int i = 0; i < looper.length; ++i)
            if (looper.audio->getSample (0, i) != noiseBurst (triggerBlockEnd - looper.length + i, 0))
            {
                ++mismatches;
                if (firstMismatch < 0)
                    firstMismatch = i;
            }
        EXPECT_EQ (mismatches, 0) << "first at phrase sample " << firstMismatch << " of " << looper.length;

        const auto rms = std::sqrt (sumOfSquares / (double) juce::jmax ((juce::int64) 1, counted));
        EXPECT_GT (rms, 0.02) << "the loop from 2 s to 3 s";
    }
}
