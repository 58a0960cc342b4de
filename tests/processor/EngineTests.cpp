/*
 * Checks the looping engine against exact sample counts, positions and levels. Some tests push
 * generated input through processBlock with EngineTestHost and read the processor's state after a
 * block; others plant a finished phrase with loadRecord and render it by calling addToBuffer,
 * mostly through renderAlone, so that no trigger or neighbouring looper mixes into the result.
 * Each test builds its own processor and shares no state with the next. Within a test, prepare
 * comes before the parameters and before a record is planted, because the records get their
 * channels and capacity there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "EngineTestHost.h"
#include "support/LargestStep.h"

namespace
{
using Layout = EngineTestHost::Layout;

constexpr double twoPi = 6.283185307179586;

// 0.5 s of silence, then 0.2 s of 440 Hz at -6 dBFS, then silence.
float defaultBurst (juce::int64 sample, int)
{
    // The burst covers samples 24000 to 33599. In blocks of 512 its start falls into block 46
    // (24000 / 512 = 46.875), which the scenario test below counts on.
    const auto start = 24000, length = 9600;
    if (sample < start || sample >= start + length)
        return 0.0f;
    // The phase counts from the burst's own start, so its first sample is exactly zero and the
    // level rises from there without a click.
    return 0.5011872f * (float) std::sin (twoPi * 440.0 * (double) (sample - start) / 48000.0);
}

// Fills a record as a finished recording would leave it: phrase plus crossfade tail of content.
void loadRecord (LooperBuffer& record, int phrase, int crossfade, const std::function<float (int)>& content)
{
    // The length includes the tail: a phrase of 4800 with a crossfade of 480 gives 5280, where
    // 4800 to 5279 is the material that sounds on over the start of the next pass.
    record.length = phrase + crossfade;
    record.crossfadeLength = crossfade;
    record.passStart = 0;
    record.passEnd = record.length;
    record.previousPassEnd = record.length;
    // The record must already have been prepared with enough room. A failure returns from this
    // helper before any audio is written, while the calling test goes on.
    ASSERT_LT (record.length, record.capacity());
    for (int channel = 0; channel < record.numChannels(); ++channel)
        for (int i = 0; i < record.length; ++i)
            record.audio->setSample (channel, i, content (i));
    // Playing from the first sample, nothing played and no pass marked for skipping. Tests that
    // need a fade, a skip or another position overwrite these fields after the call.
    record.state = LooperState::playing;
    record.readPosition = 0.0;
    record.samplesPlayed = 0;
    record.skipThisPass = record.skipNextPass = record.skippedPreviousPass = false;
    record.inStartCrossfade = false;
}

// Index 0 is not zero here (0.5 * sin 0.3 is about 0.148), so a record filled with this sounds
// from its first sample.
float sine (int i) { return 0.5f * (float) std::sin (twoPi * 440.0 * i / 48000.0 + 0.3); }

// Renders one record alone, sample by sample into a fresh wet buffer, and returns what it added.
std::vector<float> renderAlone (CairnV1AudioProcessor& processor, LooperBuffer& record, int numSamples, bool reverse,
                                std::vector<double>* positions = nullptr)
{
    std::vector<float> out;
    out.reserve ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // Noted before the render call moves it, so positions[i] is the place out[i] was read
        // from. Callers find wraps by comparing neighbouring entries.
        if (positions != nullptr)
            positions->push_back (record.readPosition);
        // addToBuffer adds to what the wet buffer holds, so without clearing it each value would
        // contain the sum of the earlier ones.
        processor.wetBuffer.clear();
        // One sample from offset 0, with the gain at 1 from start to end, so what comes out is the
        // record's own content with its fades and crossfades.
        processor.addToBuffer (record, 0, 1, 1, 1, 0, reverse, false, 1.0f, 1.0f);
        out.push_back (processor.wetBuffer.getSample (0, 0));
    }
    return out;
}

} // namespace

//==============================================================================
TEST (EngineScenario, DefaultBurstTriggersRecordsFadesInAndLoops)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;

    // 3 * 48000 for the phrase, 48000 more and one sample make 192001; the history holds 20 ms,
    // 0.02 * 48000 = 960.
    ASSERT_EQ (p.normalCapacity.load(), 192001);
    ASSERT_EQ (p.inputHistoryBuffer.getNumSamples(), 960);

    // Counted by the observer itself: block n covers samples 512 * n to 512 * n + 511, and the
    // checks see the state after that block was processed.
    juce::int64 blockIndex = 0;
    std::vector<float> output;
    output.reserve (1000 * 512);

    host.run (1000 * 512, defaultBurst, 512, [&] (juce::int64, const juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
            output.push_back (block.getSample (0, i));

        // Looked up again in each block rather than once before the run, so the checks follow the
        // pointer should the engine aim it at another record.
        const auto& recording = *p.recordingBuffer;
        SCOPED_TRACE ("block " + std::to_string (blockIndex));

        if (blockIndex < 46)
        {
            // Blocks before the burst: nothing starts.
            EXPECT_FALSE (p.isRecording.load());
        }
        else if (blockIndex == 46)
        {
            // The first block holding the burst (it starts 64 samples before the block's end) triggers; the
            // phrase starts with the 960 samples of history, the burst's first samples at its end.
            EXPECT_TRUE (p.isRecording.load());
            // The write position stands right after the copied history. The length is 1.5 s, 72000
            // samples, plus the crossfade of 480; previousPassEnd leaves that tail out.
            EXPECT_EQ (recording.readPosition, 960.0);
            EXPECT_EQ (recording.crossfadeLength, 480);
            EXPECT_EQ (recording.length, 72480);
            EXPECT_EQ (recording.passEnd, 72480);
            EXPECT_EQ (recording.previousPassEnd, 72000);
            EXPECT_EQ (p.targetLooperIndex.load(), 0);
            // The 64 burst samples are the newest of the 960 in the history, so they lie at 960 -
            // 64 = 896 up to 959.
            for (int j = 0; j < 64; ++j)
                EXPECT_FLOAT_EQ (recording.audio->getSample (0, 896 + j), defaultBurst (24000 + j, 0));
        }
        else if (blockIndex == 185)
        {
            EXPECT_TRUE (p.isRecording.load());
            // 960 + 139 * 512 = 72128, still 352 samples short of 72480, so one more block is
            // needed to complete the phrase.
            EXPECT_EQ (recording.readPosition, 960.0 + 139 * 512);
        }
        else if (blockIndex == 186)
        {
            // 71520 samples after the history reach the length inside this block; the new phrase
            // plays from the block's start, fading in over 100 % of its length.
            EXPECT_FALSE (p.isRecording.load());
            EXPECT_EQ (recording.state, LooperState::fadingIn);
            EXPECT_EQ (recording.fadeLength, 72480);
            EXPECT_EQ (recording.samplesPlayed, 512u);
            // The seam between the copied history and the samples recorded after it: positions 959
            // and 960 must hold neighbouring input samples, with none lost or doubled.
            EXPECT_EQ (recording.audio->getSample (0, 959), defaultBurst (24063, 0));
            EXPECT_EQ (recording.audio->getSample (0, 960), defaultBurst (24064, 0));
        }
        else if (blockIndex == 326)
        {
            EXPECT_EQ (recording.state, LooperState::fadingIn);
            // Blocks 186 to 326 are 141 blocks, or 72192 samples, just short of the fade's 72480.
            // The next block takes the count to 72704 and so past the end.
            EXPECT_EQ (recording.samplesPlayed, 141u * 512u);
        }
        else if (blockIndex == 327)
        {
            // The fade-in completes in this block: the phrase becomes looper 0.
            EXPECT_EQ (recording.state, LooperState::empty);
            EXPECT_EQ (p.loopers[0]->state, LooperState::playing);
            // The count starts again at the handover; what was played while fading in does not
            // make the new looper look older when a target is chosen by time played.
            EXPECT_EQ (p.loopers[0]->samplesPlayed, 0u);
            EXPECT_TRUE (p.looperSnapshots[0].isNewLoop.load());
            // Back to -1, the value a record also has right after preparation.
            EXPECT_EQ (recording.displayColumn, -1);
        }

        if (blockIndex >= 327)
        {
            // A pass plays positions 0 .. length - crossfade (72001 samples at the original pitch),
            // counted from the first sample of block 186.
            const auto rendered = (blockIndex + 1) * 512 - 186 * 512;
            // In block 327, 142 * 512 = 72704 samples have been rendered, so the position must be
            // 72704 - 72001 = 703. The handover to the looper must not shift it.
            EXPECT_EQ (p.loopers[0]->readPosition, (double) (rendered % 72001));
        }
        ++blockIndex;
    });

    // Two later passes sound the same, sample for sample.
    const auto passStart = (size_t) (186 * 512 + 3 * 72001);
    // Three passes in, the fade-in (72480 samples, a little over one pass) and the dry burst are
    // both over, so the two passes compared contain the loop alone.
    auto largestDifference = 0.0f, largestLevel = 0.0f;
    for (size_t i = 0; i < 72001; ++i)
    {
        largestDifference = std::max (largestDifference, std::abs (output[passStart + i] - output[passStart + 72001 + i]));
        largestLevel = std::max (largestLevel, std::abs (output[passStart + i]));
    }
    // Without this, a silent output would pass the comparison, since silence equals silence.
    EXPECT_GT (largestLevel, 0.2f);
    EXPECT_LT (largestDifference, 1.0e-4f);
}

TEST (EngineTrigger, LevelExactlyAtThresholdNeitherStartsNorKeepsTheLatch)
{
    // The input is constant, so its level is the same over a window of any length once the window
    // is full, and a test can place it exactly on the threshold.
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 480, Layout::monoToMono));
    auto& p = *host.processor;
    host.set (ParameterIds::thresholdVolumeDb, -20.0f);
    host.set (ParameterIds::looperBufferLengthSeconds, 0.5f);

    const auto threshold = std::pow (10.0f, -20.0f / 20.0f);
    // The next float above the threshold, the smallest excess there is. Together with the exact
    // value it pins the comparison down as strictly greater.
    const auto above = std::nextafter (threshold, 1.0f);
    auto level = threshold;
    const auto constant = [&level] (juce::int64, int) { return level; };

    host.run (48000, constant, 480);
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_EQ (p.recordingBuffer->state, LooperState::empty);
    EXPECT_FLOAT_EQ (p.inputLevel.load(), threshold);

    // Set by hand, because the level so far has started nothing that could have set it. The next
    // block at the threshold must then clear it.
    p.triggerLatch = true;
    host.run (480, constant, 480);
    EXPECT_FALSE (p.triggerLatch) << "a level at the threshold clears the latch";

    // Held above the threshold for three phrase lengths: exactly one phrase.
    level = above;
    // Starts are counted as changes from not recording to recording, seen once per block. With 0.5
    // s phrases, 72000 samples would leave time for a second start if the latch did not hold it
    // back.
    int starts = 0;
    auto wasRecording = false;
    host.run (3 * 24000, constant, 480, [&] (juce::int64, const juce::AudioBuffer<float>&)
    {
        if (p.isRecording.load() && ! wasRecording)
            ++starts;
        wasRecording = p.isRecording.load();
    });
    EXPECT_EQ (starts, 1);
    EXPECT_TRUE (p.triggerLatch);

    // One block at the threshold releases the latch; once the history is above again, a phrase starts.
    level = threshold;
    host.run (480, constant, 480);
    EXPECT_FALSE (p.triggerLatch);
    level = above;
    // Two blocks of 480 fill the 960 samples of history. After the first, half the window still
    // holds the threshold level.
    host.run (960, constant, 480);
    EXPECT_TRUE (p.isRecording.load() || p.recordingBuffer->state != LooperState::empty);
}

TEST (EngineTrigger, TargetLooperChoice)
{
    struct Slot
    {
        // The values given to one looper before the trigger; played is what decides between
        // loopers that are playing.
        int state;
        juce::uint64 played;
        // Samples left of a fade-out. It matters only for slots in the fadingOut state.
        int fadeLeft;
    };
    struct Case
    {
        const char* name;
        int loopersInUse;
        // The fade length given to the recording buffer. A slot fading out qualifies if it has no
        // more than this left: 100 is accepted in the rows below, 101 is not.
        int recordingFade;
        std::array<Slot, 5> slots;
        int expected;
    };

    const auto P = LooperState::playing, E = LooperState::empty, F = LooperState::fadingOut;
    // Taken together the rows give the order of choice: the lowest empty slot, else the highest
    // slot whose fade-out ends in time, else the longest played with the lowest index winning a
    // tie. Slots from loopersInUse on take no part.
    const std::vector<Case> cases {
        { "all empty", 3, 100, { { { E, 0, 0 }, { E, 0, 0 }, { E, 0, 0 }, { E, 0, 0 }, { E, 0, 0 } } }, 0 },
        { "first empty slot", 3, 100, { { { P, 100, 0 }, { P, 200, 0 }, { E, 0, 0 }, { E, 0, 0 }, { E, 0, 0 } } }, 2 },
        { "longest played, lowest on a tie", 5, 100, { { { P, 5, 0 }, { P, 9, 0 }, { P, 9, 0 }, { P, 2, 0 }, { P, 1, 0 } } }, 1 },
        { "all played nothing", 5, 100, { { { P, 0, 0 }, { P, 0, 0 }, { P, 0, 0 }, { P, 0, 0 }, { P, 0, 0 } } }, 0 },
        { "fading out beats longer playing", 3, 100, { { { P, 900, 0 }, { F, 1, 100 }, { P, 5, 0 }, { E, 0, 0 }, { E, 0, 0 } } }, 1 },
        { "last fading candidate", 5, 100, { { { P, 9, 0 }, { F, 1, 50 }, { P, 5, 0 }, { F, 1, 80 }, { P, 1, 0 } } }, 3 },
        { "too much fade left", 5, 100, { { { P, 9, 0 }, { P, 7, 0 }, { P, 5, 0 }, { F, 2, 101 }, { P, 1, 0 } } }, 0 },
        { "empty beats fading", 5, 100, { { { P, 9, 0 }, { F, 1, 10 }, { P, 5, 0 }, { P, 3, 0 }, { E, 0, 0 } } }, 4 },
        { "slots beyond the count are never chosen", 2, 100, { { { P, 3, 0 }, { P, 7, 0 }, { E, 0, 0 }, { E, 0, 0 }, { E, 0, 0 } } }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
        auto& p = *host.processor;
        host.set (ParameterIds::looperBufferNumber, (float) c.loopersInUse);
        host.run (512, EngineTestHost::silence, 512);

        // The slots are filled only after the silent block, so that what the engine does in its
        // first block after preparation cannot overwrite them.
        for (size_t i = 0; i < 5; ++i)
        {
            auto& looper = *p.loopers[i];
            looper.state = c.slots[i].state;
            looper.samplesPlayed = c.slots[i].played;
            looper.fadeLength = 1000;
            // The fade is described by its position, so the samples left are turned round: 101
            // left of 1000 means position 899.
            looper.fadePosition = 1000 - c.slots[i].fadeLeft;
        }
        p.recordingBuffer->fadeLength = c.recordingFade;

        // Half scale in 512 of the window's 960 samples is loud enough to trigger within this one
        // block, so the choice is made from the slots exactly as planted.
        host.run (512, [] (juce::int64, int) { return 0.5f; }, 512);
        EXPECT_TRUE (p.isRecording.load());
        EXPECT_EQ (p.targetLooperIndex.load(), c.expected);
    }
}

//==============================================================================
TEST (EngineRendering, CrossfadedWrapsAreContinuousAtEveryPitch)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    auto& record = *p.loopers[0];

    for (const auto reverse : { false, true })
    {
        for (int semitones = -12; semitones <= 12; ++semitones)
        {
            SCOPED_TRACE ((reverse ? "reverse, " : "forward, ") + std::to_string (semitones) + " semitones");
            const auto ratio = p.getPitchRatio (semitones);
            p.currentPitchRatio = ratio;

            // 0.1 s phrases whose end does not join their start: without the crossfade every wrap jumps.
            loadRecord (record, 4800, 480, sine);
            // Current and target value are set together, so the rate does not glide. The step
            // between positions is constant from the first sample, which the bound on the signal's
            // step below relies on.
            record.playbackRate.setCurrentAndTargetValue (ratio);
            // Reverse starts inside the phrase and runs down towards its start; from position 0 it
            // would have to wrap at once.
            record.readPosition = reverse ? 4000.0 : 0.0;

            std::vector<double> positions;
            // Dividing by the ratio makes the run cover 14400 positions at each pitch. A forward
            // pass takes about 4801, so at least two wraps fall inside it.
            const auto out = renderAlone (p, record, (int) (3 * 4800 / ratio), reverse, &positions);

            auto wraps = 0;
            // The position moves one way within a pass, so a move against the playing direction is
            // a wrap: a fall when playing forwards, a rise in reverse.
            for (size_t i = 1; i < positions.size(); ++i)
                wraps += reverse ? positions[i] > positions[i - 1] : positions[i] < positions[i - 1];
            EXPECT_GE (wraps, 2);

            // The signal's own largest step at this rate.
            const auto ownStep = (float) (0.5 * twoPi * 440.0 * ratio / 48000.0);
            // The steepest slope of a sine is amplitude times angular step, 0.0288 at a ratio of
            // 1. A tenth more is left for the crossfade and interpolation; a click at a wrap would
            // exceed it.
            EXPECT_LE (largestStep (out), ownStep * 1.1f);
        }
    }
}

TEST (EngineRendering, RandomSkipAtNoneAndAll)
{
    // At these two ends the outcome does not depend on the random draw, so each pass can be
    // checked instead of an average over many.
    for (const auto percentage : { 0.0f, 100.0f })
    {
        SCOPED_TRACE (percentage);
        EngineTestHost host (7);
        ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
        auto& p = *host.processor;
        host.set (ParameterIds::randomSkipPercentage, percentage);

        auto& record = *p.loopers[0];
        loadRecord (record, 4800, 480, sine);
        // loadRecord cleared the flag, and no recording ended here to draw it. The first pass
        // itself is not marked, so it is heard in both cases.
        record.skipNextPass = percentage > 0.0f; // as the end of a recording draws it

        std::vector<double> positions;
        // A pass is 4801 samples, positions 0 to 4800, so this renders about 20 passes.
        const auto out = renderAlone (p, record, 20 * 4801, false, &positions);

        // Loudest sample of each pass, and of each pass after its crossfade zone.
        std::vector<float> passPeak (1, 0.0f), afterCrossfadePeak (1, 0.0f);
        for (size_t i = 0; i < out.size(); ++i)
        {
            // A falling position starts a new pass, and both lists get a new entry together so
            // that one index fits both.
            if (i > 0 && positions[i] < positions[i - 1])
            {
                passPeak.push_back (0.0f);
                afterCrossfadePeak.push_back (0.0f);
            }
            passPeak.back() = std::max (passPeak.back(), std::abs (out[i]));
            // Positions below 480 are where the pass before may still sound, so they are left out
            // of this second peak.
            if (positions[i] >= 480.0)
                afterCrossfadePeak.back() = std::max (afterCrossfadePeak.back(), std::abs (out[i]));
        }
        ASSERT_GE (passPeak.size(), 19u);

        // The phrase has an amplitude of 0.5, so a peak above 0.4 means the pass was heard at full
        // level and not merely as a remainder.
        EXPECT_GT (passPeak[0], 0.4f);
        for (size_t pass = 1; pass < passPeak.size(); ++pass)
        {
            SCOPED_TRACE ("pass " + std::to_string (pass));
            if (percentage == 0.0f)
            {
                EXPECT_GT (afterCrossfadePeak[pass], 0.4f);
            }
            else
            {
                // Only the first pass's tail runs on into the second pass's crossfade zone.
                EXPECT_EQ (afterCrossfadePeak[pass], 0.0f);
                if (pass == 1)
                    EXPECT_GT (passPeak[pass], 0.1f);
                else
                    EXPECT_EQ (passPeak[pass], 0.0f);
            }
        }
    }
}

TEST (EngineRendering, GainRampsEndAtTheirEndGainWhateverTheBlockSize)
{
    // A block of one sample is the hard case, since a ramp step of one over size minus one would
    // divide by zero. Two is the shortest block with separate first and last samples.
    for (const auto blockSize : { 1, 2, 512 })
    {
        SCOPED_TRACE (blockSize);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, blockSize, Layout::monoToMono));
        auto& p = *host.processor;
        auto& record = *p.loopers[0];
        loadRecord (record, 4800, 480, [] (int) { return 0.25f; });
        // Beyond the crossfade zone of 480 and far from the end, so the content is a constant 0.25
        // and the output shows the gain alone.
        record.readPosition = 1000.0;

        // The ramp spans the whole block, rendered here in two stretches.
        p.wetBuffer.clear();
        // For a block of one sample the first stretch is empty and must do nothing; for 512 the
        // stretches are 256 and 256.
        const auto first = blockSize / 2;
        p.addToBuffer (record, 0, first, 1, 1, 0, false, false, 1.0f, 0.0f);
        // Both calls get the gains of the whole block, so the second must carry on from its
        // offset. Starting the ramp anew would bring the gain back to 1 in the middle.
        p.addToBuffer (record, first, blockSize - first, 1, 1, 0, false, false, 1.0f, 0.0f);

        const auto last = p.wetBuffer.getSample (0, blockSize - 1);
        EXPECT_TRUE (std::isfinite (last));
        // The last sample has the end gain exactly. Stopping one step short would leave a small
        // jump to the next block.
        EXPECT_EQ (last, 0.0f);
        if (blockSize > 1)
            EXPECT_FLOAT_EQ (p.wetBuffer.getSample (0, 0), 0.25f);
    }
}

TEST (EngineRendering, FadesAndCrossfadesOfNoLengthCountAsFinished)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;

    auto& fadingOut = *p.loopers[0];
    loadRecord (fadingOut, 4800, 0, [] (int) { return 0.25f; });
    fadingOut.state = LooperState::fadingOut;
    // Position 0 of length 0: progress worked out as a quotient would be 0 / 0, which is no
    // number, so this has to be treated as a fade already over.
    fadingOut.fadeLength = 0;
    fadingOut.fadePosition = 0;
    const auto out = renderAlone (p, fadingOut, 4, false);
    EXPECT_EQ (out[0], 0.0f);
    // The looper is freed as well as silent, so its slot can be chosen again.
    EXPECT_EQ (fadingOut.state, LooperState::empty);

    auto& fadingIn = *p.loopers[1];
    loadRecord (fadingIn, 4800, 0, [] (int) { return 0.25f; });
    fadingIn.state = LooperState::fadingIn;
    fadingIn.fadeLength = 0;
    const auto faded = renderAlone (p, fadingIn, 4800, false);
    // Full level from the very first sample through the whole phrase. A value that is no number
    // would fail here too, as it equals nothing.
    for (const auto sample : faded)
        ASSERT_EQ (sample, 0.25f);
}

TEST (EngineRendering, JitterInMacroModeKeepsEveryPassInsideTheRecord)
{
    struct Case
    {
        int phrase, crossfade;
    };
    // No crossfade, short and long ones, and 30 with 20, where the crossfade takes up more than
    // half of the phrase and leaves little room to shift a pass.
    const std::vector<Case> cases { { 100, 0 }, { 100, 10 }, { 30, 20 }, { 4800, 480 }, { 1000, 480 }, { 48000, 10 } };

    EngineTestHost host (3);
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    host.set (ParameterIds::macroMode, 1.0f);
    auto& record = *p.loopers[0];

    for (const auto& c : cases)
        for (const auto jitter : { 1.0f, 33.0f, 70.0f, 99.0f, 100.0f })
            for (const auto reverse : { false, true })
            {
                SCOPED_TRACE (std::to_string (c.phrase) + "/" + std::to_string (c.crossfade) + ", jitter "
                              + std::to_string (jitter) + (reverse ? ", reverse" : ", forward"));
                host.set (ParameterIds::slopCoefficient, jitter);
                loadRecord (record, c.phrase, c.crossfade, sine);
                // Reverse begins in the middle, so the first pass is a partial one before the
                // start of the pass is reached.
                record.readPosition = reverse ? (double) (c.phrase / 2) : 0.0;

                // Checked after each sample, because the bounds may change at a wrap. At the
                // original pitch 20000 samples give some 200 full passes of a 100-sample phrase.
                for (int i = 0; i < 20000; ++i)
                {
                    p.wetBuffer.clear();
                    p.addToBuffer (record, 0, 1, 1, 1, 0, reverse, false, 1.0f, 1.0f);
                    ASSERT_LE (0, record.passStart);
                    // A pass must keep at least one sample; start and end falling together would
                    // leave playback nowhere to move.
                    ASSERT_LT (record.passStart, record.passEnd);
                    ASSERT_LE (record.passEnd, record.length);
                    ASSERT_TRUE (std::isfinite (p.wetBuffer.getSample (0, 0)));
                }
            }
}

//==============================================================================
TEST (EngineDirection, ChangeRendersBothDirectionsCrossfadedAcrossTheBlock)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    // With the dry signal off and silence as input, only the planted looper reaches the output, so
    // a step found in it comes from the looper.
    host.set (ParameterIds::dryVolumePercent, 0.0f);
    host.run (512, EngineTestHost::silence, 512);

    auto& record = *p.loopers[0];
    loadRecord (record, 48000, 480, sine);
    record.readPosition = 10000.0;

    std::vector<float> out;
    const auto keep = [&] (juce::int64, const juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
            out.push_back (block.getSample (0, i));
    };

    host.run (4 * 512, EngineTestHost::silence, 512, keep);
    // Measured before the change and at the same output gain, so the bound at the end needs no
    // knowledge of the wet level.
    const auto stepBefore = largestStep (out);
    const auto positionBefore = record.readPosition;
    const auto playedBefore = record.samplesPlayed;

    host.set (ParameterIds::reversePlayback, 1.0f);
    host.run (512, EngineTestHost::silence, 512, keep);

    // Forwards over the block with gains 1 to 0, then backwards over it with gains 0 to 1.
    EXPECT_EQ (record.samplesPlayed, playedBefore + 1024);
    // 512 samples forwards and 512 back cancel out in the position, while samplesPlayed counts
    // both: from 12048 up to 12560 and back to 12048.
    EXPECT_EQ (record.readPosition, positionBefore);
    EXPECT_TRUE (p.cachedReverse.load());

    host.run (4 * 512, EngineTestHost::silence, 512, keep);
    // Only the reverse rendering goes on now, one position per sample: 12048 - 2048 = 10000.
    EXPECT_EQ (record.readPosition, positionBefore - 4 * 512);
    // The collected output covers the blocks before, during and after the change, so joins between
    // blocks are measured too.
    EXPECT_LE (largestStep (out), stepBefore * 1.2f);
}

//==============================================================================
TEST (EngineLayouts, MonoToStereoKeepsTheDryOnTheFirstChannelAndTheWetOnBoth)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToStereo));
    host.set (ParameterIds::looperBufferLengthSeconds, 0.5f);
    host.set (ParameterIds::fadeTimePercentage, 1.0f);

    // The checks in the observer apply only at certain times. These flags show that a signal was
    // really there, so that silence alone cannot pass.
    auto dryChecked = false, wetChecked = false;
    host.run (3 * 48000, defaultBurst, 512, [&] (juce::int64 first, const juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto t = first + i;
            if (t >= 24000 && t < 33600 && t < 40000)
            {
                // The burst is still being recorded: dry only, on the first channel only.
                ASSERT_EQ (block.getSample (1, i), 0.0f);
                dryChecked = dryChecked || std::abs (block.getSample (0, i)) > 0.1f;
            }
            if (t > 2 * 48000)
            {
                // More than a second after the burst ended the dry signal is silent, so both
                // channels carry the loop alone and must match bit for bit.
                ASSERT_EQ (block.getSample (0, i), block.getSample (1, i));
                wetChecked = wetChecked || std::abs (block.getSample (1, i)) > 0.05f;
            }
        }
    });
    EXPECT_TRUE (dryChecked);
    EXPECT_TRUE (wetChecked);
}

TEST (EngineLayouts, StereoRecordsEachChannelOnItsOwn)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::stereoToStereo));
    host.set (ParameterIds::looperBufferLengthSeconds, 0.5f);
    host.set (ParameterIds::dryVolumePercent, 0.0f);

    auto leftHeard = false;
    host.run (3 * 48000, [] (juce::int64 t, int channel) { return channel == 0 ? defaultBurst (t, 0) : 0.0f; }, 512,
              [&] (juce::int64, const juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            // Exact zero on the right: with the dry signal off, anything here would have leaked
            // from the left in recording, playback or output.
            ASSERT_EQ (block.getSample (1, i), 0.0f);
            leftHeard = leftHeard || std::abs (block.getSample (0, i)) > 0.05f;
        }
    });
    EXPECT_TRUE (leftHeard);
}

//==============================================================================
TEST (EngineOutput, TailLength)
{
    struct Case
    {
        const char* name;
        // The first flag below selects a fade in seconds rather than in percent of the phrase; the
        // second decides which hold parameter receives this value.
        float hold;
        bool seconds;
        bool macro;
        double expected;
    };
    const auto infinite = std::numeric_limits<double>::infinity();
    // The finite values fit hold plus phrase plus two fades, cut to whole seconds: 10 + 1.5 + 3 =
    // 14.5 gives 14, 10 + 1.5 + 1 = 12.5 gives 12, and 30 + 10 + 1 = 41.
    const std::vector<Case> cases {
        { "hold 10 s, 1.5 s phrase, fade 100 %: 14.5 s, whole seconds", 10.0f, false, false, 14.0 },
        { "hold at its maximum", 15.0f, false, false, infinite },
        { "fade 0.5 s", 10.0f, true, false, 12.0 },
        { "macro: hold 30 s, 10 s phrase, fade 0.5 s", 30.0f, true, true, 41.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
        host.set (c.macro ? ParameterIds::macroDecayRateSeconds : ParameterIds::decayRateSeconds, c.hold);
        host.set (ParameterIds::macroMode, c.macro ? 1.0f : 0.0f);
        host.set (ParameterIds::fadeTimeMode, c.seconds ? 1.0f : 0.0f);
        // No block in between: a host asks right after the change.
        EXPECT_EQ (host.processor->getTailLengthSeconds(), c.expected);
    }

    // Asked before any preparation, with a finite hold: no division by a missing sample rate.
    CairnV1AudioProcessor unprepared;
    // Set as a normalized value in the middle of the range, which is below the maximum. At the
    // maximum the tail would be infinite and the finite path would not run.
    unprepared.parameterState.getParameter (ParameterIds::decayRateSeconds)->setValueNotifyingHost (0.5f);
    unprepared.decayRateUpdated();
    const auto tail = unprepared.getTailLengthSeconds();
    EXPECT_TRUE (std::isfinite (tail));
    EXPECT_GT (tail, 0.0);
}

TEST (EngineOutput, LimiterHoldsTheCeilingAndLeavesQuieterSignalAlone)
{
    // Just above the limiter's threshold of -0.3 dB (about 0.966), far above it, and well below
    // it.
    for (const auto amplitude : { 1.0f, 4.0f, 0.5f })
    {
        SCOPED_TRACE (amplitude);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
        host.set (ParameterIds::dryVolumePercent, 100.0f);
        // With recording off no looper can start and add to the output, so it is the dry signal
        // through the limiter and nothing else.
        host.set (ParameterIds::recordingEnabled, 0.0f);

        // 1000 Hz has 48 samples per cycle at 48 kHz, so sample 12 falls on the crest and the peak
        // really reaches the amplitude.
        const auto input = [amplitude] (juce::int64 t, int) { return amplitude * (float) std::sin (twoPi * 1000.0 * (double) t / 48000.0); };
        auto peak = 0.0f, largestError = 0.0f;
        host.run (48000, input, 512, [&] (juce::int64 first, const juce::AudioBuffer<float>& block)
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                if (first + i < 4800)
                    continue; // the dry gain's first ramp
                peak = std::max (peak, std::abs (block.getSample (0, i)));
                largestError = std::max (largestError, std::abs (block.getSample (0, i) - input (first + i, 0)));
            }
        });

        if (amplitude > 0.966f)
        {
            // At a ratio of 1000 the level above the threshold shrinks to its thousandth root.
            const auto threshold = juce::Decibels::decibelsToGain (-0.3f);
            // For an amplitude of 4 this is 0.966 * 4.14 ^ 0.001, about 0.9674. The last factor
            // allows for rounding.
            EXPECT_LE (peak, threshold * std::pow (amplitude / threshold, 0.001f) * 1.0001f);
            // The lower bound catches a limiter that turns loud input down further than to its
            // threshold.
            EXPECT_GE (peak, threshold * 0.999f);
        }
        else
        {
            EXPECT_LT (largestError, 1.0e-6f);
        }
    }
}

//==============================================================================
// An input sample that is no finite number is silence: the output, the measured level and what the
// loopers keep are those of the same input with zero in its place. Blocks of a size that is no
// multiple of four put such samples both where the input is guarded four at a time and among the
// samples left over after that.
TEST (EngineInput, NonFiniteSamplesAreRecordedAndMeasuredAsZero)
{
    constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float left, right;
    };
    const Case cases[] = {
        { "NaN", notANumber, notANumber },
        { "infinity", infinity, infinity },
        { "minus infinity", -infinity, -infinity },
        { "NaN on the left, infinity on the right", notANumber, infinity },
    };

    struct Heard
    {
        // One output value per sample and channel, one level per block, and at the end the
        // contents of the loopers, so a difference can be placed at the output, the measurement or
        // the record.
        std::vector<float> output, levels, recorded;
        bool looped = false;
    };

    // Every 97th sample is the case's, or zero.
    const auto hear = [] (const Case* c)
    {
        Heard heard;
        // Both runs use the host's default seed, so random choices in the engine fall the same way
        // and exact comparison is possible.
        EngineTestHost host;
        // 510 is 4 * 127 + 2, which leaves two samples after the groups of four. A failed
        // preparation returns empty lists, which the checks below report, since an assertion
        // cannot return from a lambda that yields a value.
        if (! host.prepare (48000.0, 510, Layout::stereoToStereo))
            return heard;
        host.set (ParameterIds::looperBufferLengthSeconds, 0.3f);
        auto& p = *host.processor;

        const auto input = [c] (juce::int64 t, int channel) -> float
        {
            // 97 and 510 have no common factor, so within 97 * 510 = 49470 samples these values
            // fall on each offset of a block, in the groups of four as well as in the rest.
            if (t % 97 == 0)
                return c == nullptr ? 0.0f : (channel == 0 ? c->left : c->right);
            return defaultBurst (t, channel);
        };
        host.run (3 * 48000, input, 510, [&] (juce::int64, const juce::AudioBuffer<float>& block)
        {
            for (int channel = 0; channel < 2; ++channel)
                heard.output.insert (heard.output.end(), block.getReadPointer (channel),
                                     block.getReadPointer (channel) + block.getNumSamples());
            heard.levels.push_back (p.inputLevel.load());
        });

        for (auto* looper : p.loopers)
        {
            heard.looped = heard.looped || looper->state != LooperState::empty;
            // Read up to length, not capacity, so only the part that belongs to the phrase is
            // compared.
            for (int channel = 0; channel < looper->numChannels(); ++channel)
                for (int i = 0; i < looper->length; ++i)
                    heard.recorded.push_back (looper->audio->getSample (channel, i));
        }
        return heard;
    };

    // The index of the first sample that differs, or -1 (NaN differs from everything).
    const auto firstDifference = [] (const std::vector<float>& a, const std::vector<float>& b) -> long
    {
        // Lists of different length count as different at the end of the shorter one. That may be
        // index 0, so only -1 stands for equal.
        if (a.size() != b.size())
            return (long) std::min (a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            if (! (a[i] == b[i]))
                return (long) i;
        return -1;
    };

    const auto zeros = hear (nullptr);
    // Checked once for the reference: without a loop, the recorded contents would compare equal
    // although no phrase had been kept.
    ASSERT_TRUE (zeros.looped);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto heard = hear (&c);
        EXPECT_EQ (firstDifference (heard.output, zeros.output), -1) << "output";
        EXPECT_EQ (firstDifference (heard.levels, zeros.levels), -1) << "measured level";
        EXPECT_EQ (firstDifference (heard.recorded, zeros.recorded), -1) << "recorded";
    }
}

TEST (EngineInput, BlockLongerThanTheRecordRecordsFromItsTriggerPoint)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    host.run (512, EngineTestHost::silence, 512);

    // A host block of five seconds, longer than the record's 4 s of room, a level from its 1000th
    // sample on: the phrase is complete within the block and begins 20 ms before its trigger point.
    const auto longBlock = 5 * 48000;
    const auto onset = (juce::int64) 512 + 1000;
    // The block size equals the whole run, so processBlock gets 240000 samples at once although
    // 512 were announced in prepare.
    host.run (longBlock, [onset] (juce::int64 t, int) { return t < onset ? 0.0f : 0.5f; }, longBlock);
    EXPECT_EQ (p.inputHistoryBuffer.getNumSamples(), longBlock + 960);
    ASSERT_TRUE (p.isRecording.load());
    auto& record = *p.recordingBuffer;
    // The record keeps its size of 192001: the long block is recorded only up to the phrase's
    // length and must not enlarge it.
    EXPECT_EQ (record.capacity(), p.normalCapacity.load());
    // The phrase is full but not yet handed on. That is left to the next block, which is why
    // isRecording is still true here.
    EXPECT_EQ (record.readPosition, (double) record.length) << "complete in its block";

    // The window passes the threshold (-30 dB) once 4 of its 960 samples hold 0.5.
    auto silent = 0;
    while (silent < record.length && record.audio->getSample (0, silent) == 0.0f)
        ++silent;
    // As a root mean square, 4 samples of 0.5 among 960 give 0.0323, over the 0.0316 of -30 dB,
    // while 3 give 0.0280. The trigger point thus lies 4 samples after the onset, and 956 silent
    // ones come before.
    EXPECT_EQ (silent, 960 - 4);
    for (int i = silent; i < record.length; ++i)
        ASSERT_EQ (record.audio->getSample (0, i), 0.5f) << i;

    host.run (512, EngineTestHost::silence, 512);
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_EQ (record.state, LooperState::fadingIn);
}

//==============================================================================
TEST (EnginePreparation, SizesEveryBufferForTheLayout)
{
    struct Case
    {
        double rate;
        int block;
        Layout layout;
    };
    const std::vector<Case> cases { { 48000.0, 512, Layout::monoToMono }, { 44100.0, 64, Layout::monoToStereo },
                                    { 192000.0, 4096, Layout::stereoToStereo }, { 8000.0, 1, Layout::stereoToStereo } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (c.rate, c.block, c.layout));
        auto& p = *host.processor;
        const auto inputs = EngineTestHost::inputsOf (c.layout);
        const auto outputs = EngineTestHost::outputsOf (c.layout);
        // Through int and float as in the expected capacity, so that rounding matches. For 8000 Hz
        // the sum is 24000 + 8000 + 1 = 32001.
        const auto rate = (float) (int) c.rate;

        EXPECT_TRUE (p.isPrepared.load());
        EXPECT_EQ (p.normalCapacity.load(), (int) ((float) (int) (3.0f * rate) + rate + 1.0f));
        for (auto& record : p.looperRecords)
        {
            EXPECT_EQ (record.numChannels(), inputs);
            EXPECT_EQ (record.capacity(), p.normalCapacity.load());
            EXPECT_EQ (record.state, LooperState::empty);
            EXPECT_EQ (record.length, (int) (1.5 * c.rate));
            EXPECT_EQ (record.displayColumn, -1);
        }
        EXPECT_EQ (p.wetBuffer.getNumChannels(), outputs);
        EXPECT_EQ (p.wetBuffer.getNumSamples(), c.block);
        EXPECT_EQ (p.inputHistoryBuffer.getNumChannels(), inputs);
        // The trigger's 20 ms window, and a block beside it when blocks are longer than the window.
        const auto window = (int) (0.02 * c.rate);
        // Only the third case takes the longer form: 4096 exceeds its window of 3840, giving 7936.
        // The others keep the bare window, 960, 882 and 160 samples.
        EXPECT_EQ (p.inputHistoryBuffer.getNumSamples(), c.block > window ? window + c.block : window);
        EXPECT_EQ (p.numFreeDisplayColumns, 11);
        EXPECT_TRUE (p.justPrepared);
        // Asserted rather than expected, because the next line goes through the pointer.
        ASSERT_NE (p.resizingThread, nullptr);
        EXPECT_TRUE (p.resizingThread->isThreadRunning());
    }
}

TEST (EnginePreparation, NewRateResamplesTheLoopersInUseAndKeepsTheOthers)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (44100.0, 512, Layout::monoToMono));
    auto& p = *host.processor;

    // Slots 0 to 2 are in use; slot 3 holds a phrase beyond the count; slot 4 is empty.
    for (int slot = 0; slot < 5; ++slot)
    {
        auto& looper = *p.loopers[(size_t) slot];
        loadRecord (looper, 44100, 441, [] (int i) { return (float) std::sin (twoPi * 100.0 * i / 44100.0); });
        looper.readPosition = 22050.0;
        looper.samplesPlayed = 1000;
    }
    p.loopers[4]->state = LooperState::empty;
    // Taken before the second preparation changes it: 4 * 44100 + 1 = 176401.
    const auto capacityBefore = p.normalCapacity.load();

    // The same processor is prepared again with the same layout and another rate, so the phrases
    // it holds have to survive.
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    const auto ratio = 48000.0 / 44100.0;

    for (int slot = 0; slot < 5; ++slot)
    {
        SCOPED_TRACE (slot);
        auto& looper = *p.loopers[(size_t) slot];
        if (slot < 4)
        {
            EXPECT_EQ (looper.capacity(), (int) (capacityBefore * ratio));
            // Positions and lengths grow with the audio, so playback goes on at the same musical
            // moment: 22050 of 44100 samples becomes 24000 of 48000.
            EXPECT_DOUBLE_EQ (looper.readPosition, 22050.0 * ratio);
            EXPECT_EQ (looper.length, (int) (44541 * ratio));
            EXPECT_EQ (looper.samplesPlayed, (juce::uint64) (1000 * ratio));
            // Still 100 Hz at the new rate.
            EXPECT_NEAR (looper.audio->getSample (0, 120), std::sin (twoPi * 100.0 * 120 / 48000.0), 1.0e-3);
        }
        else
        {
            // An empty looper has nothing worth converting and keeps its old size and fields.
            EXPECT_EQ (looper.capacity(), capacityBefore);
            EXPECT_EQ (looper.readPosition, 22050.0);
            EXPECT_EQ (looper.length, 44541);
        }
    }
    EXPECT_EQ (p.preparedSampleRate.load(), 48000);
    EXPECT_TRUE (p.justPrepared);

    // A new channel layout prepares everything afresh.
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::stereoToStereo));
    for (auto& record : p.looperRecords)
    {
        EXPECT_EQ (record.state, LooperState::empty);
        EXPECT_EQ (record.numChannels(), 2);
    }
}

TEST (EngineHold, HoldTimeTakesEffectAtTheNextBlock)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    EXPECT_TRUE (p.holdForever.load());

    auto& looper = *p.loopers[1];
    loadRecord (looper, 4800, 480, sine);
    looper.state = LooperState::fadingOut;
    // Much longer than one block, so the fade cannot end by itself in the next 512 samples and a
    // change of state comes from the new hold time.
    looper.fadeLength = 100000;
    looper.holdFade = true; // its hold ran out

    host.set (ParameterIds::decayRateSeconds, 14.99f);
    // Called after the parameter is set, so it finds the new value. The effect is checked only
    // after a block has run.
    p.decayRateUpdated();
    host.run (512, EngineTestHost::silence, 512);
    // 14.99 * 48000 = 719520, just below the maximum of 15 s, which stands for no limit.
    EXPECT_EQ (p.holdSamples.load(), 719520u);
    EXPECT_FALSE (p.holdForever.load());
    EXPECT_EQ (looper.state, LooperState::playing) << "a finite hold brings back loopers in use";
    // The looper plays in the very block that brought it back, without losing one to the change.
    EXPECT_EQ (looper.samplesPlayed, 512u);

    host.set (ParameterIds::decayRateSeconds, 15.0f);
    p.decayRateUpdated();
    host.run (512, EngineTestHost::silence, 512);
    EXPECT_TRUE (p.holdForever.load());
}

TEST (EngineLengths, PhraseLengthForTheCurrentSettings)
{
    struct Case
    {
        const char* name;
        double rate;
        bool synced, macro;
        double tempo;
        const char* parameter;
        float value;
        // The pitch ratio handed to the calculation; without a value none is given, which must
        // work for free and for synced lengths.
        std::optional<double> ratio;
        // The phrase alone, without a crossfade tail: 1.5 * 44100 = 66150.
        int expected;
    };
    // At 120 a beat lasts 0.5 s or 24000 samples, and a sixth of it 4000. An octave up reads twice
    // as fast, so 48000 samples are needed to fill the same beat. Eight bars at 60 are 32 beats of
    // 48000, or 1536000.
    const std::vector<Case> cases {
        { "free 1.5 s at 44100", 44100.0, false, false, 120.0, ParameterIds::looperBufferLengthSeconds, 1.5f, std::nullopt, 66150 },
        { "free length ignores the pitch", 44100.0, false, false, 120.0, ParameterIds::looperBufferLengthSeconds, 1.5f, 2.0, 66150 },
        { "quarter note at 120", 48000.0, true, false, 120.0, ParameterIds::looperBufferLengthSynced, 9.0f, 1.0, 24000 },
        { "quarter note an octave up", 48000.0, true, false, 120.0, ParameterIds::looperBufferLengthSynced, 9.0f, 2.0, 48000 },
        { "triplet sixteenth", 48000.0, true, false, 120.0, ParameterIds::looperBufferLengthSynced, 2.0f, 1.0, 4000 },
        { "eight bars at 60", 48000.0, true, true, 60.0, ParameterIds::macroLooperBufferLengthSynced, 13.0f, std::nullopt, 1536000 },
        { "a tempo of no use counts as 120", 48000.0, true, false, 0.0, ParameterIds::looperBufferLengthSynced, 9.0f, 1.0, 24000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (c.rate, 512, Layout::monoToMono));
        auto& p = *host.processor;
        host.set (c.parameter, c.value);
        // Written straight into the cached fields and only after prepare, because no block runs
        // here that could bring them up to date from the parameters and the host.
        p.cachedTempoSynced = c.synced;
        p.cachedMacroMode = c.macro;
        p.lastHostTempo = c.tempo;
        EXPECT_EQ (p.calculateCurrentBufferLength (c.ratio), c.expected);
    }
}
