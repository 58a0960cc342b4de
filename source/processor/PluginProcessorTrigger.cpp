#include "PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// The input history and its level, the trigger, and a recording from its start to its end.

void CairnV1AudioProcessor::updateInputHistory (const juce::AudioBuffer<float>& buffer, int inputs, int numSamples)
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

    if (channels == 0)
    {
        inputLevel = 0.0f;
        return;
    }

    // Four partial sums per channel, still in double precision, so the compiler can keep them in
    // parallel; both channels in one pass (a mono history is summed twice, alongside itself), so
    // their additions overlap too.
    const auto* first = inputHistoryBuffer.getReadPointer (0);
    const auto* second = inputHistoryBuffer.getReadPointer (channels > 1 ? 1 : 0);
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    auto i = 0;
   #if defined(__SSE2__)
    {
        // The same four sums per channel, two to a register.
        auto a01 = _mm_setzero_pd(), a23 = _mm_setzero_pd(), b01 = _mm_setzero_pd(), b23 = _mm_setzero_pd();
        for (; i + 4 <= historyLength; i += 4)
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
    for (; i + 4 <= historyLength; i += 4)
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
    for (; i < historyLength; ++i)
    {
        a0 += (double) first[i] * (double) first[i];
        b0 += (double) second[i] * (double) second[i];
    }

    const double sumsOfSquares[2] = { (a0 + a1) + (a2 + a3), (b0 + b1) + (b2 + b3) };
    auto loudest = 0.0f;
    for (int channel = 0; channel < channels; ++channel)
        loudest = juce::jmax (loudest, (float) std::sqrt (sumsOfSquares[channel] / (double) juce::jmax (1, historyLength)));

    inputLevel = loudest;
}

bool CairnV1AudioProcessor::startRecordingIfTriggered (const BlockSettings& settings, bool macroSwitched, bool linked)
{
    const auto level = inputLevel.load();

    if (level <= settings.threshold)
    {
        if (! isRecording.load())
            triggerLatch = false;
        return false;
    }

    auto& record = *recordingBuffer;

    if (isRecording.load() || ! recordingEnabledParam->get() || triggerLatch || record.state != LooperState::empty
        || macroSwitched || resizeBusy() || justPrepared || recordingLockout.load() > 0)
        return false;

    // A history as long as the record (a host block of several seconds) is no phrase start: its level
    // is measured over seconds, so its newest samples need not hold what fired the trigger.
    const auto historyLength = inputHistoryBuffer.getNumSamples();
    if (historyLength >= record.capacity())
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

    // The phrase begins with the input before the trigger. A history longer than the phrase gives
    // its newest samples, those that fired the trigger: the phrase is then complete already and ends
    // at the next block.
    const auto taken = juce::jmin (historyLength, juce::jmax (0, record.length));
    for (int channel = 0; channel < juce::jmin (inputHistoryBuffer.getNumChannels(), record.numChannels()); ++channel)
        record.audio->copyFrom (channel, 0, inputHistoryBuffer, channel, historyLength - taken, taken);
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
    const auto stillLoud = inputLevel.load() > settings.threshold;

    if (record.readPosition >= (double) record.length)
    {
        stopRecording();
        if (stillLoud)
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
            if (stillLoud)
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
            if (stillLoud)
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
