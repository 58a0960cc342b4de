#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"

namespace
{
using Layout = EngineTestHost::Layout;

// 441 Hz at 44.1 kHz: a period of exactly 100 samples.
float tone441 (int i) { return 0.4f * (float) std::sin (6.283185307179586 * (double) i / 100.0); }

// Frequency from the rising zero crossings, interpolated between samples.
double measuredFrequency (const std::vector<float>& samples, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            const auto t = (double) (i - 1) + (double) -samples[i - 1] / (double) (samples[i] - samples[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (double) (crossings - 1) * sampleRate / (last - first) : 0.0;
}

struct RecordFigures
{
    int capacity;
    double readPosition;
    int length;
    int crossfadeLength;
    double resumePosition;
};

RecordFigures figuresOf (const LooperBuffer& record)
{
    return { record.capacity(), record.readPosition, record.length, record.crossfadeLength, record.resumePosition };
}
} // namespace

// From 44.1 to 48 kHz the loops in use are resampled and their positions scaled, so they sound at the
// same pitch; a looper beyond the count keeps its samples and positions.
TEST (Repreparation, RateChangeResamplesLoopsInUseAndKeepsTheirPitch)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (44100.0, 256, Layout::monoToMono));
    auto& p = *host.processor;
    host.set (ParameterIds::recordingEnabled, 0.0f);
    host.set (ParameterIds::dryVolumePercent, 0.0f);
    host.set (ParameterIds::wetVolumePercent, 100.0f);
    host.set (ParameterIds::looperBufferNumber, 3.0f);
    host.run (256, EngineTestHost::silence, 256);

    for (int slot = 0; slot < 4; ++slot)
        PlayingLoops::load (*p.loopers[(size_t) slot], 44100, 441, LooperState::playing, tone441);
    // Slot 1 paused, with a place to resume from.
    p.loopers[1]->state = LooperState::paused;
    p.loopers[1]->resumePosition = 1000.0;

    // A phrase fading in is played on as a looper after the exchange: it is resampled as well.
    PlayingLoops::load (*p.recordingBuffer, 44100, 441, LooperState::fadingIn, tone441);
    p.recordingBuffer->fadeLength = 1000000;

    host.run (1000, EngineTestHost::silence, 256);
    const auto recordingBefore = figuresOf (*p.recordingBuffer);
    std::array<RecordFigures, 4> before {};
    for (size_t slot = 0; slot < 4; ++slot)
        before[slot] = figuresOf (*p.loopers[slot]);

    ASSERT_TRUE (host.prepare (48000.0, 256, Layout::monoToMono));
    const auto ratio = 48000.0 / 44100.0;

    for (size_t slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE ("slot " + std::to_string (slot));
        const auto after = figuresOf (*p.loopers[slot]);
        EXPECT_EQ (after.capacity, (int) ((double) before[slot].capacity * ratio));
        EXPECT_DOUBLE_EQ (after.readPosition, before[slot].readPosition * ratio);
        EXPECT_EQ (after.length, (int) ((double) before[slot].length * ratio));
        EXPECT_EQ (after.crossfadeLength, (int) ((double) before[slot].crossfadeLength * ratio));
        EXPECT_DOUBLE_EQ (after.resumePosition, before[slot].resumePosition * ratio);
    }

    {
        SCOPED_TRACE ("phrase fading in");
        const auto after = figuresOf (*p.recordingBuffer);
        EXPECT_EQ (after.capacity, (int) ((double) recordingBefore.capacity * ratio));
        EXPECT_DOUBLE_EQ (after.readPosition, recordingBefore.readPosition * ratio);
        EXPECT_EQ (after.length, (int) ((double) recordingBefore.length * ratio));
    }

    const auto untouched = figuresOf (*p.loopers[3]);
    EXPECT_EQ (untouched.capacity, before[3].capacity);
    EXPECT_EQ (untouched.readPosition, before[3].readPosition);
    EXPECT_EQ (untouched.length, before[3].length);

    // Only slot 0 plays on: its pitch at the new rate.
    for (size_t slot = 1; slot < 5; ++slot)
        p.loopers[slot]->state = LooperState::empty;
    p.recordingBuffer->state = LooperState::empty;

    std::vector<float> output;
    host.run (48000, EngineTestHost::silence, 256, [&output] (juce::int64, const juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
            output.push_back (block.getSample (0, i));
    });
    output.erase (output.begin(), output.begin() + 4800);

    EXPECT_NEAR (measuredFrequency (output, 48000.0), 441.0, 441.0 * 0.005);
    EXPECT_EQ (p.tandemManager.pitchSequencer.playbackInfo.sampleRate.load(), 48000.0);
}

// The same rate and block size again: the loops stay as they are.
TEST (Repreparation, SameRateKeepsEverything)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 256, Layout::stereoToStereo));
    auto& p = *host.processor;
    host.run (256, EngineTestHost::silence, 256);
    PlayingLoops::fillLoopers (p, 3);
    host.run (700, EngineTestHost::silence, 256);
    const auto before = figuresOf (*p.loopers[0]);
    const auto* audioBefore = p.loopers[0]->audio.get();

    ASSERT_TRUE (host.prepare (48000.0, 1024, Layout::stereoToStereo));
    const auto after = figuresOf (*p.loopers[0]);
    EXPECT_EQ (p.loopers[0]->audio.get(), audioBefore);
    EXPECT_EQ (after.readPosition, before.readPosition);
    EXPECT_EQ (after.length, before.length);
    EXPECT_EQ (p.loopers[0]->state, LooperState::playing);
    EXPECT_TRUE (p.justPrepared);

    // A larger block: the wet buffer grows, the history holds at least a block.
    EXPECT_GE (p.wetBuffer.getNumSamples(), 1024);
    EXPECT_EQ (p.inputHistoryBuffer.getNumSamples(), 1024);
}

// Another channel count prepares from scratch: every loop is dropped.
TEST (Repreparation, ChannelCountChangePreparesFromScratch)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (44100.0, 256, Layout::stereoToStereo));
    auto& p = *host.processor;
    host.run (256, EngineTestHost::silence, 256);
    PlayingLoops::fillLoopers (p, 3);

    ASSERT_TRUE (host.prepare (48000.0, 256, Layout::monoToStereo));
    for (auto* looper : p.loopers)
    {
        EXPECT_EQ (looper->state, LooperState::empty);
        EXPECT_EQ (looper->capacity(), 192001);
        EXPECT_EQ (looper->numChannels(), 1);
    }
    EXPECT_EQ (p.inputHistoryBuffer.getNumChannels(), 1);
    EXPECT_EQ (p.tandemManager.pitchSequencer.playbackInfo.sampleRate.load(), 48000.0);

    // And it plays on.
    host.run (4096, EngineTestHost::silence, 256);
    EXPECT_TRUE (p.isPrepared.load());
}
