#include "PluginProcessor.h"
#include "SampleCounts.h"
#include "SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The audio block: commands from other threads, the host's transport, pause and resume, and the block's
// segments. The trigger and the recording are in PluginProcessorTrigger.cpp.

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

    updateInputHistory (buffer, inputs, numSamples, settings.threshold);
    const auto started = startRecordingIfTriggered (macroSwitched, linked);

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

    const auto phraseFadingIn = recordingBuffer != nullptr && recordingBuffer->state == LooperState::fadingIn;
    const auto target = targetLooperIndex.load();

    for (int slot = 0; slot < juce::jmin (loopersInUse, 5); ++slot)
    {
        auto* looper = loopers[(size_t) slot];
        if (looper == nullptr)
            continue;

        // A hold with no end leaves the playing loops' counts: nothing ends them now.
        if (looper->state == LooperState::playing)
        {
            if (! forever)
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

    // A revived loop then plays on for good when the hold has no end.
    holdForever = forever;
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
