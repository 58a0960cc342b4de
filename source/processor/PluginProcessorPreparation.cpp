#include "PluginProcessor.h"
#include "SampleCounts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Preparation for playback, the changes of block size between preparations, and the engine's shutdown.

namespace
{
using SampleCounts::steps;

const char* const listenedParameterIds[] = { ParameterIds::semitonePlayback, ParameterIds::quantization, ParameterIds::reversePlayback, ParameterIds::decayRateSeconds,
                                             ParameterIds::macroDecayRateSeconds, ParameterIds::looperBufferNumber,
                                             ParameterIds::macroLooperBufferLengthSeconds, ParameterIds::macroLooperBufferLengthSynced,
                                             ParameterIds::looperBufferLengthSynced, ParameterIds::tempoSynced, ParameterIds::macroMode,
                                             ParameterIds::transportControl, ParameterIds::fadeTimeMode, ParameterIds::liveMode };

// Clears or prepares a gain again without a jump, which a loud signal makes a click: a ramp in
// progress goes on from the gain it has reached, over a whole ramp time.
template <typename Clear>
void keepingRamp (juce::dsp::Gain<float>& gain, Clear&& clear)
{
    const auto target = gain.getGainLinear();
    gain.setGainLinear (gain.isSmoothing() ? gain.processSample (1.0f) : target);
    clear();
    gain.setGainLinear (target);
}

// Prepares the limiter again keeping its envelope, unless that is no number: levels do not depend on
// the rate, and an envelope cleared under a loud signal lets the next peaks through unlimited.
template <typename Prepare>
void keepingEnvelope (PeakLimiter& limiter, Prepare&& prepare)
{
    const auto envelope = limiter.getEnvelope();
    const auto finite = limiter.hasFiniteEnvelope();
    prepare();
    if (finite)
        limiter.setEnvelope (envelope);
}
} // namespace

void CairnV1AudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A host's figures are not trusted further than the engine can use them.
    if (! std::isfinite (sampleRate) || sampleRate < 1.0)
        sampleRate = 44100.0;
    sampleRate = juce::jmin (sampleRate, 768000.0);
    samplesPerBlock = juce::jlimit (1, 1 << 20, samplesPerBlock);

    justPrepared = true;
    maxBlockSize = samplesPerBlock;
    chainResetRequested = false; // the preparation clears what a reset would

    // A buffer asked for before this preparation may have the wrong shape: never install it.
    ++preparationGeneration;
    bufferHandOver.clear();

    // No block runs now: what other threads asked for is carried out here, in order.
    const auto linked = communicationManager.isPeerConnected();
    engineCommands.drain ([this, linked] (const EngineCommand& command) { applyEngineCommand (command, linked); });

    const auto inputs = getTotalNumInputChannels();
    const auto outputs = getTotalNumOutputChannels();

    const auto repeated = isPrepared.load() && inputs == inputHistoryBuffer.getNumChannels()
                          && outputs == wetBuffer.getNumChannels();
    const auto rateBefore = preparedSampleRate.load();
    if (repeated)
        repeatedPreparation (sampleRate, samplesPerBlock, inputs, outputs, linked);
    else
        fullPreparation (sampleRate, samplesPerBlock, inputs, outputs);

    // A lockout under way (a pause, or a preset load before the first preparation, counted at the
    // start value) lasts its time at the new rate.
    if (const auto rateNow = preparedSampleRate.load(); rateNow != rateBefore && rateBefore > 0)
        recordingLockout = (int) juce::jmin ((double) std::numeric_limits<int>::max(),
                                             (double) recordingLockout.load() * (double) rateNow / (double) rateBefore);

    {
        // The sequencer's context, under the lock its readers hold. Taken only here: the parameter
        // listeners registered above must not be added while holding it.
        const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);
        auto& sequencer = tandemManager.pitchSequencer;
        sequencer.setSampleRate ((double) preparedSampleRate.load());
        if (! repeated)
            sequencer.playbackInfo.tempo = lastHostTempo.load();
        sequencer.setMaximumBlockSize (maxBlockSize);
    }

    publishSnapshots();
}

void CairnV1AudioProcessor::fullPreparation (double sampleRate, int samplesPerBlock, int inputs, int outputs)
{
    preparedSampleRate = (int) sampleRate;
    normalCapacity = normalCapacityAt (preparedSampleRate.load());
    numInputChannels = inputs;
    numOutputChannels = outputs;

    const auto looperLength = (double) looperBufferLengthSecondsParam->load() * sampleRate;
    const auto crossfade = (int) ((float) preparedSampleRate.load() * crossfadeWindowParam->load());
    const auto glideSteps = steps ((double) preparedSampleRate.load(), glideSeconds.load());
    const auto ratioBefore = currentPitchRatio.load();

    for (size_t i = 0; i < looperRecords.size(); ++i)
    {
        auto& record = looperRecords[i];
        if (i < loopers.size())
            loopers[i] = &record;
        else
            recordingBuffer = &record;

        record.audio.reset();
        record.audio = std::make_unique<juce::AudioBuffer<float>> (inputs, normalCapacity.load());
        record.audio->clear();
        record.state = LooperState::empty;
        record.inStartCrossfade = false;
        record.readPosition = 0.0;
        record.samplesPlayed = 0;
        record.fadePosition = 0;
        record.passStart = 0;
        record.passEnd = record.previousPassEnd = (int) (looperLength - 1.0);
        record.length = (int) looperLength;
        record.crossfadeLength = crossfade;
        record.fadeLength = record.length;
        record.displayColumn = -1;
        record.shrinkPending = false;
        record.playbackRate.reset (glideSteps);
        record.playbackRate.setCurrentAndTargetValue (ratioBefore);
    }
    glideChanged = false;

    for (auto& snapshot : looperSnapshots)
        snapshot.isNewLoop = false;

    currentBlockSize = samplesPerBlock;

    const auto wetChannels = outputs >= 2 ? 2 : 1;
    if (wetBuffer.getNumChannels() != wetChannels || wetBuffer.getNumSamples() != samplesPerBlock)
        wetBuffer.setSize (wetChannels, samplesPerBlock);
    wetBuffer.clear();

    sizeInputHistory (inputs, samplesPerBlock, sampleRate);

    prepareWetChain (preparedSampleRate.load(), currentBlockSize, wetChannels);

    numFreeDisplayColumns = (int) freeDisplayColumns.size();
    for (int column = 0; column < numFreeDisplayColumns; ++column)
        freeDisplayColumns[(size_t) column] = column;

    cachedReverse = reversePlaybackParam->get();

    for (const auto* id : listenedParameterIds)
        parameterState.addParameterListener (id, this);

    currentSemitones = getQuantizedPitch (juce::roundToInt (semitonePlaybackParam->get()));
    currentPitchRatio = getPitchRatio (getQuantizedPitch (currentSemitones.load()));

    const auto hold = makeHoldCommand();
    applyHoldChange (holdSamplesAt (hold.seconds), hold.flag, hold.count);

    reverseChanged = true;
    lengthControlsChanged = true;

    if (resizingThread == nullptr)
        resizingThread = std::make_unique<ResizingThread> ([this] { bufferHandOver.freeGivenBack(); });
    resizingThread->startThread();

    setUpLink();

    checkForUpdate();

    isPrepared = true;
}

void CairnV1AudioProcessor::repeatedPreparation (double sampleRate, int samplesPerBlock, int inputs, int outputs, bool linked)
{
    const auto oldRate = preparedSampleRate.load();
    const auto newRate = (int) sampleRate;
    preparedSampleRate = newRate;

    if (oldRate != newRate && oldRate > 0)
    {
        const auto ratio = (double) newRate / (double) oldRate;
        const auto oldNormalCapacity = normalCapacity.load();
        normalCapacity = normalCapacityAt (newRate);

        // Every record that holds a phrase, whatever its slot: a looper paused beyond a lowered count
        // plays again at its resume, and a phrase fading in becomes a looper at the next exchange;
        // either would otherwise play at the wrong pitch for good.
        for (auto& record : looperRecords)
        {
            if (record.state == LooperState::empty)
                continue;

            if (record.audio != nullptr)
            {
                const auto oldCapacity = record.capacity();
                // A buffer of the normal size keeps the normal size, so that it is not taken for
                // an oversized one and shrunk for nothing once it is emptied.
                const auto newCapacity = oldCapacity == oldNormalCapacity
                                             ? normalCapacity.load()
                                             : (int) juce::jmin ((double) std::numeric_limits<int>::max() / 2,
                                                                 (double) oldCapacity * ratio);
                auto resampled = std::make_unique<juce::AudioBuffer<float>> (record.numChannels(), newCapacity);

                for (int channel = 0; channel < record.numChannels(); ++channel)
                {
                    loopResampler.reset();
                    loopResampler.process ((double) oldRate / (double) newRate, record.audio->getReadPointer (channel),
                                           resampled->getWritePointer (channel), newCapacity, oldCapacity, 0);
                }

                record.audio = std::move (resampled);
            }

            const auto scale = [ratio] (juce::int32 value) { return (juce::int32) ((double) value * ratio); };
            record.readPosition *= ratio;
            record.tailReadPosition *= ratio;
            record.resumePosition *= ratio;
            record.preResumePosition *= ratio;
            record.length = scale (record.length);
            record.fadePosition = scale (record.fadePosition);
            record.passStart = scale (record.passStart);
            record.passEnd = scale (record.passEnd);
            record.previousPassEnd = scale (record.previousPassEnd);
            record.fadeLength = scale (record.fadeLength);
            record.crossfadeLength = scale (record.crossfadeLength);
            record.samplesPlayed = (juce::uint64) ((double) record.samplesPlayed * ratio);
        }

        // Every record's glide, the empty ones too: the next phrase is recorded into one of them.
        // Without a peer there is no glide, as the loss of the link left it.
        auto glideSteps = 0;
        if (linked)
        {
            glideChanged = false; // before the time is read: one that arrives now is applied again
            glideSteps = steps ((double) newRate, glideSeconds.load());
        }
        for (auto& record : looperRecords)
            record.playbackRate.reset (glideSteps);

        // The hold lasts its time at the new rate; the loopers' own hold goes on where it was.
        holdSamples = holdSamplesAt (makeHoldCommand().seconds);

        // The recording record, empty, still has a buffer sized at the old rate: one that fits the
        // phrase is asked for before the next phrase comes.
        resizeRecordingBufferIfNecessary();
    }

    const auto wetChannels = outputs >= 2 ? 2 : 1;
    prepareWetChain (newRate, maxBlockSize, wetChannels);

    if (wetBuffer.getNumSamples() < samplesPerBlock)
        wetBuffer.setSize (wetChannels, samplesPerBlock);

    sizeInputHistory (inputs, maxBlockSize, (double) newRate);

    // A resizing thread the system refused at the full preparation would otherwise stay off for the
    // instance's life (hosts seldom change the layout): a phrase longer than the buffers made then
    // could never be recorded.
    startRefusedResizing();
}

int CairnV1AudioProcessor::normalCapacityAt (int sampleRate) const
{
    const auto rate = (float) sampleRate;
    return (int) ((float) (int) (3.0f * rate) + maxCrossfadeSeconds * rate + 1.0f);
}

void CairnV1AudioProcessor::prepareWetChain (int sampleRate, int numSamplesPerBlock, int channels)
{
    const juce::dsp::ProcessSpec spec { (double) sampleRate, (juce::uint32) juce::jmax (1, numSamplesPerBlock),
                                        (juce::uint32) juce::jmax (1, channels) };

    highpassCutoff = highpassFrequencyParam->load();
    lowpassCutoff = lowpassFrequencyParam->load();
    dryGainValue = dryVolumePercentParam->load() / 100.0f;
    wetGainValue = wetVolumePercentParam->load() / 100.0f;

    keepingRamp (dryGain, [&]
    {
        dryGain.prepare (spec);
        dryGain.setRampDurationSeconds (gainRampSeconds);
    });
    dryGain.setGainLinear (dryGainValue);

    keepingEnvelope (limiter, [&]
    {
        limiter.reset();
        limiter.prepare (spec);
        limiter.setThreshold (-0.3f);
        limiter.setRatio (1000.0f);
        limiter.setAttack (0.001f);
        limiter.setRelease (10.0f);
    });

    const auto highpassBefore = wetChain.get<highpassIndex>().getState();
    const auto lowpassBefore = wetChain.get<lowpassIndex>().getState();
    auto& wetGain = wetChain.get<wetGainIndex>();
    keepingRamp (wetGain, [&] { wetChain.reset(); });

    const auto nyquistLimit = 0.499f * (float) sampleRate;

    auto& highpass = wetChain.get<highpassIndex>();
    highpass.prepare (spec);
    highpass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highpass.setCutoffFrequency (juce::jmin (highpassCutoff, nyquistLimit));

    auto& lowpass = wetChain.get<lowpassIndex>();
    lowpass.prepare (spec);
    lowpass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    lowpass.setCutoffFrequency (juce::jmin (lowpassCutoff, nyquistLimit));

    keepingRamp (wetGain, [&]
    {
        wetGain.prepare (spec);
        wetGain.setRampDurationSeconds (gainRampSeconds);
    });
    wetGain.setGainLinear (wetGainValue);

    highpassCutoffSmoother.reset (steps ((double) sampleRate, cutoffSmoothingSeconds));
    highpassCutoffSmoother.setCurrentAndTargetValue (juce::jmin (highpassCutoff, nyquistLimit));
    lowpassCutoffSmoother.reset (steps ((double) sampleRate, cutoffSmoothingSeconds));
    // Limited as the block limits its target: a cutoff above half the rate sets the filter ringing
    // up to the limiter's level while the smoother comes down from it.
    lowpassCutoffSmoother.setCurrentAndTargetValue (juce::jmin (lowpassCutoff, nyquistLimit));

    beginWetHandOver (highpassBefore, lowpassBefore, sampleRate);
}

void CairnV1AudioProcessor::beginWetHandOver (const StateVariableFilter::State& highpassBefore,
                                              const StateVariableFilter::State& lowpassBefore, int sampleRate)
{
    wetHandOver.begin (highpassBefore, lowpassBefore, juce::jmax (1, steps ((double) sampleRate, wetHandOverSeconds)));
}

void CairnV1AudioProcessor::adaptToBlockSize (int numSamples)
{
    currentBlockSize = numSamples;

    // The only growth in a block: a block longer than any before.
    if (numSamples > wetBuffer.getNumSamples())
        wetBuffer.setSize (wetBuffer.getNumChannels(), numSamples);

    // Sized at preparation for the prepared maximum, the history grows here only for a block longer
    // than any before; it keeps its newest samples at its end.
    if (const auto historyLength = historyLengthFor (numSamples); historyLength > inputHistoryBuffer.getNumSamples())
    {
        const auto kept = inputHistoryBuffer.getNumSamples();
        inputHistoryBuffer.setSize (numInputChannels, historyLength, true, true);
        for (int channel = 0; channel < inputHistoryBuffer.getNumChannels(); ++channel)
        {
            auto* history = inputHistoryBuffer.getWritePointer (channel);
            std::memmove (history + historyLength - kept, history, (size_t) kept * sizeof (float));
            juce::FloatVectorOperations::clear (history, historyLength - kept);
        }
    }

    if (numSamples > maxBlockSize)
    {
        maxBlockSize = numSamples;
        const juce::dsp::ProcessSpec spec { (double) preparedSampleRate.load(), (juce::uint32) numSamples,
                                            (juce::uint32) wetBuffer.getNumChannels() };
        auto& highpass = wetChain.get<highpassIndex>();
        auto& lowpass = wetChain.get<lowpassIndex>();
        const auto highpassBefore = highpass.getState();
        const auto lowpassBefore = lowpass.getState();

        keepingRamp (dryGain, [&] { dryGain.prepare (spec); });
        highpass.prepare (spec);
        lowpass.prepare (spec);
        auto& wetGain = wetChain.get<wetGainIndex>();
        keepingRamp (wetGain, [&] { wetGain.prepare (spec); });
        keepingEnvelope (limiter, [&] { limiter.prepare (spec); });
        beginWetHandOver (highpassBefore, lowpassBefore, preparedSampleRate.load());
    }
}

void CairnV1AudioProcessor::releaseResources()
{
}

void CairnV1AudioProcessor::reset()
{
    // The host may call this while a block runs: the block clears the stages at its start.
    chainResetRequested = true;
}

void CairnV1AudioProcessor::resetChain()
{
    const auto highpassBefore = wetChain.get<highpassIndex>().getState();
    const auto lowpassBefore = wetChain.get<lowpassIndex>().getState();

    keepingRamp (dryGain, [this] { dryGain.reset(); });
    keepingRamp (wetChain.get<wetGainIndex>(), [this] { wetChain.reset(); });
    // The limiter keeps its envelope, as over a new preparation; one that is no number starts again.
    if (! limiter.hasFiniteEnvelope())
        limiter.reset();
    beginWetHandOver (highpassBefore, lowpassBefore, preparedSampleRate.load());
}

void CairnV1AudioProcessor::shutDownEngine()
{
    numFreeDisplayColumns = 0;

    if (isPrepared.load())
    {
        if (recordingBuffer != nullptr)
            recordingBuffer->audio.reset();
        for (auto* looper : loopers)
            if (looper != nullptr)
                looper->audio.reset();
        wetBuffer.setSize (0, 0);
        inputHistoryBuffer.setSize (0, 0);
    }

    // Stopped and joined with no time limit: a job under way ends at its next stretch of clearing.
    resizingThread.reset();

    bufferHandOver.clear();
}
