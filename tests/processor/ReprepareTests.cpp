#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"

namespace
{
using Layout = EngineTestHost::Layout;

// No new phrase and no dry input: the output is the loops alone.
void hearLoopsAlone (EngineTestHost& host)
{
    host.set (ParameterIds::recordingEnabled, 0.0f);
    host.set (ParameterIds::dryVolumePercent, 0.0f);
    host.set (ParameterIds::wetVolumePercent, 100.0f);
}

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
    double tailReadPosition;
};

RecordFigures figuresOf (const LooperBuffer& record)
{
    return { record.capacity(), record.readPosition, record.length, record.crossfadeLength, record.resumePosition,
             record.tailReadPosition };
}
} // namespace

// From 44.1 to 48 kHz every record that holds a phrase is resampled and its positions scaled, so it
// sounds at the same pitch, in use or beyond the count; an empty one keeps its buffer.
TEST (Repreparation, RateChangeResamplesLoopsInUseAndKeepsTheirPitch)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (44100.0, 256, Layout::monoToMono));
    auto& p = *host.processor;
    hearLoopsAlone (host);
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
    const auto emptyBefore = figuresOf (*p.loopers[4]);
    const auto* emptyAudioBefore = p.loopers[4]->audio.get();

    ASSERT_TRUE (host.prepare (48000.0, 256, Layout::monoToMono));
    const auto ratio = 48000.0 / 44100.0;

    // Slots 0 to 2 are in use, slot 3 is beyond the count.
    for (size_t slot = 0; slot < 4; ++slot)
    {
        SCOPED_TRACE ("slot " + std::to_string (slot));
        const auto after = figuresOf (*p.loopers[slot]);
        EXPECT_EQ (after.capacity, (int) ((double) before[slot].capacity * ratio));
        EXPECT_DOUBLE_EQ (after.readPosition, before[slot].readPosition * ratio);
        EXPECT_EQ (after.length, (int) ((double) before[slot].length * ratio));
        EXPECT_EQ (after.crossfadeLength, (int) ((double) before[slot].crossfadeLength * ratio));
        EXPECT_DOUBLE_EQ (after.resumePosition, before[slot].resumePosition * ratio);
        EXPECT_DOUBLE_EQ (after.tailReadPosition, before[slot].tailReadPosition * ratio);
    }

    {
        SCOPED_TRACE ("phrase fading in");
        const auto after = figuresOf (*p.recordingBuffer);
        EXPECT_EQ (after.capacity, (int) ((double) recordingBefore.capacity * ratio));
        EXPECT_DOUBLE_EQ (after.readPosition, recordingBefore.readPosition * ratio);
        EXPECT_EQ (after.length, (int) ((double) recordingBefore.length * ratio));
    }

    {
        SCOPED_TRACE ("empty slot 4");
        const auto untouched = figuresOf (*p.loopers[4]);
        EXPECT_EQ (p.loopers[4]->audio.get(), emptyAudioBefore);
        EXPECT_EQ (untouched.capacity, emptyBefore.capacity);
        EXPECT_EQ (untouched.readPosition, emptyBefore.readPosition);
        EXPECT_EQ (untouched.length, emptyBefore.length);
    }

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

// A looper paused in a slot above a count lowered during the pause plays again at its resume: after
// a change of rate it loops at the new rate's period, at its own pitch.
TEST (Repreparation, LooperPausedAboveALoweredCountResumesAtItsPitch)
{
    // 480 Hz at 48 kHz: a period of exactly 100 samples, 48 periods in the phrase.
    const auto tone480 = [] (int i) { return 0.4f * (float) std::sin (6.283185307179586 * (double) i / 100.0); };
    constexpr int phrase = 4800, crossfade = 48;

    for (const double newRate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (newRate);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 256, Layout::monoToMono));
        auto& p = *host.processor;
        hearLoopsAlone (host);
        host.set (ParameterIds::looperBufferNumber, 3.0f);
        host.run (256, EngineTestHost::silence, 256);

        for (const size_t slot : { 1u, 2u })
            PlayingLoops::load (*p.loopers[slot], phrase, crossfade, LooperState::playing, +tone480);
        p.pauseRequested = true;
        host.run (9600, EngineTestHost::silence, 256);
        host.set (ParameterIds::looperBufferNumber, 1.0f);
        host.run (256, EngineTestHost::silence, 256);
        ASSERT_EQ (p.loopers[1]->state, LooperState::paused);
        ASSERT_EQ (p.loopers[2]->state, LooperState::paused);

        ASSERT_TRUE (host.prepare (newRate, 256, Layout::monoToMono));
        const auto ratio = newRate / 48000.0;
        p.resumeRequested = true;

        std::vector<float> output;
        const auto samples = (juce::int64) (0.3 * newRate);
        host.run (samples, EngineTestHost::silence, 256, [&output] (juce::int64, const juce::AudioBuffer<float>& block)
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
                output.push_back (block.getSample (0, i));
        });
        output.erase (output.begin(), output.begin() + (std::ptrdiff_t) (0.05 * newRate));

        for (const size_t slot : { 1u, 2u })
        {
            SCOPED_TRACE ("slot " + std::to_string (slot));
            EXPECT_NE (p.loopers[slot]->state, LooperState::paused);
            EXPECT_EQ (p.loopers[slot]->length, (int) ((double) (phrase + crossfade) * ratio));
        }
        EXPECT_NEAR (measuredFrequency (output, newRate), 480.0, 480.0 * 0.005);
    }
}

// After a change to a higher rate the first phrase starts at its trigger, as it does after a first
// preparation at that rate: the empty recording record, sized at the old rate, is given a buffer
// that fits the phrase before the phrase comes.
TEST (Repreparation, FirstPhraseAfterAHigherRateStartsAtItsTrigger)
{
    constexpr double highRate = 192000.0;
    std::optional<juce::int64> reference;

    for (const bool changed : { false, true })
    {
        SCOPED_TRACE (changed ? "48 kHz, then 192 kHz" : "192 kHz from the start");
        EngineTestHost host;
        auto& p = *host.processor;
        p.setNonRealtime (true); // a buffer asked for is delivered before the next block
        if (changed)
        {
            ASSERT_TRUE (host.prepare (48000.0, 256, Layout::monoToMono));
            host.run (256, EngineTestHost::silence, 256);
        }
        ASSERT_TRUE (host.prepare (highRate, 256, Layout::monoToMono));
        EXPECT_EQ (p.normalCapacity.load(), 768001);

        const auto loudFrom = host.position + 4096;
        std::optional<juce::int64> startedAt;
        host.run (16384, [loudFrom] (juce::int64 i, int)
        { return i >= loudFrom ? 0.5f * (float) std::sin (6.283185307179586 * 220.0 * (double) i / highRate) : 0.0f; },
                  256, [&] (juce::int64 first, const juce::AudioBuffer<float>&)
        {
            if (! startedAt.has_value() && p.isRecording.load())
                startedAt = first - loudFrom;
        });

        ASSERT_TRUE (startedAt.has_value());
        if (! reference.has_value())
            reference = startedAt;
        else
            EXPECT_EQ (*startedAt, *reference) << "samples from the loud input to the recording's start";
    }
}

// Prepared again at a rate whose half lies below the low-pass cutoff, a playing loop keeps its level:
// the filter is never set above half the rate, where it rings up to the limiter and may stay there.
TEST (Repreparation, LoopKeepsItsLevelAtARateBelowTwiceTheLowpassCutoff)
{
    for (const double newRate : { 24000.0, 22050.0, 16000.0 })
    {
        SCOPED_TRACE (newRate);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 256, Layout::monoToMono));
        auto& p = *host.processor;
        hearLoopsAlone (host);
        host.set (ParameterIds::lowpassFrequency, 15000.0f);
        host.run (256, EngineTestHost::silence, 256);
        PlayingLoops::fillLoopers (p, 1, 4800, 48);

        std::vector<float> peaks;
        const auto keep = [&peaks] (juce::int64, const juce::AudioBuffer<float>& block)
        { peaks.push_back (block.getMagnitude (0, 0, block.getNumSamples())); };
        host.run (4864, EngineTestHost::silence, 256, keep);
        const auto level = peaks.back();
        EXPECT_GT (level, 0.4f);
        peaks.clear();

        ASSERT_TRUE (host.prepare (newRate, 256, Layout::monoToMono));
        host.run ((juce::int64) (0.3 * newRate), EngineTestHost::silence, 256, keep);
        EXPECT_LT (*std::max_element (peaks.begin(), peaks.end()), level * 1.05f);
        EXPECT_NEAR (peaks.back(), level, level * 0.02f);
    }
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

    // A larger block: the wet buffer grows, the history holds a block and the trigger's window before it.
    EXPECT_GE (p.wetBuffer.getNumSamples(), 1024);
    EXPECT_EQ (p.inputHistoryBuffer.getNumSamples(), 1024 + 960);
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
