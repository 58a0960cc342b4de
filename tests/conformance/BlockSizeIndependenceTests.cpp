// The same input rendered in blocks of different sizes gives the same phrase: what the engine works
// out per sample (the phrase length, pass bounds) lands on the same sample relative to where the
// phrase began; what follows a block boundary (the trigger, the start of playback, the hold, which
// runs from the exchange at the end of the fade-in's block) lands within one block; every pass
// sounds equally loud. The recording begins with the last 20 ms of input (or the block, if longer),
// so a phrase holds a little more or less of the silence before the note: with a phrase of 1.5 s
// that is well under 0.1 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "processor/EngineTestHost.h"
#include "processor/ParameterIds.h"

namespace
{
constexpr double rate = 48000.0;

// What one rendering showed, in absolute sample positions.
struct Rendering
{
    juce::int64 trigger = -1;            // end of the block in which the recording started
    juce::int64 playStart = -1;          // first sample of the phrase's playback
    juce::int64 fadeOutStart = -1;       // first sample of the fade-out at the end of the hold
    int phraseLength = 0;                // the recorded length, crossfade included
    std::set<juce::int64> passStarts;    // first sample of every pass
    std::vector<float> output;           // the first channel
    int largestBlock = 0;

    // Loudness in dB of the output over each whole pass.
    std::vector<double> passLoudness() const
    {
        std::vector<double> loudness;
        for (auto it = passStarts.begin(); it != passStarts.end() && std::next (it) != passStarts.end(); ++it)
        {
            const auto from = *it, to = *std::next (it);
            double sum = 0.0;
            for (auto i = from; i < to && i < (juce::int64) output.size(); ++i)
                sum += (double) output[(size_t) i] * (double) output[(size_t) i];
            loudness.push_back (10.0 * std::log10 (sum / (double) (to - from) + 1.0e-20));
        }
        return loudness;
    }
};

// A steady 480 Hz tone from 0.05 s to 2 s: a whole number of periods per phrase, so the loop's
// crossfade joins it in phase wherever the recording began.
float tone (juce::int64 t, int)
{
    const auto seconds = (double) t / rate;
    if (seconds < 0.05 || seconds > 2.0)
        return 0.0f;
    return 0.3f * (float) std::sin (6.283185307179586 * 480.0 * seconds);
}

Rendering render (int preparedBlock, const std::function<int()>& blockSizes)
{
    EngineTestHost host (7);
    EXPECT_TRUE (host.prepare (rate, preparedBlock));
    host.set (ParameterIds::dryVolumePercent, 0.0f);
    host.set (ParameterIds::wetVolumePercent, 100.0f);
    host.set (ParameterIds::looperBufferLengthSeconds, 1.5f);
    host.set (ParameterIds::looperBufferNumber, 1.0f);
    host.set (ParameterIds::fadeTimePercentage, 20.0f);
    host.set (ParameterIds::decayRateSeconds, 8.0f);

    Rendering result;
    const auto& slot = host.processor->looperSnapshots[0];
    const auto& recording = host.processor->looperSnapshots[(size_t) CairnV1AudioProcessor::recordingSnapshot];

    host.run ((juce::int64) (10.5 * rate), tone, blockSizes, [&] (juce::int64 first, const juce::AudioBuffer<float>& block)
    {
        const auto end = first + block.getNumSamples();
        result.largestBlock = juce::jmax (result.largestBlock, block.getNumSamples());
        for (int i = 0; i < block.getNumSamples(); ++i)
            result.output.push_back (block.getSample (0, i));

        if (result.trigger < 0 && host.processor->isRecording.load())
            result.trigger = end;

        // The phrase plays from the recording record while it fades in, then from looper slot 0.
        const auto& playing = recording.state.load() == LooperState::fadingIn ? recording : slot;
        const auto state = playing.state.load();
        if (state == LooperState::empty)
            return;

        if (result.playStart < 0)
        {
            result.playStart = end - (juce::int64) playing.samplesPlayed.load();
            result.phraseLength = playing.length.load();
        }
        if (state == LooperState::fadingOut && result.fadeOutStart < 0)
            result.fadeOutStart = end - playing.fadePosition.load();
        if (state == LooperState::playing || state == LooperState::fadingIn || state == LooperState::fadingOut)
            result.passStarts.insert (end - (juce::int64) std::llround (playing.readPosition.load() - (double) playing.passStart.load()));
    });
    return result;
}

// Pass starts relative to the start of playback.
std::set<juce::int64> relative (const Rendering& rendering)
{
    std::set<juce::int64> starts;
    for (auto start : rendering.passStarts)
        starts.insert (start - rendering.playStart);
    return starts;
}
} // namespace

TEST (BlockSizeIndependence, TriggerRecordingFadesAndPassesDoNotDependOnTheBlockSize)
{
    const auto reference = render (1, [] { return 1; });
    ASSERT_GT (reference.trigger, 0);
    ASSERT_GT (reference.playStart, reference.trigger);
    ASSERT_GT (reference.fadeOutStart, reference.playStart);
    ASSERT_GE (reference.passStarts.size(), 4u) << "the phrase must play several passes";

    juce::Random random (3);
    struct Case
    {
        const char* name;
        int prepared;
        std::function<int()> sizes;
    };
    const std::vector<Case> cases {
        { "blocks of 7", 7, [] { return 7; } },
        { "blocks of 64", 64, [] { return 64; } },
        { "blocks of 512", 512, [] { return 512; } },
        { "random blocks up to 1024", 1024, [&random] { return 1 + random.nextInt (1024); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto rendering = render (c.prepared, c.sizes);
        const auto oneBlock = (juce::int64) rendering.largestBlock;

        // Following a block boundary: within one block.
        EXPECT_LE (std::abs (rendering.trigger - reference.trigger), oneBlock);
        EXPECT_LE (std::abs (rendering.playStart - reference.playStart), oneBlock);
        EXPECT_LE (std::abs ((rendering.fadeOutStart - rendering.playStart) - (reference.fadeOutStart - reference.playStart)),
                   oneBlock);

        // Worked out per sample: the same sample, relative to the start of playback.
        EXPECT_EQ (rendering.phraseLength, reference.phraseLength);
        EXPECT_EQ (relative (rendering), relative (reference));

        const auto loudness = rendering.passLoudness();
        const auto referenceLoudness = reference.passLoudness();
        ASSERT_EQ (loudness.size(), referenceLoudness.size());
        for (size_t pass = 0; pass < loudness.size(); ++pass)
            EXPECT_NEAR (loudness[pass], referenceLoudness[pass], 0.1) << "pass " << pass;
    }
}
