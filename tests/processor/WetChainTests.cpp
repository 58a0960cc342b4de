#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"

// The dry and wet levels and the filters, heard at the output. Two engines run side by side with the
// same loops and settings, one given an input tone and one silence: the silent one's output is the
// wet signal alone, and the difference between the two is what became of the dry input.

namespace
{
using Layout = EngineTestHost::Layout;

constexpr double twoPi = 6.283185307179586;
constexpr int blockSize = 512;
constexpr int settled = 9600; // past the gains' and the cutoffs' 0.05 s ramps

float tone (double hertz, juce::int64 t, float amplitude) { return amplitude * (float) std::sin (twoPi * hertz * (double) t / 48000.0); }

// Loop contents of whole cycles per second, so the loop joins without a seam of its own.
float loop100Hz (int i) { return tone (100.0, i, 0.5f); }
float loop5kHz (int i) { return tone (5000.0, i, 0.5f); }

struct TwinRun
{
    std::vector<float> withInput, wetOnly, input;
};

TwinRun runTwins (float dry, float wet, float highpass, float lowpass, float (*loop) (int), double inputHertz)
{
    TwinRun result;
    const auto signal = [inputHertz] (juce::int64 t, int) { return tone (inputHertz, t, 0.3f); };

    for (const auto withInput : { true, false })
    {
        EngineTestHost host (5);
        if (! host.prepare (48000.0, blockSize, Layout::monoToMono))
            return {};
        host.set (ParameterIds::recordingEnabled, 0.0f);
        host.set (ParameterIds::dryVolumePercent, dry);
        host.set (ParameterIds::wetVolumePercent, wet);
        host.set (ParameterIds::highpassFrequency, highpass);
        host.set (ParameterIds::lowpassFrequency, lowpass);
        PlayingLoops::load (*host.processor->loopers[0], 48000, 480, LooperState::playing, loop);

        auto& out = withInput ? result.withInput : result.wetOnly;
        host.run (48000, withInput ? EngineTestHost::Signal (signal) : EngineTestHost::Signal (EngineTestHost::silence), blockSize,
                  [&out] (juce::int64, const juce::AudioBuffer<float>& block)
                  { out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples()); });
    }

    for (juce::int64 t = 0; t < (juce::int64) result.withInput.size(); ++t)
        result.input.push_back (signal (t, 0));
    return result;
}

float peakAfterSettling (const std::vector<float>& samples)
{
    auto peak = 0.0f;
    for (size_t i = settled; i < samples.size(); ++i)
        peak = std::max (peak, std::abs (samples[i]));
    return peak;
}

// The largest difference between what the input became and the input times the dry gain.
float dryError (const TwinRun& run, float dryGain)
{
    auto largest = 0.0f;
    for (size_t i = settled; i < run.withInput.size(); ++i)
        largest = std::max (largest, std::abs ((run.withInput[i] - run.wetOnly[i]) - dryGain * run.input[i]));
    return largest;
}
} // namespace

TEST (WetChain, DryAndWetLevels)
{
    struct Case
    {
        const char* name;
        float dry, wet;
        float wetPeak; // the loop is a tone of 0.5
    };
    const Case cases[] = {
        { "dry 100, wet 0: the input alone, unchanged", 100.0f, 0.0f, 0.0f },
        { "dry 0, wet 100: the loops alone, at their own level", 0.0f, 100.0f, 0.5f },
        { "dry 50, wet 50: half of each", 50.0f, 50.0f, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runTwins (c.dry, c.wet, 50.0f, 15000.0f, PlayingLoops::tone, 1000.0);
        ASSERT_EQ (run.withInput.size(), (size_t) 48000);

        EXPECT_NEAR (peakAfterSettling (run.wetOnly), c.wetPeak, 0.01f);
        EXPECT_LT (dryError (run, c.dry / 100.0f), 1.0e-5f);
    }
}

TEST (WetChain, FiltersActOnTheWetSignalOnly)
{
    struct Case
    {
        const char* name;
        float highpass, lowpass;
        float (*loop) (int);
        double inputHertz;
        bool wetPasses;
    };
    const Case cases[] = {
        { "low-pass at 500 Hz takes 5 kHz out of the loops", 50.0f, 500.0f, loop5kHz, 5000.0, false },
        { "high-pass at 2 kHz takes 100 Hz out of the loops", 2000.0f, 15000.0f, loop100Hz, 100.0, false },
        { "the default filters pass 5 kHz", 50.0f, 15000.0f, loop5kHz, 5000.0, true },
        { "the default filters pass 100 Hz", 50.0f, 15000.0f, loop100Hz, 100.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runTwins (50.0f, 100.0f, c.highpass, c.lowpass, c.loop, c.inputHertz);
        ASSERT_EQ (run.withInput.size(), (size_t) 48000);

        if (c.wetPasses)
            EXPECT_GT (peakAfterSettling (run.wetOnly), 0.45f);
        else
            EXPECT_LT (peakAfterSettling (run.wetOnly), 0.025f);

        // The same frequency in the dry input passes untouched.
        EXPECT_LT (dryError (run, 0.5f), 1.0e-5f);
    }
}

// A clear of the wet filters' state hands the old state over for 5 ms. Heard with a loop whose tone
// stops shortly before the clear: from then on all the filters give is what their state leaves
// (the high-pass's rings for several milliseconds), so the cleared engine's output is that of the
// same engine without the clear, faded out linearly over 240 samples and silent from then on.
TEST (WetChain, AClearHandsTheFiltersOldStateOverForFiveMilliseconds)
{
    struct Row
    {
        const char* name;
        int preparedBlock, comparisonPreparedBlock; // the comparison is never cleared
        bool reset;
        int blockAfter;
    };
    const Row rows[] = {
        { "reset", blockSize, blockSize, true, blockSize },
        { "a block longer than any before", blockSize, 4 * blockSize, false, 4 * blockSize },
    };

    constexpr int clearAt = 47 * blockSize;
    constexpr int handOver = 240;
    static constexpr auto toneThenSilence = [] (int i) { return i < clearAt - 200 ? tone (100.0, i, 0.5f) : 0.0f; };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto render = [&row] (bool cleared)
        {
            std::vector<float> out;
            EngineTestHost host;
            if (! host.prepare (48000.0, cleared ? row.preparedBlock : row.comparisonPreparedBlock, Layout::monoToMono))
                return out;
            host.set (ParameterIds::recordingEnabled, 0.0f);
            host.set (ParameterIds::dryVolumePercent, 0.0f);
            host.set (ParameterIds::wetVolumePercent, 100.0f);
            PlayingLoops::load (*host.processor->loopers[0], 48000, 480, LooperState::playing, +toneThenSilence);
            host.run (clearAt, EngineTestHost::silence, blockSize);
            if (cleared && row.reset)
                host.processor->reset();
            host.run (4 * blockSize, EngineTestHost::silence, row.blockAfter, [&out] (juce::int64, const juce::AudioBuffer<float>& block)
                      { out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples()); });
            return out;
        };

        const auto kept = render (false), cleared = render (true);
        ASSERT_EQ (kept.size(), (size_t) 4 * blockSize);
        ASSERT_EQ (cleared.size(), kept.size());

        // The old state still rings all through the hand-over.
        auto ringing = 0.0f;
        for (int i = handOver / 2; i < handOver; ++i)
            ringing = std::max (ringing, std::abs (kept[(size_t) i]));
        ASSERT_GT (ringing, 0.01f);

        auto largestError = 0.0f;
        auto worst = 0;
        for (int i = 0; i < (int) kept.size(); ++i)
        {
            const auto remaining = std::max (0.0f, 1.0f - (float) (i + 1) / (float) handOver);
            const auto error = std::abs (cleared[(size_t) i] - remaining * kept[(size_t) i]);
            if (error > largestError)
            {
                largestError = error;
                worst = i;
            }
        }
        EXPECT_LT (largestError, 1.0e-5f) << "at sample " << worst << " after the clear";
    }
}
