#include "PluginProcessor.h"
#include "SampleCounts.h"
#include "SampleGuards.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// The audio block: commands from other threads, the host's transport, recording and the block's segments.

namespace
{
using SampleCounts::steps;

std::optional<FadeRule> fadeOf (const EngineCommand& command)
{
    return command.fadeTaken ? std::optional<FadeRule> (command.fade) : std::nullopt;
}
} // namespace

void CairnV1AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Read once: the lock below and every linked step of this block follow this one reading. The lock
    // is held for the whole block, linked or not, so the sequencer's module list never changes under it.
    const auto linked = communicationManager.isPeerConnected();
    const std::lock_guard<std::recursive_mutex> engineLock (engineLinkLock);

    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto hostChannels = buffer.getNumChannels();

    if (! isPrepared.load() || recordingBuffer == nullptr)
    {
        // The input passes as it is, but nothing that is no number leaves the block.
        const auto passed = juce::jmin (getTotalNumInputChannels(), hostChannels);
        for (int channel = 0; channel < passed; ++channel)
            SampleGuards::replaceNonFinite (buffer.getWritePointer (channel), numSamples);
        for (int channel = passed; channel < hostChannels; ++channel)
            buffer.clear (channel, 0, numSamples);
        return;
    }

    if (numSamples <= 0)
        return;

    const auto inputs = juce::jmin (numInputChannels, hostChannels);
    const auto outputs = juce::jmin (numOutputChannels, hostChannels);

    // Rendering offline, a buffer asked for in an earlier block is ready before this one, so the
    // render does not depend on thread timing. In real time the block never waits.
    if (isNonRealtime())
        waitForPendingResize();

    installHandedOverBuffer (linked);
    engineCommands.drain ([this, linked] (const EngineCommand& command) { applyEngineCommand (command, linked); });
    askAgainForPendingShrinks (linked);

    // The parameters this block works with.
    BlockSettings settings;
    settings.reverse = reversePlaybackParam->get();
    settings.transportChoice = transportControlParam->getIndex();
    settings.tempoSynced = tempoSyncedParam->get();
    settings.macroMode = macroModeParam->get();
    settings.threshold = std::pow (10.0f, thresholdVolumeDbParam->load() / 20.0f);
    highpassCutoff = highpassFrequencyParam->load();
    lowpassCutoff = lowpassFrequencyParam->load();
    dryGainValue = dryVolumePercentParam->load() / 100.0f;
    wetGainValue = wetVolumePercentParam->load() / 100.0f;

    if (rateJumpRequested.exchange (false))
        applyRateJump();

    if (linked && glideChanged.load())
        applyGlideTime();

    auto transportPause = false, transportResume = false;
    followHostPosition (settings, linked, transportPause, transportResume);

    const auto macroSwitched = settings.macroMode != cachedMacroMode.load();
    cachedMacroMode = settings.macroMode;

    if (numSamples != currentBlockSize)
        adaptToBlockSize (numSamples);
    if (chainResetRequested.exchange (false))
        resetChain();

    for (int channel = 0; channel < wetBuffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::clear (wetBuffer.getWritePointer (channel), numSamples);
    for (int channel = inputs; channel < outputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    // A sample that is no number, or so large that sums of it overflow, would stay in the loops and
    // make the filters and the limiter give no number for good, the dry signal included.
    for (int channel = 0; channel < inputs; ++channel)
        SampleGuards::limitInput (buffer.getWritePointer (channel), numSamples);

    {
        const auto pauseAsked = pauseRequested.load();
        if ((pauseAsked || transportPause) && ! isPaused.load())
            pauseLoopers (settings.transportChoice, pauseAsked);

        const auto resumeAsked = resumeRequested.load();
        if ((resumeAsked || transportResume) && isPaused.load())
            resumeLoopers (settings.transportChoice, ! resumeAsked, linked);
    }

    updateInputHistory (buffer, inputs, numSamples);
    const auto started = startRecordingIfTriggered (settings, macroSwitched, linked);

    if (recordingLockout.load() > 0)
        recordingLockout = juce::jmax (0, recordingLockout.load() - numSamples);

    continueRecording (buffer, inputs, numSamples, started, settings, macroSwitched);

    // The block is divided at the first module's timed step boundaries, linked or not. Timed steps
    // go on unheard while no peer is linked, so the sequence is still on its grid when one returns;
    // queued link MIDI is delivered only while linked.
    auto exchangeDue = false;
    {
        auto& sequencer = tandemManager.pitchSequencer;
        auto* module = sequencer.firstModule();

        const std::vector<int>* boundaries = nullptr;
        if (module != nullptr)
            boundaries = &module->getUpcomingRegularProgressionEvents (numSamples);

        const auto style = module != nullptr ? module->getProgressionStyle() : MidiModule::NONE;
        const auto numBoundaries = boundaries != nullptr ? boundaries->size() : (size_t) 0;
        auto start = 0;

        for (size_t next = 0; start < numSamples;)
        {
            // The next boundary after this segment's start, skipping any that do not move forward.
            while (next < numBoundaries && (*boundaries)[next] <= start)
                ++next;
            const auto end = next < numBoundaries ? juce::jmin ((*boundaries)[next], numSamples) : numSamples;
            const auto length = end - start;

            if (linked && style == MidiModule::MIDI)
                tandemManager.increment (length);

            renderSegment (buffer, start, length, settings, linked, exchangeDue);

            if (style == MidiModule::REGULAR)
                tandemManager.increment (length);

            start = end;
        }
    }

    // Each segment has added its wet signal to the host buffer and limited it (renderSegment).

    if (exchangeDue)
        exchangeRecordingRecord (linked);

    if (settings.reverse != cachedReverse.load())
        cachedReverse = ! cachedReverse.load();
    justPrepared = false;

    if (linked)
        for (size_t i = 0; i < linkReverseModes.size(); ++i)
            appliedLinkReverseModes[i] = linkReverseModes[i].load();

    publishSnapshots();
}

void CairnV1AudioProcessor::applyEngineCommand (const EngineCommand& command, bool linked)
{
    switch (command.kind)
    {
        case EngineCommand::Kind::holdChanged:
            applyHoldChange (holdSamplesAt (command.seconds), command.flag, command.count);
            break;

        case EngineCommand::Kind::emptyForModeChange:
            if (recordingBuffer != nullptr)
            {
                for (auto* looper : loopers)
                    emptyLooperForModeChange (*looper, command.flag, linked, fadeOf (command));
                emptyLooperForModeChange (*recordingBuffer, command.flag, linked, fadeOf (command));
            }
            break;

        case EngineCommand::Kind::emptyForPresetLoad:
            applyPresetEmptying (command.flag, lockoutSamplesAt (command.seconds), fadeOf (command));
            break;

        case EngineCommand::Kind::resizeRecordingBuffer:
            if (recordingBuffer != nullptr)
                checkRecordingBufferSize (linked);
            break;

        case EngineCommand::Kind::looperCountChanged:
            applyLooperCountReduction (command.count);
            break;
    }
}

void CairnV1AudioProcessor::applyHoldChange (juce::uint64 samples, bool forever, int loopersInUse)
{
    holdSamples = samples;

    if (forever)
    {
        holdForever = true;
        return;
    }

    const auto phraseFadingIn = recordingBuffer != nullptr && recordingBuffer->state == LooperState::fadingIn;
    const auto target = targetLooperIndex.load();

    for (int slot = 0; slot < juce::jmin (loopersInUse, 5); ++slot)
    {
        auto* looper = loopers[(size_t) slot];
        if (looper == nullptr)
            continue;

        if (looper->state == LooperState::playing)
        {
            looper->samplesPlayed = 0;
        }
        else if (looper->state == LooperState::fadingOut && looper->holdFade && ! isPaused.load()
                 && ! (phraseFadingIn && slot == target))
        {
            // Only a loop that its hold ended comes back: one that was paused, stopped or emptied
            // stays gone. Back to full level over the samples its fade had run: the fade runs
            // backwards from where it is. A slot that a phrase fades in towards finishes its own
            // fade instead: it is taken out of its slot when that fade-in ends.
            looper->state = LooperState::playing;
            looper->samplesPlayed = 0;
            looper->holdFade = false;
        }
    }

    holdForever = false;
}

void CairnV1AudioProcessor::applyLooperCountReduction (int loopersInUse)
{
    if (recordingBuffer == nullptr)
        return;

    for (int slot = juce::jmax (0, loopersInUse); slot < (int) loopers.size(); ++slot)
    {
        auto& looper = *loopers[(size_t) slot];

        if (looper.state == LooperState::replaced)
        {
            looper.state = LooperState::fadingOut;
        }
        else if (looper.state == LooperState::playing)
        {
            looper.fadeOutFromCurrentLevel (LooperState::fadingOut, fadeLengthFor (looper));
        }
    }

    // A recording towards a slot no longer in use is abandoned, as a pause abandons one: its phrase
    // could never be chosen while the count stays low.
    if (isRecording.load() && targetLooperIndex.load() >= loopersInUse)
    {
        isRecording = false;
        triggerLatch = false;
    }

    // A phrase fading in towards a slot no longer in use fades out within 0.1 s, as far along as it had got.
    auto& recording = *recordingBuffer;
    if (recording.state == LooperState::fadingIn && targetLooperIndex.load() >= loopersInUse)
        cutFadeInShort (recording);
}

void CairnV1AudioProcessor::applyGlideTime()
{
    // A ramp in progress stops where it is; the next target is approached over the new time.
    const auto glideSteps = steps ((double) preparedSampleRate.load(), glideSeconds.load());
    for (auto& record : looperRecords)
    {
        const auto current = record.playbackRate.getCurrentValue();
        record.playbackRate.reset (glideSteps);
        record.playbackRate.setCurrentAndTargetValue (current);
    }
    glideChanged = false;
}

void CairnV1AudioProcessor::applyRateJump()
{
    for (auto& record : looperRecords)
        record.playbackRate.reset (0); // jumps to the target; later targets take effect at once

    // The peer's glide time is kept across the loss, and a peer that only missed its heartbeats
    // does not know to send it again: the first linked block applies it anew.
    glideChanged = true;
}

void CairnV1AudioProcessor::followHostPosition (const BlockSettings& settings, bool linked, bool& transportPause,
                                                bool& transportResume)
{
    std::optional<juce::AudioPlayHead::PositionInfo> position;
    if (auto* head = getPlayHead())
        if (auto info = head->getPosition())
            position = *info;

    auto resizeDue = false;

    if (position.has_value())
    {
        // A tempo no host can mean would ask for gigabytes or for loops of a few samples: the last
        // good one stays.
        if (const auto bpm = position->getBpm())
        {
            const auto tempo = *bpm;
            if (std::isfinite (tempo) && tempo >= 1.0 && tempo <= 1000.0 && tempo != lastHostTempo.load())
            {
                lastHostTempo = tempo;
                tandemManager.pitchSequencer.playbackInfo.tempo = tempo;
                resizeDue = true;
            }
        }
    }

    if (settings.tempoSynced != cachedTempoSynced.load())
    {
        cachedTempoSynced = settings.tempoSynced;
        resizeDue = true;
    }

    if (resizeDue)
        checkRecordingBufferSize (linked);

    if (! position.has_value())
        return;

    const auto playing = position->getIsPlaying();
    const auto changed = playing != hostWasPlaying;
    hostWasPlaying = playing;

    if (changed && settings.transportChoice != transportControlParam->choices.indexOf (noTransportLabel))
    {
        if (playing && isPaused.load())
            transportResume = true;
        else if (! playing && ! isPaused.load())
            transportPause = true;
    }

    // A start or stop made while no peer was linked reaches the sequence at the first linked block.
    if (linked)
        tandemManager.followHostTransport (playing, changed);
}

void CairnV1AudioProcessor::pauseLoopers (int transportChoice, bool pauseAsked)
{
    const auto& labels = transportControlParam->choices;
    const auto choice = labels[transportChoice];
    const auto loopersInUse = juce::jlimit (1, 5, juce::roundToInt (looperBufferNumberParam->get()));

    for (int slot = 0; slot < loopersInUse; ++slot)
    {
        auto& looper = *loopers[(size_t) slot];

        // A hold fade already running goes on to its end: a later hold change must not undo it.
        looper.holdFade = false;

        if (looper.state == LooperState::replaced)
        {
            looper.state = LooperState::fadingOut;
        }
        else if (looper.state == LooperState::playing)
        {
            auto fadeState = LooperState::playing;
            if (pauseAsked || choice == pauseTransportLabel)
            {
                fadeState = LooperState::pausing;
                looper.resumePosition = looper.readPosition;
            }

            if (choice == restartTransportLabel)
            {
                fadeState = LooperState::pausing;
                looper.resumePosition = 0.0;
            }
            else if (choice == stopTransportLabel)
            {
                fadeState = LooperState::fadingOut;
            }

            // A looper still rising back after a hold change pauses from the level it has reached.
            if (fadeState != LooperState::playing)
                looper.fadeOutFromCurrentLevel (fadeState, fadeLengthFor (looper));
        }
    }

    // A phrase still fading in fades out within 0.1 s, as far along as it had got.
    auto& recording = *recordingBuffer;
    if (recording.state == LooperState::fadingIn)
        cutFadeInShort (recording);

    if (isRecording.load())
    {
        isRecording = false;
        triggerLatch = false;
    }

    recordingLockout = lockoutSamplesAt (recordingLockoutSeconds);
    isPaused = true;
    pauseRequested = false;
    resumeRequested = false;
}

void CairnV1AudioProcessor::resumeLoopers (int transportChoice, bool onlyTransport, bool linked)
{
    const auto choice = transportControlParam->choices[transportChoice];
    const auto dropPaused = onlyTransport && choice != pauseTransportLabel && choice != restartTransportLabel;

    for (auto* looper : loopers)
    {
        if (dropPaused)
        {
            if (looper->state == LooperState::pausing)
                looper->state = LooperState::fadingOut;
            else if (looper->state == LooperState::paused)
                clearOutBuffer (*looper, linked);
            continue;
        }

        if (looper->state == LooperState::pausing)
        {
            looper->preResumePosition = looper->readPosition;
            looper->readPosition = looper->resumePosition;
            looper->samplesPlayed = 0;
            looper->state = LooperState::resumingCrossfade;
        }
        else if (looper->state == LooperState::paused)
        {
            looper->readPosition = looper->resumePosition;
            looper->samplesPlayed = 0;
            looper->state = LooperState::resuming;
        }
    }

    isPaused = false;
    pauseRequested = false;
    resumeRequested = false;
    recordingLockout = 0;
}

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

void CairnV1AudioProcessor::renderSegment (juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                                           const BlockSettings& settings, bool linked, bool& exchangeDue)
{
    {
        auto dryBlock = juce::dsp::AudioBlock<float> (buffer).getSubBlock ((size_t) startSample, (size_t) numSamples);
        dryGain.setGainLinear (dryGainValue);
        dryGain.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));
    }

    const auto wetChannels = wetBuffer.getNumChannels();
    const auto inputs = numInputChannels;

    const auto render = [&] (LooperBuffer& record, int looperIndex)
    {
        auto oldReverse = cachedReverse.load();
        auto newReverse = settings.reverse;

        if (linked)
        {
            const auto oldMode = appliedLinkReverseModes[(size_t) looperIndex].load();
            const auto newMode = linkReverseModes[(size_t) looperIndex].load();
            oldReverse = oldMode == 1 ? false : (oldMode == 2 ? true : oldReverse);
            newReverse = newMode == 1 ? false : (newMode == 2 ? true : newReverse);
        }

        if (oldReverse == newReverse)
        {
            addToBuffer (record, startSample, numSamples, inputs, wetChannels, looperIndex, newReverse, linked, 1.0f, 1.0f);
            return;
        }

        // The outgoing direction fades out across the block while the incoming one fades in.
        addToBuffer (record, startSample, numSamples, inputs, wetChannels, looperIndex, oldReverse, linked, 1.0f, 0.0f);
        if (oldReverse)
            record.passEnd = record.previousPassEnd;
        else
            record.previousPassEnd = record.passEnd;
        addToBuffer (record, startSample, numSamples, inputs, wetChannels, looperIndex, newReverse, linked, 0.0f, 1.0f);
    };

    auto& recording = *recordingBuffer;
    if (recording.state != LooperState::empty)
    {
        render (recording, juce::jlimit (0, 4, targetLooperIndex.load()));

        if (recording.state == LooperState::fadingIn
            && (recording.fadeLength <= 0 || recording.samplesPlayed >= (juce::uint64) recording.fadeLength))
            exchangeDue = true;
    }

    for (int slot = 0; slot < (int) loopers.size(); ++slot)
    {
        auto& looper = *loopers[(size_t) slot];
        if (looper.state != LooperState::empty && looper.state != LooperState::paused)
            render (looper, slot);
    }

    runWetChain (buffer, startSample, numSamples);
}

void CairnV1AudioProcessor::exchangeRecordingRecord (bool linked)
{
    const auto slot = (size_t) juce::jlimit (0, 4, targetLooperIndex.load());
    std::swap (recordingBuffer, loopers[slot]);

    auto& emptied = *recordingBuffer;
    emptied.state = LooperState::empty;
    if (emptied.displayColumn >= 0)
        giveBackDisplayColumn (emptied.displayColumn);
    emptied.displayColumn = -1;

    auto& phrase = *loopers[slot];
    phrase.state = LooperState::playing;
    phrase.samplesPlayed = 0;
    phrase.fadePosition = 0;
    looperSnapshots[slot].isNewLoop = true;

    checkRecordingBufferSize (linked);
    isRecording = false;
}

void CairnV1AudioProcessor::publishSnapshots()
{
    if (recordingBuffer == nullptr)
        return;

    for (size_t slot = 0; slot < loopers.size(); ++slot)
        looperSnapshots[slot].copyFrom (*loopers[slot]);
    looperSnapshots[recordingSnapshot].copyFrom (*recordingBuffer);
}
