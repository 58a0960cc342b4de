/*
 * Runs the processor's audio block at six sample rates and five block-size patterns, counting heap
 * allocations and malformed output samples, both of which must come to zero. A wrapper around each
 * processBlock call takes the counts, while a callback given to the host's run watches the
 * recording flag to show that phrases really were recorded. The zero means something only if the
 * counter works, so a separate test makes allocations on purpose and expects them to be seen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EngineTestHost.h"
#include "support/AllocationGuard.h"

namespace
{
using Layout = EngineTestHost::Layout;

// Short phrases, fast fades, jitter, skips, a finite hold and moving filters: every path of the block.
void configureBusyEngine (EngineTestHost& host)
{
    host.set (ParameterIds::looperBufferLengthSeconds, 0.1f);
    host.set (ParameterIds::looperBufferNumber, 5.0f);
    host.set (ParameterIds::fadeTimePercentage, 5.0f);
    host.set (ParameterIds::slopCoefficient, 40.0f);
    host.set (ParameterIds::randomSkipPercentage, 30.0f);
    host.set (ParameterIds::decayRateSeconds, 1.0f);
    host.set (ParameterIds::wetVolumePercent, 100.0f);
    host.processor->decayRateUpdated();
    host.processor->currentPitchRatio = host.processor->getPitchRatio (7);
}

// A 50 ms burst every 0.3 s, loud enough to reach the limiter.
float bursts (juce::int64 t, int channel, double rate)
{
    // At 48000 Hz the period is 14400 samples: offsets 0 to 2400 sound and the rest are silent.
    // The gaps let one phrase end before the next burst starts another.
    const auto period = (juce::int64) (0.3 * rate);
    const auto within = t % period;
    if (within > (juce::int64) (0.05 * rate))
        return 0.0f;
    return 1.5f * (float) std::sin (6.283185307179586 * (330.0 + 110.0 * channel) * (double) t / rate);
}

// Rejects NaN, infinities and subnormals: min() is the smallest normal float, so a nonzero value
// below it in magnitude fails, while exact zero passes.
bool isWellFormed (float x)
{
    return std::isfinite (x) && (x == 0.0f || std::abs (x) >= std::numeric_limits<float>::min());
}
} // namespace

TEST (EngineAllocation, TheAudioBlockNeitherAllocatesNorGivesBadNumbersAtAnyRateAndBlockSize)
{
    struct Pattern
    {
        const char* name;
        int preparedBlock;
        int largestBlock;
        bool varying;
        double seconds;
    };
    // Single-sample blocks run for only 0.4 s, which still holds the bursts at 0 and 0.3 s and so
    // leaves room for the two phrases expected below.
    const std::vector<Pattern> patterns {
        { "blocks of 1", 1, 1, false, 0.4 },
        { "blocks of 64", 64, 64, false, 1.5 },
        { "blocks of 4096", 4096, 4096, false, 1.5 },
        { "varying up to the prepared 512", 512, 512, true, 1.5 },
        { "varying up to 4096, prepared for 512", 512, 4096, true, 1.5 },
    };

    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + pattern.name);
            // A new host for each pair, so work buffers grown under an earlier pattern cannot hide
            // an allocation in this one.
            EngineTestHost host (5);
            ASSERT_TRUE (host.prepare (rate, pattern.preparedBlock, Layout::stereoToStereo));
            configureBusyEngine (host);

            auto longestSoFar = pattern.preparedBlock;
            size_t unexpectedAllocations = 0, badSamples = 0;
            host.processWrapper = [&] (juce::AudioBuffer<float>& block)
            {
                juce::MidiBuffer midi;
                size_t allocations = 0;
                {
                    // Scoped to processBlock alone, and read before the scope closes, so the
                    // test's own work stays out of the count.
                    const ScopedAllocationCount count;
                    host.processor->processBlock (block, midi);
                    allocations = count.count();
                }
                // Only a block longer than any before may grow the work buffers.
                if (block.getNumSamples() <= longestSoFar)
                    unexpectedAllocations += allocations;
                // Raised only after the check. Prepared for 512, a first block of 700 may
                // allocate, but a following one of 600 may not.
                longestSoFar = std::max (longestSoFar, block.getNumSamples());

                for (int channel = 0; channel < block.getNumChannels(); ++channel)
                    for (int i = 0; i < block.getNumSamples(); ++i)
                        badSamples += isWellFormed (block.getSample (channel, i)) ? 0 : 1;
            };

            juce::Random sizes (11);
            const auto nextSize = [&]
            {
                // nextInt gives 0 to largestBlock - 1, so adding 1 rules out empty blocks and
                // makes the largest size reachable.
                return pattern.varying ? 1 + sizes.nextInt (pattern.largestBlock) : pattern.largestBlock;
            };

            auto phrases = 0;
            auto wasRecording = false;
            host.run ((juce::int64) (pattern.seconds * rate), [rate] (juce::int64 t, int c) { return bursts (t, c, rate); },
                      nextSize, [&] (juce::int64, const juce::AudioBuffer<float>&)
            {
                const auto recording = host.processor->isRecording.load();
                // Counts changes from idle to recording, so a phrase spanning many blocks counts
                // once.
                phrases += recording && ! wasRecording ? 1 : 0;
                wasRecording = recording;
            });

            EXPECT_EQ (unexpectedAllocations, 0u);
            EXPECT_EQ (badSamples, 0u);
            EXPECT_GE (phrases, 2) << "the run must exercise recording and looping";
        }
    }
}

TEST (EngineAllocation, TheGuardSeesAnAllocation)
{
    const ScopedAllocationCount count;
    void* volatile memory = ::operator new (16);
    ::operator delete (memory);
    // Read after the memory was freed: the count is of allocations made, not of those still held.
    EXPECT_GE (count.count(), 1u);

    if (allocationGuardSeesMalloc())
    {
        const ScopedAllocationCount bufferCount;
        juce::AudioBuffer<float> buffer (2, 64);
        // Escapes, so an optimising build cannot drop the allocation.
        float* volatile escaped = buffer.getWritePointer (0);
        juce::ignoreUnused (escaped);
        EXPECT_GE (bufferCount.count(), 1u) << "audio buffers allocate through malloc";
    }
}
