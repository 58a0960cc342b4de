/*
 * Checks what LooperRenderer::render makes of a hand-filled LooperBuffer: its fades, the blend at
 * a pass's seam, where positions wrap, a gliding rate, and whether its two rendering paths agree.
 * Each call takes the record, a Stretch describing the samples wanted, an Output to add them to,
 * and an Owner that is called back when a pass begins or wraps, a hold runs out or a fade-out
 * ends. The record carries position, state and fade from one call to the next, so stretches must
 * be rendered in order. Expected values are worked out from length, crossfade and rate, or come
 * from a second render.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "processor/LooperRenderer.h"
#include "support/LargestStep.h"

// The renderer alone, without a processor: a record filled by hand, an owner that only counts what
// it is told, and the output of one channel.
namespace
{
constexpr double twoPi = 6.283185307179586;

// Passes always cover the whole record (no jitter); an emptied record stays as it was otherwise.
class CountingOwner final : public LooperRenderer::Owner
{
public:
    void passBegins (LooperBuffer&) override { ++passesBegun; }

    void passWrapped (LooperBuffer& record, bool) override
    {
        ++wraps;
        // The owner chooses the bounds of the next pass. Writing the same ones at every wrap keeps
        // the wrap points fixed, which the positions expected further down rely on.
        record.passStart = 0;
        record.passEnd = record.length;
    }

    // Asked for when a hold runs out; the value returned is the length of the fade that follows.
    // The default of 0 serves the tests that hold forever.
    int holdFadeLength (const LooperBuffer&) override { return fadeAtHoldExpiry; }
    void fadedOut (LooperBuffer& record) override
    {
        ++emptied;
        // The owner is what empties the record. RecordFixture::render looks at this state before
        // each block and stops there.
        record.state = LooperState::empty;
    }

    int passesBegun = 0, wraps = 0, emptied = 0;
    int fadeAtHoldExpiry = 0;
};

// A record and its owner, ready to render. Construction leaves the record playing over its full
// length; a test then overwrites state, fade, rate or position before it calls render().
struct RecordFixture
{
    RecordFixture (int phrase, int crossfade, const std::function<float (int)>& content)
    {
        record.audio = std::make_unique<juce::AudioBuffer<float>> (1, phrase + crossfade + 1);
        // The length includes the crossfade, and content is written there too: those samples are
        // blended with the start of the next pass. A phrase of 4750 with a crossfade of 480 gives
        // 5230 samples.
        record.length = phrase + crossfade;
        record.crossfadeLength = crossfade;
        record.passStart = 0;
        record.passEnd = record.previousPassEnd = record.length;
        for (int i = 0; i < record.length; ++i)
            record.audio->setSample (0, i, content (i));
        record.state = LooperState::playing;
    }

    // Renders in blocks of 128, as the audio block would (which leaves empty and paused records
    // alone), and returns what the record added.
    std::vector<float> render (int numSamples, bool reverse = false, double rate = 1.0, std::vector<double>* positions = nullptr)
    {
        constexpr int block = 128;
        // Zeros to begin with, because the renderer adds to its targets and because whatever
        // follows an early stop has to read as silence.
        std::vector<float> out ((size_t) numSamples, 0.0f);
        for (int start = 0; start < numSamples; start += block)
        {
            // Looked at between blocks only. A fade-out of 1000 samples ends inside the block from
            // 896 to 1023, so the silence from 1000 to 1023 is the renderer's own work and only
            // the samples from 1024 on are left untouched.
            if (record.state == LooperState::empty || record.state == LooperState::paused)
                break;

            LooperRenderer::Stretch stretch;
            // The last block may be shorter: 1000 samples make seven blocks of 128 and one of 104.
            stretch.numSamples = std::min (block, numSamples - start);
            stretch.blockSize = block;
            stretch.reverse = reverse;
            stretch.rate = rate;
            stretch.holdForever = holdForever;
            stretch.holdSamples = holdSamples;

            if (positions == nullptr)
            {
                LooperRenderer::Output output;
                output.targets[0] = out.data() + start;
                output.numChannels = 1;
                LooperRenderer::render (record, stretch, output, owner);
                continue;
            }

            // One sample at a time, to see where each one was read.
            for (int i = 0; i < stretch.numSamples; ++i)
            {
                // A copy keeps direction, rate and hold while the stretch shrinks to one sample.
                auto single = stretch;
                single.startSample = 0;
                single.numSamples = 1;
                single.blockSize = 1;
                // Taken before the call, because rendering moves the position on. Entry i is the
                // position before sample i, so the difference between entries i and i + 1 is the
                // step made by sample i.
                positions->push_back (record.readPosition);
                LooperRenderer::Output output;
                output.targets[0] = out.data() + start + i;
                output.numChannels = 1;
                LooperRenderer::render (record, single, output, owner);
            }
        }
        return out;
    }

    LooperBuffer record;
    CountingOwner owner;
    bool holdForever = true;
    juce::uint64 holdSamples = 0;
};

} // namespace

//==============================================================================
// Over a record of constant level the output is the envelope itself.
TEST (LooperRendererEnvelope, FadeInRisesFromSilenceAndFadesOutFallWithoutSwelling)
{
    constexpr int fade = 1000;

    struct Case
    {
        const char* name;
        int state;
        int fadePosition;
        float firstGain;   // the gain of the first sample
        int endState;      // once the fade is over
        int emptied;
    };

    // Only the fade-outs reach the owner's fadedOut(). The renderer itself turns pausing into
    // paused, and it leaves fadingIn and replaced as they are once their fades are over. The last
    // row starts 750 samples into a fade of 1000, so its first gain is 1 - 750 / 1000 = 0.25.
    const Case cases[] = {
        { "fading in", LooperState::fadingIn, 0, 0.0f, LooperState::fadingIn, 0 },
        { "fading out", LooperState::fadingOut, 0, 1.0f, LooperState::empty, 1 },
        { "pausing", LooperState::pausing, 0, 1.0f, LooperState::paused, 0 },
        { "replaced", LooperState::replaced, 0, 1.0f, LooperState::replaced, 0 },
        { "fading out from a cut fade-in at a quarter", LooperState::fadingOut, 750, 0.25f, LooperState::empty, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecordFixture fixture (48000, 0, [] (int) { return 1.0f; });
        auto& record = fixture.record;
        record.state = c.state;
        record.fadeLength = fade;
        record.fadePosition = c.fadePosition;

        // Twice the full fade, so that at least half of the output shows what follows it.
        const auto out = fixture.render (2 * fade);
        EXPECT_NEAR (out[0], c.firstGain, 1.0e-6f);
        EXPECT_EQ (record.state, c.endState);
        EXPECT_EQ (fixture.owner.emptied, c.emptied);

        const auto rising = c.state == LooperState::fadingIn;
        const auto remaining = fade - c.fadePosition;
        for (size_t i = 1; i < out.size(); ++i)
        {
            ASSERT_LE (out[i], 1.0f + 1.0e-6f) << "at " << i;
            if (rising)
                ASSERT_GE (out[i], out[i - 1]) << "at " << i;
            else
                ASSERT_LE (out[i], out[i - 1]) << "at " << i;
        }

        if (rising)
        {
            EXPECT_NEAR (out[fade / 2], 0.5f, 0.01f);
            EXPECT_NEAR (out[fade], 1.0f, 1.0e-6f);
            EXPECT_NEAR (out.back(), 1.0f, 1.0e-6f);
        }
        else
        {
            // Halfway through what is left of the fade, half the first gain remains. In the last
            // row 250 samples are left, so out[125] should be near 0.125.
            EXPECT_NEAR (out[(size_t) remaining / 2], c.firstGain / 2.0f, 0.01f);
            // Exact zeros are asked for. In the replaced row render() does not stop early, so
            // there every one of them comes from the renderer.
            for (auto i = (size_t) remaining; i < out.size(); ++i)
                ASSERT_EQ (out[i], 0.0f) << "at " << i;
        }
    }
}

// The hold ends inside the third block of 128 (samples 256 to 383), so this also shows that the
// fade does not wait for a block to begin.
TEST (LooperRendererEnvelope, HoldExpiryStartsTheFadeOnTheNextSample)
{
    RecordFixture fixture (48000, 0, [] (int) { return 1.0f; });
    fixture.holdForever = false;
    fixture.holdSamples = 300;
    fixture.owner.fadeAtHoldExpiry = 200;

    const auto out = fixture.render (1000);

    // Full level up to and including the sample that finds the hold over.
    for (size_t i = 0; i <= 301; ++i)
        ASSERT_NEAR (out[i], 1.0f, 1.0e-6f) << "at " << i;
    EXPECT_LT (out[302], 1.0f);
    // The owner's 200 samples set the pace: half level near sample 402, silence by 502.
    EXPECT_NEAR (out[302 + 100], 0.5f, 0.01f);
    for (size_t i = 303; i < out.size(); ++i)
        ASSERT_LE (out[i], out[i - 1]) << "at " << i;
    EXPECT_EQ (out[302 + 200], 0.0f);
    EXPECT_EQ (fixture.owner.emptied, 1);
}

//==============================================================================
// 0.1 s phrases whose end does not join their start: without the crossfade every wrap would jump.
TEST (LooperRendererCrossfade, SeamStepsAreNoLargerThanTheSignalsOwn)
{
    // 4750 samples hold about 43.54 periods of 440 Hz, so the phrase ends out of step with its
    // start: the sine is about 0.15 at 0 and about -0.27 at 4750.
    constexpr int phrase = 4750, crossfade = 480;
    const auto sine = [] (int i) { return 0.5f * (float) std::sin (twoPi * 440.0 * (double) i / 48000.0 + 0.3); };
    // Guards the test itself: if the phrase's two ends happened to meet, the seam would be smooth
    // even without a crossfade.
    ASSERT_GT (std::abs (sine (phrase) - sine (0)), 0.2f);

    for (const auto reverse : { false, true })
    {
        for (const auto rate : { 0.5, 1.0, 1.498307, 2.0 })
        {
            SCOPED_TRACE ((reverse ? "reverse at " : "forward at ") + std::to_string (rate));
            RecordFixture fixture (phrase, crossfade, sine);
            // Current and target rate are both set, so there is no glide and the step limit below
            // holds for the whole output.
            fixture.record.playbackRate.setCurrentAndTargetValue (rate);
            fixture.record.readPosition = reverse ? phrase - 1.0 : 0.0;

            // Three and a half phrases at any rate, for instance 8312 samples at 2.0, so that
            // several seams are heard.
            const auto out = fixture.render ((int) (3.5 * phrase / rate), reverse, rate);
            EXPECT_GE (fixture.owner.wraps, 2);

            // The steepest step of a sine is its amplitude times its phase increment: about 0.029
            // at rate 1.0 and 0.058 at 2.0. The extra tenth leaves room for the blend, yet stays
            // far below the jump of about 0.41 between the phrase's ends.
            const auto ownStep = (float) (0.5 * twoPi * 440.0 * rate / 48000.0);
            EXPECT_LE (largestStep (out), ownStep * 1.1f);
        }
    }
}

//==============================================================================
TEST (LooperRendererAdvance, PositionsAdvanceAndWrapWhereExpected)
{
    // A 1000-sample record with a 100-sample crossfade: a forward pass wraps once past 900 and
    // starts again at 0 (the overshoot dropped); a reverse pass wraps once below 0 and starts
    // again at 900.
    struct Case
    {
        const char* name;
        bool reverse;
        double rate;
        double start;
        int samples;
        double expectedPosition;
        int expectedWraps;
        int expectedPassesBegun;   // wraps plus a position check at the start of a call
    };

    // Position 900 is still read, so a pass at rate 1.0 takes 901 samples and 1000 samples end at
    // 99. At 1.5 the 601st step reaches 901.5 and wraps, and the 99 samples left give 148.5. In
    // reverse at 2.0 the 451st step falls to -2 and wraps, and the 49 left give 900 - 98 = 802. A
    // start outside the pass begins a new one without counting as a wrap.
    const Case cases[] = {
        { "forward", false, 1.0, 0.0, 1000, 99.0, 1, 1 },
        { "forward, two passes", false, 1.0, 0.0, 2 * 901 + 5, 5.0, 2, 2 },
        { "forward, a fifth up", false, 1.5, 0.0, 700, 99 * 1.5, 1, 1 },
        { "forward, an octave down", false, 0.5, 0.0, 1801 + 10, 5.0, 1, 1 },
        { "forward from beyond the pass", false, 1.0, 950.0, 10, 10.0, 0, 1 },
        { "reverse", true, 1.0, 900.0, 1000, 801.0, 1, 1 },
        { "reverse, an octave up", true, 2.0, 900.0, 500, 802.0, 1, 1 },
        { "reverse from below the record", true, 1.0, -5.0, 10, 890.0, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecordFixture fixture (900, 100, [] (int) { return 0.25f; });
        auto& record = fixture.record;
        record.playbackRate.setCurrentAndTargetValue (c.rate);
        record.readPosition = c.start;

        fixture.render (c.samples, c.reverse, c.rate);
        EXPECT_NEAR (record.readPosition, c.expectedPosition, 1.0e-9);
        EXPECT_EQ (fixture.owner.wraps, c.expectedWraps);
        EXPECT_EQ (fixture.owner.passesBegun, c.expectedPassesBegun);
        // Counts output samples, whatever the rate and however often the pass wrapped.
        EXPECT_EQ (record.samplesPlayed, (juce::uint64) c.samples);
        // Both remain at 1000, because CountingOwner sets the same end at every wrap.
        EXPECT_EQ (record.previousPassEnd, record.passEnd);
    }
}

TEST (LooperRendererAdvance, RateGlidesToItsTargetAndTheReadFollows)
{
    RecordFixture fixture (48000, 0, [] (int i) { return (float) i / 48000.0f; });
    auto& record = fixture.record;
    // A glide takes 100 steps. The length is set first, then the rate is placed at 1.0 with
    // nothing left to glide.
    record.playbackRate.reset (100);
    record.playbackRate.setCurrentAndTargetValue (1.0);

    std::vector<double> positions;
    // The new rate arrives through the stretch: the record's own target is still 1.0 here, so it
    // is the render call that starts the glide.
    fixture.render (300, false, 2.0, &positions);

    // Steps of 1 + k / 100 during the glide (150.5 samples in all), then steps of 2: the rate is
    // taken afresh for every sample.
    EXPECT_NEAR (positions[1] - positions[0], 1.01, 1.0e-9);
    EXPECT_NEAR (positions[100] - positions[99], 2.0, 1.0e-9);
    EXPECT_NEAR (positions[299] - positions[298], 2.0, 1.0e-9);
    // One hundred steps of 1 + k / 100 for k from 1 to 100: 100 + 5050 / 100 = 150.5.
    EXPECT_NEAR (positions[100], 150.5, 1.0e-9);
}

//==============================================================================
// The short path for steady stretches must give the general path's samples exactly, whatever the
// state, direction, rate, channels and pass bounds: every row renders the same record both ways.
TEST (LooperRendererSteadyRuns, GiveTheGeneralPathsSamplesBitForBit)
{
    struct Case
    {
        const char* name;
        int state;
        bool reverse;
        double rate;
        int crossfade;
        int channels;        // of the record
        bool monoToStereo;
        bool jitter;         // passes of random bounds
        bool skips;
        juce::uint64 hold;   // 0: forever
        int fadeLength, fadePosition;
    };

    const Case cases[] = {
        { "playing forward", LooperState::playing, false, 1.0, 300, 2, false, false, false, 0, 0, 0 },
        { "playing reverse a fifth up", LooperState::playing, true, 1.498307, 300, 2, false, false, false, 0, 0, 0 },
        { "playing until its hold runs out", LooperState::playing, false, 1.259921, 200, 2, false, false, false, 7000, 0, 0 },
        { "fading in an octave down, mono", LooperState::fadingIn, false, 0.5, 300, 1, false, false, false, 0, 9000, 0 },
        { "fading out, mono to stereo", LooperState::fadingOut, true, 1.0, 300, 1, true, false, false, 0, 8000, 1000 },
        { "pausing", LooperState::pausing, false, 0.749154, 100, 2, false, false, false, 0, 6000, 0 },
        { "replaced, long past its fade", LooperState::replaced, false, 1.0, 300, 2, false, false, false, 0, 500, 0 },
        { "jittered passes with skips", LooperState::playing, false, 1.122462, 250, 2, false, true, true, 0, 0, 0 },
        { "jittered reverse passes with skips", LooperState::playing, true, 0.890899, 250, 2, false, true, true, 0, 0, 0 },
        { "no crossfade: reads across the record's end", LooperState::playing, false, 0.943874, 0, 2, false, false, false, 0, 0, 0 },
        { "no crossfade, reverse", LooperState::playing, true, 1.5, 0, 1, false, false, false, 0, 0, 0 },
    };

    // Passes of random bounds inside the record, or the whole record.
    class PassOwner final : public LooperRenderer::Owner
    {
    public:
        explicit PassOwner (const Case& c) : jitter (c.jitter), skips (c.skips) {}

        void passBegins (LooperBuffer& record) override
        {
            // The flags move along by one pass, oldest first; in another order a flag would be
            // overwritten before it was handed on. A skip is therefore drawn one pass before it
            // applies.
            record.skippedPreviousPass = record.skipThisPass;
            record.skipThisPass = record.skipNextPass;
            record.skipNextPass = skips && random.nextInt (3) == 0;
        }

        void passWrapped (LooperBuffer& record, bool) override
        {
            // Keeps random passes inside the record. With 4250 samples and a crossfade of 250 the
            // window is 3750: a pass starts at 1874 at the latest, is at least 501 long, and ends
            // at 1874 + 501 + 1874 = 4249 at most. The first pass still covers the whole record,
            // as bounds are drawn only at a wrap.
            const auto window = record.length - 2 * record.crossfadeLength;
            record.passStart = jitter ? random.nextInt (window / 2) : 0;
            record.passEnd = jitter ? record.passStart + 2 * record.crossfadeLength + 1 + random.nextInt (window / 2)
                                    : record.length;
        }

        int holdFadeLength (const LooperBuffer&) override { return 3000; }
        void fadedOut (LooperBuffer& record) override { record.state = LooperState::empty; }

    private:
        bool jitter, skips;
        // A fixed seed and a new owner for each render give both paths the same draws. A path that
        // called the owner at other times would get other bounds or skips from there on.
        juce::Random random { 9 };
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        constexpr int phrase = 4000, total = 30000;

        struct Rendered
        {
            std::vector<float> left, right;
            LooperBuffer record;
        };

        // Renders one row from a fresh record. Content, block lengths and the owner's draws all
        // come from fixed seeds, so steadyRuns is the only thing that differs between two calls.
        const auto renderAll = [&c] (bool steadyRuns)
        {
            Rendered out;
            out.left.assign (total, 0.0f);
            out.right.assign (total, 0.0f);

            auto& record = out.record;
            juce::Random content (3);
            // The 16 samples past the record's length are filled as well, so that a read beyond
            // its end finds the same values in both renders.
            record.audio = std::make_unique<juce::AudioBuffer<float>> (c.channels, phrase + c.crossfade + 16);
            for (int channel = 0; channel < c.channels; ++channel)
                for (int i = 0; i < record.audio->getNumSamples(); ++i)
                    record.audio->setSample (channel, i, content.nextFloat() * 2.0f - 1.0f);
            record.length = phrase + c.crossfade;
            record.crossfadeLength = c.crossfade;
            record.passStart = 0;
            record.passEnd = record.previousPassEnd = record.length;
            record.state = c.state;
            record.fadeLength = c.fadeLength;
            record.fadePosition = c.fadePosition;
            // Reverse rows start at 3999.75, so even the one at rate 1.0 reads between two samples
            // until its first wrap.
            record.readPosition = c.reverse ? record.length - c.crossfade - 0.25 : 0.0;
            record.playbackRate.setCurrentAndTargetValue (c.rate);

            PassOwner owner (c);
            juce::Random blocks (4);
            for (int start = 0; start < total;)
            {
                if (record.state == LooperState::empty || record.state == LooperState::paused)
                    break;

                // Blocks of 1 to 300 samples put the block boundaries at irregular places in
                // fades, passes and crossfades.
                const auto length = std::min (1 + blocks.nextInt (300), total - start);
                LooperRenderer::Stretch stretch;
                stretch.numSamples = length;
                stretch.blockSize = length;
                stretch.reverse = c.reverse;
                stretch.rate = c.rate;
                stretch.holdForever = c.hold == 0;
                stretch.holdSamples = c.hold;
                stretch.steadyRuns = steadyRuns;

                LooperRenderer::Output output;
                output.targets[0] = out.left.data() + start;
                output.targets[1] = out.right.data() + start;
                // This is the record's channel count, so the mono-to-stereo row passes 1 here
                // although both targets are set.
                output.numChannels = c.channels;
                output.monoToStereo = c.monoToStereo;
                LooperRenderer::render (record, stretch, output, owner);
                start += length;
            }
            return out;
        };

        const auto general = renderAll (false);
        const auto steady = renderAll (true);

        // Compares bits, which is stricter than comparing values: 0.0f and -0.0f would count as
        // different.
        EXPECT_EQ (std::memcmp (general.left.data(), steady.left.data(), total * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (general.right.data(), steady.right.data(), total * sizeof (float)), 0);
        // The records must agree too, since a path could leave a different position or fade behind
        // without its having reached the output yet.
        EXPECT_EQ (general.record.state, steady.record.state);
        EXPECT_EQ (general.record.readPosition, steady.record.readPosition);
        EXPECT_EQ (general.record.samplesPlayed, steady.record.samplesPlayed);
        EXPECT_EQ (general.record.fadePosition, steady.record.fadePosition);
        EXPECT_EQ (general.record.tailReadPosition, steady.record.tailReadPosition);
        EXPECT_EQ (general.record.inStartCrossfade, steady.record.inStartCrossfade);
        EXPECT_EQ (general.record.passStart, steady.record.passStart);
    }
}

// A direction change renders a record twice in one block, the old direction fading out and the new
// one fading in. A pause fade that ends in the first call leaves the record paused: the second call
// must add nothing, not play the paused phrase back in over the rest of the block.
TEST (LooperRendererEnvelope, APauseThatEndsDuringADirectionChangeStaysSilent)
{
    // Calls the renderer directly, because RecordFixture::render stops at a paused record and
    // would never make the second call.
    RecordFixture fixture (48000, 0, [] (int) { return 1.0f; });
    auto& record = fixture.record;
    record.state = LooperState::pausing;
    record.fadeLength = 64;
    // Far enough from both ends that 128 samples in either direction cannot wrap.
    record.readPosition = 1000.0;

    constexpr int block = 128;
    std::vector<float> out (block, 0.0f);
    LooperRenderer::Output output;
    output.targets[0] = out.data();
    output.numChannels = 1;

    LooperRenderer::Stretch stretch;
    stretch.numSamples = block;
    stretch.blockSize = block;

    stretch.startGain = 1.0f;
    stretch.endGain = 0.0f;
    // The pause fade of 64 samples ends halfway through this block, while the old direction is
    // still being faded out.
    LooperRenderer::render (record, stretch, output, fixture.owner);
    ASSERT_EQ (record.state, LooperState::paused);
    // A copy of the samples, as the second call renders into the same buffer.
    const auto afterOldDirection = out;

    stretch.reverse = true;
    stretch.startGain = 0.0f;
    stretch.endGain = 1.0f;
    LooperRenderer::render (record, stretch, output, fixture.owner);

    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], afterOldDirection[i]) << "at " << i;
}
