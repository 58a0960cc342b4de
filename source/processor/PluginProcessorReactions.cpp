/*
 * Parameter changes and the window's toggles become values for the engine here, mostly without
 * touching its looper records. A toggle writes its parameter inside a host gesture; for the
 * listened ids the change comes back through parameterChanged, which stores a pitch value, raises
 * a flag or queues an EngineCommand. Queued commands are pushed only between preparation and
 * shutdown. Phrase lengths, pitch ratios and hold times are computed on demand from the
 * parameters, the prepared sample rate and the last host tempo. Since the listener can run on
 * different threads, shared results go through atomics or the command queue.
 */
#include "PluginProcessor.h"
#include "SampleCounts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Reactions to parameter changes, the window's toggles and the values derived from the parameters.

namespace
{
using SampleCounts::maxPhraseSamples;
using SampleCounts::minimumLoopTempo;

// Fractions of a bar of the synced lengths, as numerator and denominator, in choice order.
constexpr std::array<std::array<int, 2>, 15> noteLengthFractions { { { 1, 64 }, { 1, 32 }, { 1, 24 }, { 1, 16 }, { 3, 32 },
                                                                     { 1, 12 }, { 1, 8 }, { 3, 16 }, { 1, 6 }, { 1, 4 },
                                                                     { 3, 8 }, { 1, 3 }, { 1, 2 }, { 3, 4 }, { 1, 1 } } };
// Indexed by the macro synced-length choice, so the order must follow that choice list, and the
// limit of 0 to 13 in phraseLength must follow the table's size.
constexpr std::array<std::array<int, 2>, 14> barLengthFractions { { { 1, 4 }, { 1, 2 }, { 3, 4 }, { 1, 1 }, { 5, 4 },
                                                                    { 3, 2 }, { 7, 4 }, { 2, 1 }, { 3, 1 }, { 4, 1 },
                                                                    { 5, 1 }, { 6, 1 }, { 7, 1 }, { 8, 1 } } };
} // namespace

void CairnV1AudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    // Runs on whichever thread changed the parameter; every reaction reads the current values.
    const auto is = [&parameterID] (const char* id) { return parameterID.equalsIgnoreCase (id); };

    if (is (ParameterIds::semitonePlayback) || is (ParameterIds::quantization))
    {
        const auto semitones = getQuantizedPitch (juce::roundToInt (semitonePlaybackParam->get()));
        currentSemitones = semitones;
        // Quantizing a second time changes nothing, because each result maps to itself: with
        // octaves and fifths, 8 semitones becomes 7, and 7 stays 7.
        currentPitchRatio = getPitchRatio (getQuantizedPitch (semitones));
    }
    else if (is (ParameterIds::reversePlayback))
    {
        reverseChanged = true;
    }
    else if (is (ParameterIds::looperBufferNumber))
    {
        const auto loopersInUse = juce::jlimit (1, 5, juce::roundToInt (looperBufferNumberParam->get()));

        // The records belong to the audio thread once playback is prepared; before that there are none.
        if (isPrepared.load() && ! engineShutDown.load())
        {
            EngineCommand command;
            command.kind = EngineCommand::Kind::looperCountChanged;
            command.count = loopersInUse;
            engineCommands.push (command);
        }
    }
    else if (is (ParameterIds::macroLooperBufferLengthSeconds) || is (ParameterIds::macroLooperBufferLengthSynced) || is (ParameterIds::looperBufferLengthSynced))
    {
        scheduleResizeForLengthChange();
    }
    else if (is (ParameterIds::decayRateSeconds) || is (ParameterIds::macroDecayRateSeconds))
    {
        decayRateUpdated();
    }
    else if (is (ParameterIds::macroMode))
    {
        // The mode selects which hold parameter and which maximum apply, so the hold is worked out
        // again although neither knob moved.
        decayRateUpdated();
        lengthControlsChanged = true;
    }
    else if (is (ParameterIds::tempoSynced))
    {
        lengthControlsChanged = true;
    }
}

// pendingResizeLength holds the longest length seen since the last drop, and zero after one. From
// 0, a length of 48000 starts the timer and 60000 restarts it; a fall to 50000 then asks at once
// and sets the pending length back to 0. An equal length does nothing.
void CairnV1AudioProcessor::scheduleResizeForLengthChange()
{
    const auto length = calculateCurrentBufferLength (sizingRatio (communicationManager.isPeerConnected()));
    const auto pending = pendingResizeLength.load();

    if (length > pending)
    {
        // A growing length asks once, when it has stopped growing for 100 ms.
        pendingResizeLength = length;
        if (! engineShutDown.load())
            startTimer (100);
    }
    else if (length < pending)
    {
        resizeRecordingBufferIfNecessary();
        pendingResizeLength = 0;
    }
}

// Takes a normalised value from 0 to 1. The gesture is opened and closed even when
// onlyWhenDifferent suppresses the write, so begin and end stay paired; an unknown id does
// nothing.
void CairnV1AudioProcessor::setParameterWithGesture (const juce::String& id, float normalisedValue, bool onlyWhenDifferent)
{
    auto* parameter = parameterState.getParameter (id);
    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    if (! onlyWhenDifferent || parameter->getValue() != normalisedValue)
        parameter->setValueNotifyingHost (normalisedValue);
    parameter->endChangeGesture();
}

void CairnV1AudioProcessor::setSemitonePitch (int semitones)
{
    if (semitones < -12 || semitones > 12)
        return;

    auto* parameter = semitonePlaybackParam;
    parameter->beginChangeGesture();
    // Compared after rounding, so a stored 6.8 already counts as 7 and is left as it is.
    if (juce::roundToInt (parameter->get()) != semitones)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) semitones));
    parameter->endChangeGesture();
}

void CairnV1AudioProcessor::toggleRecordingEnabled()
{
    setParameterWithGesture (ParameterIds::recordingEnabled, recordingEnabledParam->get() ? 0.0f : 1.0f);
}

// Does nothing while the thread runs, so it can be called before any request that may need a new
// buffer. The thread object exists only after a full preparation.
void CairnV1AudioProcessor::startRefusedResizing()
{
    if (isPrepared.load() && ! engineShutDown.load() && resizingThread != nullptr && ! resizingThread->isThreadRunning())
        resizingThread->startThread();
}

void CairnV1AudioProcessor::lengthKnobReleased()
{
    startRefusedResizing();
    resizeRecordingBufferIfNecessary();
}

void CairnV1AudioProcessor::toggleTempoSync()
{
    // Read before the write, since the parameter holds the new state afterwards. Only switching
    // sync on goes past the return below, to ask for a fitting buffer and set the slop to zero.
    const auto wasOn = tempoSyncedParam->get();
    setParameterWithGesture (ParameterIds::tempoSynced, wasOn ? 0.0f : 1.0f);

    if (wasOn)
        return;

    startRefusedResizing();
    resizeRecordingBufferIfNecessary();
    setParameterWithGesture (ParameterIds::slopCoefficient, 0.0f);
}

void CairnV1AudioProcessor::toggleMacroMode()
{
    const auto wasOn = macroModeParam->get();
    setParameterWithGesture (ParameterIds::macroMode, wasOn ? 0.0f : 1.0f);

    if (! wasOn)
    {
        startRefusedResizing();
        resizeRecordingBufferIfNecessary();
    }

    // Must follow the macro mode write, because the command carries the mode as it is now. It
    // comes before the fade mode write below, so its fade rule is read while the old fade mode is
    // still set.
    requestEmptyLoopersForModeChange();

    auto* fadeMode = fadeTimeModeParam;
    // Leaving macro mode selects the percentage fade, entering it selects seconds, whatever the
    // user had chosen before.
    const auto label = wasOn ? percentageLabel : secondsLabel;
    setParameterWithGesture (ParameterIds::fadeTimeMode, fadeMode->convertTo0to1 ((float) fadeMode->choices.indexOf (label)));
}

void CairnV1AudioProcessor::toggleLiveMode()
{
    const auto wasOn = liveModeParam->get();
    setParameterWithGesture (ParameterIds::liveMode, wasOn ? 0.0f : 1.0f);

    // Only leaving live mode goes on: recording is switched on, and a paused engine is asked to
    // resume through a flag instead of being resumed on this thread.
    if (! wasOn)
        return;

    setParameterWithGesture (ParameterIds::recordingEnabled, 1.0f);
    if (isPaused.load())
        resumeRequested = true;
}

void CairnV1AudioProcessor::toggleTransportControl()
{
    auto* choice = transportControlParam;
    // Steps to the next choice and wraps from the last to the first.
    const auto next = (choice->getIndex() + 1) % choice->choices.size();
    setParameterWithGesture (ParameterIds::transportControl, choice->convertTo0to1 ((float) next), true);
}

void CairnV1AudioProcessor::toggleQuantization()
{
    auto* choice = quantizationParam;
    const auto next = (choice->getIndex() + 1) % choice->choices.size();
    setParameterWithGesture (ParameterIds::quantization, choice->convertTo0to1 ((float) next), true);
}

void CairnV1AudioProcessor::toggleFadeTimeMode()
{
    auto* choice = fadeTimeModeParam;
    const auto label = choice->getCurrentChoiceName() == secondsLabel ? percentageLabel : secondsLabel;
    setParameterWithGesture (ParameterIds::fadeTimeMode, choice->convertTo0to1 ((float) choice->choices.indexOf (label)));
}

// Snaps a pitch to the chosen grid; a choice other than the two tested leaves it unchanged. With
// octaves, -6 to 6 gives 0 and anything beyond gives a full octave.
int CairnV1AudioProcessor::getQuantizedPitch (int semitones) const
{
    const auto choice = quantizationParam->getCurrentChoiceName();

    if (choice == quantizeOctavesLabel)
        return semitones > 6 ? 12 : (semitones < -6 ? -12 : 0);

    if (choice == quantizeOctavesFifthsLabel)
    {
        // The tests run from high to low, each relying on the ones above having failed: 10 gives
        // 12, 5 to 9 give 7, -4 to 4 give 0, -9 to -5 give -7, and -10 gives -12.
        if (semitones > 9) return 12;
        if (semitones >= 5) return 7;
        if (semitones >= -4) return 0;
        if (semitones >= -9) return -7;
        return -12;
    }

    return semitones;
}

double CairnV1AudioProcessor::getPitchRatio (int quantizedSemitones) const
{
    // The limit keeps the index within 0 to 12 for both tables; the downward one is indexed by the
    // size of the drop, so -5 reads entry 5.
    const auto q = juce::jlimit (-12, 12, quantizedSemitones);
    return q >= 0 ? pitchRatiosUp[(size_t) q] : pitchRatiosDown[(size_t) -q];
}

int CairnV1AudioProcessor::calculateCurrentBufferLength (std::optional<double> pitchRatio) const
{
    return phraseLength (pitchRatio.value_or (currentPitchRatio.load (std::memory_order_relaxed)),
                         cachedMacroMode.load (std::memory_order_relaxed), cachedTempoSynced.load (std::memory_order_relaxed));
}

// Gives the phrase length in samples, from 0 to maxPhraseSamples. The pitch ratio counts only when
// synced: a phrase read at twice the speed needs twice the samples to last the same part of a bar.
int CairnV1AudioProcessor::phraseLength (double ratio, bool macro, bool tempoSynced) const
{
    const auto sampleRate = preparedSampleRate.load (std::memory_order_relaxed);

    double length = 0.0;

    if (! tempoSynced)
    {
        const auto seconds = macro ? macroLooperBufferLengthSecondsParam->load() : looperBufferLengthSecondsParam->load();
        length = (double) ((float) sampleRate * seconds);
    }
    else
    {
        auto tempo = lastHostTempo.load (std::memory_order_relaxed);
        // Tested before the floor is applied, so that a missing or non-numeric tempo becomes 120
        // and not the floor.
        if (! (std::isfinite (tempo) && tempo > 0.0))
            tempo = 120.0;

        // A tempo below any played one would ask for hundreds of megabytes at once (eight bars at
        // 1 BPM): below the floor a synced loop is as long as at the floor, no longer a whole bar.
        tempo = juce::jmax (tempo, minimumLoopTempo);

        // A bar is always four beats.
        const auto bar = (60.0 / tempo) * 4.0 * (double) sampleRate;
        const auto fraction = macro ? barLengthFractions[(size_t) juce::jlimit (0, 13, macroLooperBufferLengthSyncedParam->getIndex())]
                                    : noteLengthFractions[(size_t) juce::jlimit (0, 14, looperBufferLengthSyncedParam->getIndex())];
        // At 120 BPM and 48000 Hz a bar is 96000 samples; a fraction of 3/8 gives 36000, and a
        // ratio of 2 makes it 72000.
        length = ratio * bar * (double) fraction[0] / (double) fraction[1];
    }

    // Checked before the conversion, as turning a value that is no number into an int is
    // undefined.
    if (! std::isfinite (length))
        return 0;
    return (int) juce::jlimit (0.0, (double) maxPhraseSamples, length);
}

void CairnV1AudioProcessor::resizeRecordingBufferIfNecessary (int)
{
    // The recording record belongs to the audio thread: it looks at the buffer at its next block.
    if (isPrepared.load() && ! engineShutDown.load())
        engineCommands.push ({ EngineCommand::Kind::resizeRecordingBuffer });
}

void CairnV1AudioProcessor::timerCallback()
{
    resizeRecordingBufferIfNecessary();
    // A JUCE timer repeats until stopped; stopping it here makes one request for each pause in the
    // growth.
    stopTimer();
}

EngineCommand CairnV1AudioProcessor::makeHoldCommand() const
{
    const auto macro = macroModeParam->get();
    const auto hold = macro ? macroDecayRateSecondsParam->load() : decayRateSecondsParam->load();
    const auto maximum = maxHoldSeconds[macro ? 1 : 0];

    EngineCommand command;
    command.kind = EngineCommand::Kind::holdChanged;
    command.seconds = juce::jmax (0.0f, hold);
    // A hold at the very top of its range means hold forever. The comparison allows a relative
    // rounding error, as the value may not come back from the parameter exactly equal to the
    // maximum.
    command.flag = std::abs (hold - maximum) <= maximum * std::numeric_limits<float>::epsilon();
    command.count = juce::jlimit (1, 5, juce::roundToInt (looperBufferNumberParam->get()));
    return command;
}

juce::uint64 CairnV1AudioProcessor::holdSamplesAt (float seconds) const
{
    return (juce::uint64) juce::jmax (0.0f, (float) preparedSampleRate.load() * seconds);
}

int CairnV1AudioProcessor::lockoutSamplesAt (double seconds) const
{
    // Limited in double before the conversion, so a very long lockout stops at the largest int
    // instead of overflowing. Half a second at 44100 Hz gives 22050.
    return (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), seconds * (double) preparedSampleRate.load());
}

void CairnV1AudioProcessor::decayRateUpdated()
{
    const auto command = makeHoldCommand();

    // Shutdown is tested first because isPrepared stays true after it, and the last branch would
    // then queue a command.
    if (engineShutDown.load())
    {
        // The hold itself still changes; the records are no longer reached.
        holdSamples = holdSamplesAt (command.seconds);
        holdForever = command.flag;
    }
    else if (! isPrepared.load())
    {
        // Before preparation there are no blocks to carry out a command, so the change is applied
        // directly on the calling thread.
        applyHoldChange (holdSamplesAt (command.seconds), command.flag, command.count);
    }
    else
    {
        engineCommands.push (command);
    }
}

void CairnV1AudioProcessor::requestEmptyLoopersForModeChange()
{
    if (! isPrepared.load() || engineShutDown.load())
        return;

    EngineCommand command;
    command.kind = EngineCommand::Kind::emptyForModeChange;
    // Fade rule and mode are captured at the request, so the command keeps them even if the
    // parameters change before it is carried out.
    command.fade = currentFadeRule();
    command.flag = macroModeParam->get();
    engineCommands.push (command);
}
