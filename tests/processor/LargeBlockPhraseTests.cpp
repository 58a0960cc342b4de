#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "EngineTestHost.h"

// The same sound triggers, and its phrase begins at the same place, whatever blocks the host announces
// at preparation or sends: a sound early in a long block is recorded, not the silence after it, and a
// short sound is not measured over a long prepared block, where it would not reach the threshold.

namespace
{
using Layout = EngineTestHost::Layout;

constexpr double rate = 48000.0;
const float defaultThreshold = std::pow (10.0f, ParameterDefaults::thresholdVolumeDb / 20.0f);

// Noise that differs from sample to sample, uniform, RMS 1, so a phrase taken from the wrong place
// cannot match the input by chance.
float noise (juce::int64 t)
{
    auto x = (juce::uint32) t * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return 1.7320508f * ((float) (x & 0xffffu) / 32768.0f - 1.0f);
}

struct Sound
{
    const char* name;
    std::function<float (juce::int64 sinceOnset)> shape; // silent before the onset
    bool triggers;
};

const std::vector<Sound>& sounds()
{
    static const std::vector<Sound> all {
        { "0.05 s noise burst, RMS 0.2", [] (juce::int64 t) { return t < 2400 ? 0.2f * noise (t) : 0.0f; }, true },
        { "decaying hit, 50 ms", [] (juce::int64 t)
          { return t < 24000 ? 0.5f * noise (t) * (float) std::exp (-(double) t / (0.05 * rate)) : 0.0f; }, true },
        { "20 ms burst 5 dB over the threshold", [] (juce::int64 t)
          { return t < 960 ? defaultThreshold * 1.78f * noise (t) : 0.0f; }, true },
        { "20 ms burst 5 dB under the threshold", [] (juce::int64 t)
          { return t < 960 ? defaultThreshold * 0.56f * noise (t) : 0.0f; }, false },
    };
    return all;
}

struct Host
{
    const char* name;
    int prepared;
    std::vector<int> blocks; // sent in turn, over and over
    int onsetBlock;          // the index in blocks of the block that holds the onset
};

struct Phrase
{
    const char* name;
    bool synced; // a 1/64 bar at 120 BPM, else 0.1 s
};

struct Recorded
{
    bool started = false;
    juce::int64 startBlockEnd = -1; // the end of the block in which the recording started
    std::vector<float> phrase;
};

Recorded record (const Host& host, const Phrase& phrase, const Sound& sound, juce::int64 onset, juce::int64 length)
{
    EngineTestHost engine;
    Recorded result;
    if (! engine.prepare (rate, host.prepared, Layout::monoToMono))
        return result;

    auto& p = *engine.processor;
    engine.playHead.tempo = 120.0;
    if (phrase.synced)
    {
        engine.set (ParameterIds::tempoSynced, 1.0f);
        engine.set (ParameterIds::looperBufferLengthSynced, 0.0f);
    }
    else
    {
        engine.set (ParameterIds::looperBufferLengthSeconds, 0.1f);
    }

    size_t next = 0;
    const auto sizes = [&] { return host.blocks[next++ % host.blocks.size()]; };
    const auto input = [&] (juce::int64 t, int) { return t < onset ? 0.0f : sound.shape (t - onset); };
    engine.run (length, input, sizes, [&] (juce::int64 first, const juce::AudioBuffer<float>& block)
    {
        if (! result.started && p.isRecording.load())
        {
            result.started = true;
            result.startBlockEnd = first + block.getNumSamples();
        }
    });

    for (auto* looper : p.loopers)
        if (looper->state != LooperState::empty)
        {
            result.started = true;
            result.phrase.assign (looper->audio->getReadPointer (0), looper->audio->getReadPointer (0) + looper->length);
            break;
        }
    return result;
}

double rmsOf (const std::vector<float>& samples)
{
    auto sum = 0.0;
    for (auto x : samples)
        sum += (double) x * x;
    return std::sqrt (sum / (double) juce::jmax ((size_t) 1, samples.size()));
}

long firstSound (const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return (long) i;
    return -1;
}
} // namespace

TEST (LargeHostBlocks, APhraseHoldsItsSoundWhereverItFallsInTheHostsBlocks)
{
    const std::vector<Host> hosts {
        { "prepared 512, sent 512", 512, { 512 }, 0 },
        { "prepared 4096, sent 512", 4096, { 512 }, 0 },
        { "prepared 8192, sent 512", 8192, { 512 }, 0 },
        { "prepared and sent 4096", 4096, { 4096 }, 0 },
        { "prepared and sent 8192", 8192, { 8192 }, 0 },
        { "prepared and sent 16384", 16384, { 16384 }, 0 },
        { "prepared 8192, sent 8192, 37, 4096, 511 in turn", 8192, { 8192, 37, 4096, 511 }, 0 },
    };
    const Phrase phrases[] = { { "0.1 s", false }, { "1/64 bar at 120 BPM", true } };
    const Host reference = hosts.front();

    for (const auto& host : hosts)
    {
        // The first block of the host's onset block kind that starts after 1 s.
        juce::int64 cycle = 0, offset = 0;
        for (size_t i = 0; i < host.blocks.size(); ++i)
        {
            if ((int) i < host.onsetBlock)
                offset += host.blocks[i];
            cycle += host.blocks[i];
        }
        const auto blockStart = offset + cycle * ((juce::int64) rate / cycle + 1);
        const auto blockLength = (juce::int64) host.blocks[(size_t) host.onsetBlock];
        const std::pair<const char*, juce::int64> onsets[] = { { "at the start", blockStart },
                                                               { "in the middle", blockStart + blockLength / 2 },
                                                               { "at the end", blockStart + blockLength - 64 } };

        for (const auto& [where, onset] : onsets)
            for (const auto& phrase : phrases)
                for (const auto& sound : sounds())
                {
                    SCOPED_TRACE (std::string (host.name) + ", onset " + where + " of its block, " + phrase.name + ", " + sound.name);
                    const auto length = onset + (juce::int64) rate;
                    const auto heard = record (host, phrase, sound, onset, length);

                    if (! sound.triggers)
                    {
                        EXPECT_FALSE (heard.started) << "a sound under the threshold records nowhere";
                        continue;
                    }

                    EXPECT_TRUE (heard.started);
                    const auto soundAt = firstSound (heard.phrase);
                    EXPECT_GE (soundAt, 0) << "the phrase holds the sound";
                    if (soundAt < 0)
                        continue;

                    // The phrase is the input from one place on, nothing taken from elsewhere.
                    const auto phraseStart = onset - soundAt;
                    auto mismatches = 0;
                    for (size_t i = 0; i < heard.phrase.size(); ++i)
                    {
                        const auto t = phraseStart + (juce::int64) i;
                        if (heard.phrase[i] != (t < onset ? 0.0f : sound.shape (t - onset)))
                            ++mismatches;
                    }
                    EXPECT_EQ (mismatches, 0);

                    // A block that holds the onset and is longer than the window starts the recording.
                    if (blockLength > 960 && onset < blockStart + blockLength - 960)
                        EXPECT_EQ (heard.startBlockEnd, blockStart + blockLength) << "the onset's block triggers";

                    const auto expected = record (reference, phrase, sound, onset, length);
                    ASSERT_TRUE (expected.started);
                    const auto levelDb = 20.0 * std::log10 (rmsOf (heard.phrase) / rmsOf (expected.phrase));
                    EXPECT_LT (std::abs (levelDb), 2.0) << "phrase level against blocks of 512, dB";
                    EXPECT_LE (std::abs (soundAt - firstSound (expected.phrase)), 512)
                        << "onset at phrase sample " << soundAt << ", at blocks of 512 " << firstSound (expected.phrase);
                }
    }
}

// The threshold knob shows the level the trigger compares: a short sound that triggers is seen above
// the threshold line, however long a block the host announced.
TEST (LargeHostBlocks, TheMeterShowsTheComparedLevel)
{
    EngineTestHost engine;
    ASSERT_TRUE (engine.prepare (rate, 8192, Layout::monoToMono));
    auto& p = *engine.processor;
    const auto burst = sounds()[2];
    auto loudest = 0.0f;
    engine.run (2 * (juce::int64) rate, [&] (juce::int64 t, int) { return t < 48000 ? 0.0f : burst.shape (t - 48000); }, 512,
                [&] (juce::int64, const juce::AudioBuffer<float>&) { loudest = std::max (loudest, p.inputLevel.load()); });
    EXPECT_GT (loudest, defaultThreshold);
}
