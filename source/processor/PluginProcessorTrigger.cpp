#include "PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// The input history and its level, the trigger, and a recording from its start to its end.

namespace
{
// The sums of squares of two channels over count samples, in double precision. Four partial sums
// per channel, so the compiler can keep them in parallel; both channels in one pass (a mono history
// is summed twice, alongside itself), so their additions overlap too.
void sumSquares (const float* first, const float* second, int count, double& firstSum, double& secondSum)
{
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    auto i = 0;
   #if defined(__SSE2__)
    {
        // The same four sums per channel, two to a register.
        auto a01 = _mm_setzero_pd(), a23 = _mm_setzero_pd(), b01 = _mm_setzero_pd(), b23 = _mm_setzero_pd();
        for (; i + 4 <= count; i += 4)
        {
            const auto x = _mm_loadu_ps (first + i), y = _mm_loadu_ps (second + i);
            const auto x01 = _mm_cvtps_pd (x), x23 = _mm_cvtps_pd (_mm_movehl_ps (x, x));
            const auto y01 = _mm_cvtps_pd (y), y23 = _mm_cvtps_pd (_mm_movehl_ps (y, y));
            a01 = _mm_add_pd (a01, _mm_mul_pd (x01, x01));
            a23 = _mm_add_pd (a23, _mm_mul_pd (x23, x23));
            b01 = _mm_add_pd (b01, _mm_mul_pd (y01, y01));
            b23 = _mm_add_pd (b23, _mm_mul_pd (y23, y23));
        }
        a0 = _mm_cvtsd_f64 (a01);
        a1 = _mm_cvtsd_f64 (_mm_unpackhi_pd (a01, a01));
        a2 = _mm_cvtsd_f64 (a23);
        a3 = _mm_cvtsd_f64 (_mm_unpackhi_pd (a23, a23));
        b0 = _mm_cvtsd_f64 (b01);
        b1 = _mm_cvtsd_f64 (_mm_unpackhi_pd (b01, b01));
        b2 = _mm_cvtsd_f64 (b23);
        b3 = _mm_cvtsd_f64 (_mm_unpackhi_pd (b23, b23));
    }
   #endif
    for (; i + 4 <= count; i += 4)
    {
        a0 += (double) first[i] * (double) first[i];
        a1 += (double) first[i + 1] * (double) first[i + 1];
        a2 += (double) first[i + 2] * (double) first[i + 2];
        a3 += (double) first[i + 3] * (double) first[i + 3];
        b0 += (double) second[i] * (double) second[i];
        b1 += (double) second[i + 1] * (double) second[i + 1];
        b2 += (double) second[i + 2] * (double) second[i + 2];
        b3 += (double) second[i + 3] * (double) second[i + 3];
    }
    for (; i < count; ++i)
    {
        a0 += (double) first[i] * (double) first[i];
        b0 += (double) second[i] * (double) second[i];
    }

    firstSum = (a0 + a1) + (a2 + a3);
    secondSum = (b0 + b1) + (b2 + b3);
}

float loudestOf (double firstSum, double secondSum, int channels, int window)
{
    const auto sums = channels > 1 ? juce::jmax (firstSum, secondSum) : firstSum;
    return (float) std::sqrt (juce::jmax (0.0, sums) / (double) juce::jmax (1, window));
}
} // namespace

int CairnV1AudioProcessor::historyLengthFor (int longestBlock) const
{
    // A block no longer than the window is measured at its end only; a longer one at each of its samples.
    return longestBlock > triggerWindow ? triggerWindow + longestBlock : triggerWindow;
}

void CairnV1AudioProcessor::sizeInputHistory (int inputs, int longestBlock, double sampleRate)
{
    triggerWindow = juce::jmax (1, (int) (0.02 * sampleRate));
    const auto historyLength = historyLengthFor (longestBlock);
    if (inputHistoryBuffer.getNumChannels() != inputs || inputHistoryBuffer.getNumSamples() != historyLength)
        inputHistoryBuffer.setSize (inputs, historyLength);
    inputHistoryBuffer.clear();
}

float CairnV1AudioProcessor::windowLevelEndingAt (int historyIndex) const
{
    const auto channels = juce::jmin (inputHistoryBuffer.getNumChannels(), 2);
    if (channels == 0)
        return 0.0f;

    const auto end = juce::jlimit (0, inputHistoryBuffer.getNumSamples(), historyIndex + 1);
    const auto start = juce::jmax (0, end - triggerWindow);
    double a = 0.0, b = 0.0;
    sumSquares (inputHistoryBuffer.getReadPointer (0, start), inputHistoryBuffer.getReadPointer (channels > 1 ? 1 : 0, start),
                end - start, a, b);
    return loudestOf (a, b, channels, triggerWindow);
}

void CairnV1AudioProcessor::updateInputHistory (const juce::AudioBuffer<float>& buffer, int inputs, int numSamples,
                                                float threshold)
{
    const auto historyLength = inputHistoryBuffer.getNumSamples();
    const auto channels = juce::jmin (inputHistoryBuffer.getNumChannels(), 2);

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* history = inputHistoryBuffer.getWritePointer (channel);

        if (numSamples < historyLength)
            std::memmove (history, history + numSamples, (size_t) (historyLength - numSamples) * sizeof (float));

        const auto copied = juce::jmin (numSamples, historyLength);
        if (channel < inputs)
            juce::FloatVectorOperations::copy (history + historyLength - copied,
                                               buffer.getReadPointer (channel, numSamples - copied), copied);
        else
            juce::FloatVectorOperations::clear (history + historyLength - copied, copied);
    }

    levelScan = {};
    levelScan.blockLength = numSamples;

    if (channels == 0)
    {
        levelScan.firstQuiet = 0;
        inputLevel = 0.0f;
        return;
    }

    const auto window = juce::jmin (triggerWindow, historyLength);

    if (numSamples <= window)
    {
        // A block no longer than the window: the window ending at the block's end.
        const auto level = windowLevelEndingAt (historyLength - 1);
        levelScan.newest = level;
        (level > threshold ? levelScan.firstLoud : levelScan.firstQuiet) = numSamples - 1;
        inputLevel = level;
        return;
    }

    // A longer block: the window is followed through the block sample by sample, a running sum that
    // starts afresh in each block, so that a sound anywhere in it is measured as in short blocks and
    // the trigger's point is the first sample whose window passes the threshold.
    const auto* first = inputHistoryBuffer.getReadPointer (0);
    const auto* second = inputHistoryBuffer.getReadPointer (channels > 1 ? 1 : 0);
    const auto blockStart = historyLength - numSamples;
    // The history holds the window before the block's first sample (a block longer than the history
    // allows is measured from where the history begins).
    const auto firstEnd = juce::jmax (blockStart, window - 1);

    double a = 0.0, b = 0.0;
    sumSquares (first + firstEnd - window + 1, second + firstEnd - window + 1, window, a, b);

    auto loudest = 0.0f, level = 0.0f;
    for (int end = firstEnd; end < historyLength; ++end)
    {
        if (end > firstEnd)
        {
            const auto in = end, out = end - window;
            a += (double) first[in] * (double) first[in] - (double) first[out] * (double) first[out];
            b += (double) second[in] * (double) second[in] - (double) second[out] * (double) second[out];
        }

        level = loudestOf (a, b, channels, window);
        loudest = juce::jmax (loudest, level);

        const auto point = end - blockStart;
        if (level > threshold)
        {
            if (levelScan.firstLoud < 0)
                levelScan.firstLoud = point;
            if (levelScan.firstQuiet >= 0 && levelScan.firstLoudAfterQuiet < 0)
                levelScan.firstLoudAfterQuiet = point;
        }
        else if (levelScan.firstQuiet < 0)
        {
            levelScan.firstQuiet = point;
        }
    }

    levelScan.newest = level;
    // The meter shows the level the trigger compares: the loudest window of the block.
    inputLevel = loudest;
}

bool CairnV1AudioProcessor::startRecordingIfTriggered (bool macroSwitched, bool linked)
{
    auto point = levelScan.firstLoud;

    if (! isRecording.load() && levelScan.firstQuiet >= 0)
    {
        // The level has been at or below the threshold: a sound after that may start the next phrase.
        if (triggerLatch)
            point = levelScan.firstLoudAfterQuiet;
        triggerLatch = false;
    }

    if (point < 0)
        return false;

    auto& record = *recordingBuffer;

    if (isRecording.load() || ! recordingEnabledParam->get() || triggerLatch || record.state != LooperState::empty
        || macroSwitched || resizeBusy() || justPrepared || recordingLockout.load() > 0)
        return false;

    // The phrase plays at the pitch of the slot it goes to, so it is that slot's ratio that makes a
    // synced phrase last its note value.
    const auto target = chooseTargetLooper();

    std::optional<double> ratio;
    if (linked)
        ratio = sequencerPitchRatio (target);

    const auto phrase = calculateCurrentBufferLength (ratio);

    auto crossfade = (int) ((float) preparedSampleRate.load() * crossfadeWindowParam->load());
    if ((float) crossfade > (float) phrase)
        crossfade = (int) (phrase - 3);
    crossfade = juce::jmax (0, crossfade);

    record.crossfadeLength = crossfade;
    record.length = (int) ((float) crossfade + (float) phrase);

    if (record.length >= record.capacity())
    {
        // The phrase does not fit: dropped, and a larger buffer is asked for.
        checkRecordingBufferSize (linked);
        return false;
    }

    isRecording = true;
    record.passEnd = record.length;
    record.previousPassEnd = phrase;
    record.passStart = 0;
    targetLooperIndex = target;

    // The phrase begins with the window that passed the threshold and goes on with the input after
    // it: the rest of the block, and the next blocks unless the block already fills the phrase.
    const auto historyLength = inputHistoryBuffer.getNumSamples();
    const auto pointInHistory = historyLength - levelScan.blockLength + point;
    const auto phraseStart = juce::jmax (0, pointInHistory - juce::jmin (triggerWindow, historyLength) + 1);
    const auto taken = juce::jmin (historyLength - phraseStart, juce::jmax (0, record.length));
    for (int channel = 0; channel < juce::jmin (inputHistoryBuffer.getNumChannels(), record.numChannels()); ++channel)
        record.audio->copyFrom (channel, 0, inputHistoryBuffer, channel, phraseStart, taken);
    record.readPosition = taken;
    return true;
}

int CairnV1AudioProcessor::chooseTargetLooper() const
{
    const auto loopersInUse = juce::jlimit (1, 5, juce::roundToInt (looperBufferNumberParam->get()));
    const auto recordingFade = (juce::int64) recordingBuffer->fadeLength;

    auto candidate = -1;
    auto longest = 0;
    juce::uint64 longestPlayed = 0;

    for (int slot = 0; slot < loopersInUse; ++slot)
    {
        const auto& looper = *loopers[(size_t) slot];

        if (looper.state == LooperState::empty)
            return slot;

        if (looper.state == LooperState::fadingOut
            && (juce::int64) looper.fadeLength - (juce::int64) looper.fadePosition <= recordingFade)
            candidate = slot;

        if (looper.samplesPlayed > longestPlayed)
        {
            longest = slot;
            longestPlayed = looper.samplesPlayed;
        }
    }

    return candidate >= 0 ? candidate : longest;
}

void CairnV1AudioProcessor::continueRecording (const juce::AudioBuffer<float>& buffer, int inputs, int numSamples,
                                               bool startedThisBlock, const BlockSettings& settings, bool macroSwitched)
{
    if (! recordingEnabledParam->get() || justPrepared || macroSwitched)
    {
        isRecording = false;
        return;
    }

    if (! isRecording.load() || startedThisBlock)
        return;

    auto& record = *recordingBuffer;
    // Whether the newest window was above the threshold where the recording ended (block sample
    // index; -1 before the block). A block no longer than the window is measured at its end only.
    const auto stillLoud = [this, &settings, numSamples] (int endedAt)
    {
        if (numSamples <= triggerWindow)
            return levelScan.newest > settings.threshold;
        return windowLevelEndingAt (inputHistoryBuffer.getNumSamples() - numSamples + endedAt) > settings.threshold;
    };

    if (record.readPosition >= (double) record.length)
    {
        stopRecording();
        if (stillLoud (-1))
            triggerLatch = true;
        return;
    }

    // The write never passes the buffer's end, whatever the length says.
    const auto writable = juce::jmin (record.length, record.capacity());
    const auto channels = juce::jlimit (0, 2, juce::jmin (inputs, record.numChannels()));

    std::array<float*, 2> targets {};
    std::array<const float*, 2> sources {};
    for (int channel = 0; channel < channels; ++channel)
    {
        targets[(size_t) channel] = record.audio->getWritePointer (channel);
        sources[(size_t) channel] = buffer.getReadPointer (channel);
    }

    // The write position is a whole number counting up by one: the block's samples go in as one
    // stretch, up to the end of the record.
    const auto from = record.readPosition;
    if (from >= 0.0 && from < (double) record.length && from == std::floor (from))
    {
        const auto first = (int) from;
        const auto count = juce::jmin (numSamples, record.length - first);
        const auto written = juce::jlimit (0, count, writable - first);
        for (size_t channel = 0; channel < (size_t) channels; ++channel)
            std::copy (sources[channel], sources[channel] + written, targets[channel] + first);

        record.readPosition = from + (double) count;
        if (record.readPosition >= (double) record.length)
        {
            stopRecording();
            if (stillLoud (count - 1))
                triggerLatch = true;
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto position = (int) record.readPosition;
        if (position < writable)
            for (size_t channel = 0; channel < (size_t) channels; ++channel)
                targets[channel][position] = sources[channel][i];

        record.readPosition += 1.0;

        if (record.readPosition >= (double) record.length)
        {
            stopRecording();
            if (stillLoud (i))
                triggerLatch = true;
            break;
        }
    }
}

void CairnV1AudioProcessor::stopRecording()
{
    auto& record = *recordingBuffer;

    isRecording = false;
    record.readPosition = 0.0;
    record.fadeLength = fadeLengthFor (record);
    record.samplesPlayed = 0;

    record.displayColumn = takeFreeDisplayColumn();

    record.state = LooperState::fadingIn;
    record.skipThisPass = false;
    record.skippedPreviousPass = false;
    record.skipNextPass = randomSkipPercentageParam->load() / 100.0f > engineRandom.nextFloat();

    auto& target = *loopers[(size_t) juce::jlimit (0, 4, targetLooperIndex.load())];
    if (target.state == LooperState::playing)
    {
        target.fadeOutFromCurrentLevel (LooperState::replaced, record.fadeLength);
    }
    else if ((target.state == LooperState::fadingOut || target.state == LooperState::pausing)
             && (juce::int64) target.fadeLength - target.fadePosition > (juce::int64) record.fadeLength)
    {
        // Its own fade would still sound when the new phrase takes the slot and it would be cut off:
        // it fades out alongside the new phrase's fade-in instead, from where it is.
        target.fadeOutFromCurrentLevel (LooperState::replaced, record.fadeLength);
    }
}
