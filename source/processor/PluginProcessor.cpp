#include "PluginProcessor.h"

#include "common/BoundedXml.h"
#include "Const.h"
#include "DesktopServices.h"
#include "UpdateDownloader.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using FloatParameter = MetaParameter<juce::AudioParameterFloat>;
using IntParameter = MetaParameter<juce::AudioParameterInt>;
using BoolParameter = MetaParameter<juce::AudioParameterBool>;
using ChoiceParameter = MetaParameter<juce::AudioParameterChoice>;

juce::ParameterID idOf (const char* id)
{
    return { id, 1 };
}

juce::AudioParameterFloatAttributes automatable (bool isAutomatable)
{
    return juce::AudioParameterFloatAttributes().withAutomatable (isAutomatable);
}
} // namespace

CairnV1AudioProcessor::CairnV1AudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, &undoManager, "NRVTessary", createParameterLayout()),
      presets (&fileManager, [this] { return getParameterXml(); })
{
    versionCheckUrl = Const::getVersionCheckUrl();

    instanceId = juce::Random().nextInt (16777216);

    thresholdVolumeDbParam = parameterState.getRawParameterValue ("thresholdVolumeDb");
    dryVolumePercentParam = parameterState.getRawParameterValue ("dryVolumePercent");
    wetVolumePercentParam = parameterState.getRawParameterValue ("wetVolumePercent");
    looperBufferLengthSecondsParam = parameterState.getRawParameterValue ("looperBufferLengthSeconds");
    macroLooperBufferLengthSecondsParam = parameterState.getRawParameterValue ("macroLooperBufferLengthSeconds");
    slopCoefficientParam = parameterState.getRawParameterValue ("slopCoefficient");
    randomSkipPercentageParam = parameterState.getRawParameterValue ("randomSkipPercentage");
    decayRateSecondsParam = parameterState.getRawParameterValue ("decayRateSeconds");
    macroDecayRateSecondsParam = parameterState.getRawParameterValue ("macroDecayRateSeconds");
    crossfadeWindowParam = parameterState.getRawParameterValue ("crossfadeWindow");
    fadeTimeSecondsParam = parameterState.getRawParameterValue ("fadeTimeSeconds");
    fadeTimePercentageParam = parameterState.getRawParameterValue ("fadeTimePercentage");
    highpassFrequencyParam = parameterState.getRawParameterValue ("highpassFrequency");
    lowpassFrequencyParam = parameterState.getRawParameterValue ("lowpassFrequency");
    tempoSyncedParam = findParameter<juce::AudioParameterBool> ("tempoSynced");
    macroModeParam = findParameter<juce::AudioParameterBool> ("macroMode");
    reversePlaybackParam = findParameter<juce::AudioParameterBool> ("reversePlayback");
    recordingEnabledParam = findParameter<juce::AudioParameterBool> ("recordingEnabled");
    liveModeParam = findParameter<juce::AudioParameterBool> ("liveMode");
    looperBufferNumberParam = findParameter<juce::AudioParameterInt> ("looperBufferNumber");
    semitonePlaybackParam = findParameter<juce::AudioParameterInt> ("semitonePlayback");
    looperBufferLengthSyncedParam = findParameter<juce::AudioParameterChoice> ("looperBufferLengthSynced");
    macroLooperBufferLengthSyncedParam = findParameter<juce::AudioParameterChoice> ("macroLooperBufferLengthSynced");
    quantizationParam = findParameter<juce::AudioParameterChoice> ("quantization");
    transportControlParam = findParameter<juce::AudioParameterChoice> ("transportControl");
    fadeTimeModeParam = findParameter<juce::AudioParameterChoice> ("fadeTimeMode");

    cachedTempoSynced = tempoSyncedParam->get();
    cachedMacroMode = macroModeParam->get();

    currentSemitones = getQuantizedPitch (juce::roundToInt (semitonePlaybackParam->get()));
    currentPitchRatio = getPitchRatio (getQuantizedPitch (currentSemitones));

    {
        const auto config = fileManager.getUserDataConfig();
        tooltipsEnabled = FileManager::readTooltipsSetting (config.get());
    }
    {
        const auto config = fileManager.getUserDataConfig();
        windowScale = FileManager::readWindowScaleSetting (config.get());
    }
}

CairnV1AudioProcessor::~CairnV1AudioProcessor()
{
    // Parameter changes that arrive from now on still set values and flags, but no longer reach the
    // records or the resizing thread.
    engineShutDown = true;
    stopTimer();

    // The resizing thread stops before the records it fills go.
    shutDownEngine();

    stopUpdateJobs();

    // The link goes first of the long-lived objects its callbacks reach, so no message arrives
    // while the engine below it is being taken apart.
    communicationManager.shutdown();
    stopTimer();
}

template <typename Handle>
Handle* CairnV1AudioProcessor::findParameter (const char* id)
{
    auto* handle = dynamic_cast<Handle*> (parameterState.getParameter (id));
    jassert (handle != nullptr);
    return handle;
}

juce::AudioProcessorValueTreeState::ParameterLayout CairnV1AudioProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    const auto addFloat = [&parameters] (const char* id, const char* name, Range range, float defaultValue, bool isAutomatable)
    {
        parameters.push_back (std::make_unique<FloatParameter> (idOf (id), name, range, defaultValue, automatable (isAutomatable)));
    };
    const auto addBool = [&parameters] (const char* id, const char* name, bool defaultValue, bool isAutomatable)
    {
        parameters.push_back (std::make_unique<BoolParameter> (idOf (id), name, defaultValue,
                                                               juce::AudioParameterBoolAttributes().withAutomatable (isAutomatable)));
    };
    const auto addChoice = [&parameters] (const char* id, const char* name, const juce::StringArray& choices, int defaultIndex, bool isAutomatable)
    {
        parameters.push_back (std::make_unique<ChoiceParameter> (idOf (id), name, choices, defaultIndex,
                                                                 juce::AudioParameterChoiceAttributes().withAutomatable (isAutomatable)));
    };
    const auto addInt = [&parameters] (const char* id, const char* name, int minimum, int maximum, int defaultValue)
    {
        parameters.push_back (std::make_unique<IntParameter> (idOf (id), name, minimum, maximum, defaultValue));
    };

    addFloat ("thresholdVolumeDb", "Threshold (db)", Range (-60.0f, 0.0f, 1.0f, 1.0f), defaultThresholdDb, true);
    addFloat ("dryVolumePercent", "Dry volume", Range (0.0f, 100.0f, 1.0f, 1.0f), defaultDryPercent, true);
    addFloat ("wetVolumePercent", "Wet volume", Range (0.0f, 100.0f, 1.0f, 1.0f), defaultWetPercent, true);
    addBool ("tempoSynced", "Tempo syncing", false, false);
    addFloat ("looperBufferLengthSeconds", "Looper size", Range (0.1f, 3.0f, 0.01f, 1.0f), defaultLooperSeconds, true);
    addChoice ("looperBufferLengthSynced", "Looper size (synced)", noteLengthLabels, 12, true);
    addInt ("looperBufferNumber", "Looper num", 1, 5, defaultLooperNumber);
    addFloat ("slopCoefficient", "Jitter", Range (0.0f, 100.0f, 1.0f, 1.0f), defaultJitter, true);
    addFloat ("decayRateSeconds", "Hold time", Range (1.0f, 15.0f, 0.01f, 1.0f), defaultHoldSeconds, true);
    addBool ("reversePlayback", "Reverse playback", defaultReverse, true);
    addInt ("semitonePlayback", "Pitch", -12, 12, 0);
    addChoice ("quantization", "Quantization", { quantizeNoneLabel, quantizeOctavesLabel, quantizeOctavesFifthsLabel }, 0, false);
    addFloat ("crossfadeWindow", "Crossfade length",
              Range (minCrossfadeSeconds, maxCrossfadeSeconds, minCrossfadeSeconds, 1.0f), defaultCrossfadeSeconds, true);
    addFloat ("randomSkipPercentage", "Random skip", Range (0.0f, 100.0f, 1.0f, 1.0f), 0.0f, true);
    addChoice ("fadeTimeMode", "Fade time mode", { percentageLabel, secondsLabel }, 0, false);
    addFloat ("fadeTimeSeconds", "Fade time (seconds)", Range (0.05f, 5.0f, 0.05f, 1.0f), 0.5f, true);
    addFloat ("fadeTimePercentage", "Fade time (percentage of loop)", Range (1.0f, 200.0f, 1.0f, 1.0f), 100.0f, true);
    addFloat ("highpassFrequency", "High-pass freq", Range (50.0f, 2000.0f, 1.0f, 0.5f), 50.0f, true);
    addFloat ("lowpassFrequency", "Low-pass freq", Range (500.0f, 15000.0f, 1.0f, 0.5f), 15000.0f, true);
    addChoice ("transportControl", "Transport syncing",
               { noTransportLabel, pauseTransportLabel, restartTransportLabel, stopTransportLabel }, 1, false);
    addBool ("macroMode", "Macro-looper mode", false, false);
    addFloat ("macroLooperBufferLengthSeconds", "Macro-looper size", Range (0.1f, 60.0f, 0.01f, 0.5f), defaultMacroLooperSeconds, true);
    addChoice ("macroLooperBufferLengthSynced", "Macro-looper size (synced)", barLengthLabels, 3, true);
    addFloat ("macroDecayRateSeconds", "Macro hold time", Range (1.0f, 60.0f, 0.01f, 1.0f), defaultMacroHoldSeconds, true);
    addBool ("liveMode", "Performance mode", false, false);
    addBool ("recordingEnabled", "Recording enabled", true, true);

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
const juce::String CairnV1AudioProcessor::getName() const
{
    return "Tessary";
}

void CairnV1AudioProcessor::releaseResources()
{
}

bool CairnV1AudioProcessor::acceptsMidi() const
{
    return false;
}

bool CairnV1AudioProcessor::producesMidi() const
{
    return false;
}

bool CairnV1AudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* CairnV1AudioProcessor::createEditor()
{
    return new CairnV1AudioProcessorEditor (*this);
}

bool CairnV1AudioProcessor::hasEditor() const
{
    return true;
}

int CairnV1AudioProcessor::getNumPrograms()
{
    return 1;
}

int CairnV1AudioProcessor::getCurrentProgram()
{
    return 0;
}

void CairnV1AudioProcessor::setCurrentProgram (int)
{
}

const juce::String CairnV1AudioProcessor::getProgramName (int)
{
    return {};
}

void CairnV1AudioProcessor::changeProgramName (int, const juce::String&)
{
}

bool CairnV1AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    return (input == mono && output == mono) || (input == mono && output == stereo)
           || (input == stereo && output == stereo);
}

void CairnV1AudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    // Runs on whichever thread changed the parameter; every reaction reads the current values.
    const auto is = [&parameterID] (const char* id) { return parameterID.equalsIgnoreCase (id); };

    if (is ("semitonePlayback") || is ("quantization"))
    {
        const auto semitones = getQuantizedPitch (juce::roundToInt (semitonePlaybackParam->get()));
        currentSemitones = semitones;
        currentPitchRatio = getPitchRatio (getQuantizedPitch (semitones));
    }
    else if (is ("reversePlayback"))
    {
        reverseChanged = true;
    }
    else if (is ("looperBufferNumber"))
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
    else if (is ("macroLooperBufferLengthSeconds") || is ("macroLooperBufferLengthSynced") || is ("looperBufferLengthSynced"))
    {
        scheduleResizeForLengthChange();
    }
    else if (is ("decayRateSeconds") || is ("macroDecayRateSeconds"))
    {
        decayRateUpdated();
    }
    else if (is ("macroMode"))
    {
        decayRateUpdated();
        lengthControlsChanged = true;
    }
    else if (is ("tempoSynced"))
    {
        lengthControlsChanged = true;
    }
}

void CairnV1AudioProcessor::scheduleResizeForLengthChange()
{
    std::optional<double> ratio;

    // The module list is only read under the engine lock.
    if (communicationManager.isPeerConnected())
    {
        const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);
        ratio = sequencerPitchRatio (targetLooperIndex.load());
    }

    const auto length = calculateCurrentBufferLength (ratio);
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

//==============================================================================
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
    if (juce::roundToInt (parameter->get()) != semitones)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) semitones));
    parameter->endChangeGesture();
}

void CairnV1AudioProcessor::toggleRecordingEnabled()
{
    setParameterWithGesture ("recordingEnabled", recordingEnabledParam->get() ? 0.0f : 1.0f);
}

void CairnV1AudioProcessor::toggleTempoSync()
{
    const auto wasOn = tempoSyncedParam->get();
    setParameterWithGesture ("tempoSynced", wasOn ? 0.0f : 1.0f);

    if (wasOn)
        return;

    if (isPrepared.load() && ! engineShutDown.load() && resizingThread != nullptr && ! resizingThread->isThreadRunning())
        resizingThread->startThread();
    resizeRecordingBufferIfNecessary();
    setParameterWithGesture ("slopCoefficient", 0.0f);
}

void CairnV1AudioProcessor::toggleMacroMode()
{
    const auto wasOn = macroModeParam->get();
    setParameterWithGesture ("macroMode", wasOn ? 0.0f : 1.0f);

    if (! wasOn)
    {
        if (isPrepared.load() && ! engineShutDown.load() && resizingThread != nullptr && ! resizingThread->isThreadRunning())
            resizingThread->startThread();
        resizeRecordingBufferIfNecessary();
    }

    requestEmptyLoopersForModeChange();

    auto* fadeMode = fadeTimeModeParam;
    const auto label = wasOn ? percentageLabel : secondsLabel;
    setParameterWithGesture ("fadeTimeMode", fadeMode->convertTo0to1 ((float) fadeMode->choices.indexOf (label)));
}

void CairnV1AudioProcessor::toggleLiveMode()
{
    const auto wasOn = liveModeParam->get();
    setParameterWithGesture ("liveMode", wasOn ? 0.0f : 1.0f);

    if (! wasOn)
        return;

    setParameterWithGesture ("recordingEnabled", 1.0f);
    if (isPaused.load())
        resumeRequested = true;
}

void CairnV1AudioProcessor::toggleTransportControl()
{
    auto* choice = transportControlParam;
    const auto next = (choice->getIndex() + 1) % choice->choices.size();
    setParameterWithGesture ("transportControl", choice->convertTo0to1 ((float) next), true);
}

void CairnV1AudioProcessor::toggleQuantization()
{
    auto* choice = quantizationParam;
    const auto next = (choice->getIndex() + 1) % choice->choices.size();
    setParameterWithGesture ("quantization", choice->convertTo0to1 ((float) next), true);
}

void CairnV1AudioProcessor::toggleFadeTimeMode()
{
    auto* choice = fadeTimeModeParam;
    const auto label = choice->getCurrentChoiceName() == secondsLabel ? percentageLabel : secondsLabel;
    setParameterWithGesture ("fadeTimeMode", choice->convertTo0to1 ((float) choice->choices.indexOf (label)));
}

//==============================================================================
int CairnV1AudioProcessor::getQuantizedPitch (int semitones) const
{
    const auto choice = quantizationParam->getCurrentChoiceName();

    if (choice == quantizeOctavesLabel)
        return semitones > 6 ? 12 : (semitones < -6 ? -12 : 0);

    if (choice == quantizeOctavesFifthsLabel)
    {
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
    const auto q = juce::jlimit (-12, 12, quantizedSemitones);
    return q >= 0 ? pitchRatiosUp[(size_t) q] : pitchRatiosDown[(size_t) -q];
}

std::unique_ptr<juce::XmlElement> CairnV1AudioProcessor::getParameterXml()
{
    auto xml = parameterState.copyState().createXml();
    xml->removeAttribute (tandemIdAttribute);
    return xml;
}

void CairnV1AudioProcessor::setRandomSeed (juce::int64 seed)
{
    engineRandom.setSeed (seed);
}

//==============================================================================
// Looper engine.

namespace
{
// The longest phrase the engine will ask a buffer for; keeps every length sum inside an int.
constexpr int maxPhraseSamples = 1 << 28;

// Fractions of a bar of the synced lengths, as numerator and denominator, in choice order.
constexpr std::array<std::array<int, 2>, 15> noteLengthFractions { { { 1, 64 }, { 1, 32 }, { 1, 24 }, { 1, 16 }, { 3, 32 },
                                                                     { 1, 12 }, { 1, 8 }, { 3, 16 }, { 1, 6 }, { 1, 4 },
                                                                     { 3, 8 }, { 1, 3 }, { 1, 2 }, { 3, 4 }, { 1, 1 } } };
constexpr std::array<std::array<int, 2>, 14> barLengthFractions { { { 1, 4 }, { 1, 2 }, { 3, 4 }, { 1, 1 }, { 5, 4 },
                                                                    { 3, 2 }, { 7, 4 }, { 2, 1 }, { 3, 1 }, { 4, 1 },
                                                                    { 5, 1 }, { 6, 1 }, { 7, 1 }, { 8, 1 } } };

const char* const listenedParameterIds[] = { "semitonePlayback", "quantization", "reversePlayback", "decayRateSeconds",
                                             "macroDecayRateSeconds", "looperBufferNumber",
                                             "macroLooperBufferLengthSeconds", "macroLooperBufferLengthSynced",
                                             "looperBufferLengthSynced", "tempoSynced", "macroMode",
                                             "transportControl", "fadeTimeMode", "liveMode" };

int steps (double sampleRate, double seconds)
{
    const auto value = std::floor (sampleRate * seconds);
    return std::isfinite (value) ? (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), value) : 0;
}

void replaceNonFinite (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}
} // namespace

int CairnV1AudioProcessor::calculateCurrentBufferLength (std::optional<double> pitchRatio) const
{
    const auto ratio = pitchRatio.value_or (currentPitchRatio.load (std::memory_order_relaxed));
    const auto sampleRate = preparedSampleRate.load (std::memory_order_relaxed);
    const auto macro = cachedMacroMode.load (std::memory_order_relaxed);

    double length = 0.0;

    if (! cachedTempoSynced.load (std::memory_order_relaxed))
    {
        const auto seconds = macro ? macroLooperBufferLengthSecondsParam->load() : looperBufferLengthSecondsParam->load();
        length = (double) ((float) sampleRate * seconds);
    }
    else
    {
        auto tempo = lastHostTempo.load (std::memory_order_relaxed);
        if (! (std::isfinite (tempo) && tempo > 0.0))
            tempo = 120.0;

        // A bar is always four beats.
        const auto bar = (60.0 / tempo) * 4.0 * (double) sampleRate;
        const auto fraction = macro ? barLengthFractions[(size_t) juce::jlimit (0, 13, macroLooperBufferLengthSyncedParam->getIndex())]
                                    : noteLengthFractions[(size_t) juce::jlimit (0, 14, looperBufferLengthSyncedParam->getIndex())];
        length = ratio * bar * (double) fraction[0] / (double) fraction[1];
    }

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
    stopTimer();
}

EngineCommand CairnV1AudioProcessor::makeHoldCommand() const
{
    const auto macro = macroModeParam->get();
    const auto hold = macro ? macroDecayRateSecondsParam->load() : decayRateSecondsParam->load();
    const auto maximum = maxHoldSeconds[macro ? 1 : 0];

    EngineCommand command;
    command.kind = EngineCommand::Kind::holdChanged;
    command.samples = (juce::uint64) juce::jmax (0.0f, (float) preparedSampleRate.load() * hold);
    command.flag = std::abs (hold - maximum) <= maximum * std::numeric_limits<float>::epsilon();
    command.count = juce::jlimit (1, 5, juce::roundToInt (looperBufferNumberParam->get()));
    return command;
}

void CairnV1AudioProcessor::decayRateUpdated()
{
    const auto command = makeHoldCommand();

    if (engineShutDown.load())
    {
        // The hold itself still changes; the records are no longer reached.
        holdSamples = command.samples;
        holdForever = command.flag;
    }
    else if (! isPrepared.load())
    {
        applyHoldChange (command.samples, command.flag, command.count);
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
    command.flag = macroModeParam->get();
    engineCommands.push (command);
}

void CairnV1AudioProcessor::applyHoldChange (juce::uint64 samples, bool forever, int loopersInUse)
{
    holdSamples = samples;

    if (forever)
    {
        holdForever = true;
        return;
    }

    for (int slot = 0; slot < juce::jmin (loopersInUse, 5); ++slot)
    {
        auto* looper = loopers[(size_t) slot];
        if (looper == nullptr)
            continue;

        if (looper->state == LooperState::playing)
        {
            looper->samplesPlayed = 0;
        }
        else if (looper->state == LooperState::fadingOut)
        {
            looper->state = LooperState::playing;
            looper->samplesPlayed = 0;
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
            looper.state = LooperState::fadingOut;
            looper.fadeLength = fadeLengthFor (looper);
            looper.fadePosition = 0;
        }
    }

    // A phrase fading in towards a slot no longer in use fades out within 0.1 s, as far along as it had got.
    auto& recording = *recordingBuffer;
    if (recording.state == LooperState::fadingIn && targetLooperIndex.load() >= loopersInUse)
    {
        const auto fade = (int) ((float) preparedSampleRate.load() * 0.1f);
        recording.state = LooperState::fadingOut;
        recording.fadePosition = recording.fadeLength > 0
                                     ? (int) ((float) fade * (float) recording.samplesPlayed / (float) recording.fadeLength)
                                     : fade;
        recording.fadeLength = fade;
    }
}

void CairnV1AudioProcessor::applyEngineCommand (const EngineCommand& command, bool linked)
{
    switch (command.kind)
    {
        case EngineCommand::Kind::holdChanged:
            applyHoldChange (command.samples, command.flag, command.count);
            break;

        case EngineCommand::Kind::emptyForModeChange:
            if (recordingBuffer != nullptr)
            {
                for (auto* looper : loopers)
                    emptyLooperForModeChange (*looper, command.flag, linked);
                emptyLooperForModeChange (*recordingBuffer, command.flag, linked);
            }
            break;

        case EngineCommand::Kind::emptyForPresetLoad:
            applyPresetEmptying (command.flag, (int) command.samples);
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

//==============================================================================
void CairnV1AudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A host's figures are not trusted further than the engine can use them.
    if (! std::isfinite (sampleRate) || sampleRate < 1.0)
        sampleRate = 44100.0;
    sampleRate = juce::jmin (sampleRate, 768000.0);
    samplesPerBlock = juce::jlimit (1, 1 << 20, samplesPerBlock);

    justPrepared = true;
    maxBlockSize = samplesPerBlock;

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
    if (repeated)
        repeatedPreparation (sampleRate, samplesPerBlock, inputs, outputs);
    else
        fullPreparation (sampleRate, samplesPerBlock, inputs, outputs);

    {
        // The sequencer's context, under the lock its readers hold. Taken only here: the parameter
        // listeners registered above must not be added while holding it.
        const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);
        auto& sequencer = tandemManager.pitchSequencer;
        sequencer.playbackInfo.sampleRate = (double) preparedSampleRate.load();
        if (! repeated)
            sequencer.playbackInfo.tempo = lastHostTempo.load();
        sequencer.setMaximumBlockSize (maxBlockSize);
    }

    publishSnapshots();
}

void CairnV1AudioProcessor::fullPreparation (double sampleRate, int samplesPerBlock, int inputs, int outputs)
{
    preparedSampleRate = (int) sampleRate;
    const auto rate = (float) preparedSampleRate.load();
    normalCapacity = (int) ((float) (int) (3.0f * rate) + maxCrossfadeSeconds * rate + 1.0f);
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

    const auto historyLength = (int) juce::jmax ((double) samplesPerBlock, 0.02 * sampleRate);
    if (inputHistoryBuffer.getNumChannels() != inputs || inputHistoryBuffer.getNumSamples() != historyLength)
        inputHistoryBuffer.setSize (inputs, historyLength);
    inputHistoryBuffer.clear();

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
    applyHoldChange (hold.samples, hold.flag, hold.count);

    reverseChanged = true;
    lengthControlsChanged = true;

    if (resizingThread == nullptr)
        resizingThread = std::make_unique<ResizingThread> ([this] { bufferHandOver.freeGivenBack(); });
    resizingThread->startThread();

    // The link's callbacks stay without effect until the processor answers link messages.
    communicationManager.ipcManager.registerAsTessary (instanceId.load(), [] {}, [] {});
    communicationManager.productType = CommunicationManager::tessaryProduct;

    checkForUpdate();

    isPrepared = true;
}

void CairnV1AudioProcessor::repeatedPreparation (double sampleRate, int samplesPerBlock, int inputs, int outputs)
{
    const auto oldRate = preparedSampleRate.load();
    const auto newRate = (int) sampleRate;
    preparedSampleRate = newRate;

    const auto loopersInUse = juce::jlimit (0, 5, juce::roundToInt (looperBufferNumberParam->get()));
    const auto glideSteps = steps ((double) newRate, glideSeconds.load());

    if (oldRate != newRate && oldRate > 0 && loopersInUse > 0)
    {
        const auto ratio = (double) newRate / (double) oldRate;

        // A phrase still fading in is resampled too: it becomes a looper at the next exchange and would
        // otherwise play at the wrong pitch for good.
        for (int slot = 0; slot <= loopersInUse; ++slot)
        {
            if (slot == loopersInUse && recordingBuffer->state == LooperState::empty)
                break;

            auto& record = slot < loopersInUse ? *loopers[(size_t) slot] : *recordingBuffer;

            if (record.audio != nullptr)
            {
                const auto oldCapacity = record.capacity();
                const auto newCapacity = (int) juce::jmin ((double) std::numeric_limits<int>::max() / 2,
                                                           (double) oldCapacity * (double) newRate / (double) oldRate);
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

            glideChanged = false;
            record.playbackRate.reset (glideSteps);
        }
    }

    const auto wetChannels = outputs >= 2 ? 2 : 1;
    prepareWetChain (newRate, maxBlockSize, wetChannels);

    if (wetBuffer.getNumSamples() < samplesPerBlock)
        wetBuffer.setSize (wetChannels, samplesPerBlock);

    const auto historyLength = juce::jmax ((int) (newRate * 0.02), maxBlockSize);
    if (inputHistoryBuffer.getNumChannels() != inputs || inputHistoryBuffer.getNumSamples() != historyLength)
        inputHistoryBuffer.setSize (inputs, historyLength);
    inputHistoryBuffer.clear();
}

void CairnV1AudioProcessor::prepareWetChain (int sampleRate, int numSamplesPerBlock, int channels)
{
    const juce::dsp::ProcessSpec spec { (double) sampleRate, (juce::uint32) juce::jmax (1, numSamplesPerBlock),
                                        (juce::uint32) juce::jmax (1, channels) };

    highpassCutoff = highpassFrequencyParam->load();
    lowpassCutoff = lowpassFrequencyParam->load();
    dryGainValue = dryVolumePercentParam->load() / 100.0f;
    wetGainValue = wetVolumePercentParam->load() / 100.0f;

    dryGain.prepare (spec);
    dryGain.setRampDurationSeconds (gainRampSeconds);
    dryGain.setGainLinear (dryGainValue);

    limiter.reset();
    limiter.prepare (spec);
    limiter.setThreshold (-0.3f);
    limiter.setRatio (1000.0f);
    limiter.setAttack (0.001f);
    limiter.setRelease (10.0f);

    wetChain.reset();

    const auto nyquistLimit = 0.499f * (float) sampleRate;

    auto& highpass = wetChain.get<highpassIndex>();
    highpass.prepare (spec);
    highpass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highpass.setCutoffFrequency (juce::jmin (highpassCutoff, nyquistLimit));

    auto& lowpass = wetChain.get<lowpassIndex>();
    lowpass.prepare (spec);
    lowpass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    lowpass.setCutoffFrequency (juce::jmin (lowpassCutoff, nyquistLimit));

    auto& wetGain = wetChain.get<wetGainIndex>();
    wetGain.prepare (spec);
    wetGain.setRampDurationSeconds (gainRampSeconds);
    wetGain.setGainLinear (wetGainValue);

    highpassCutoffSmoother.reset (steps ((double) sampleRate, cutoffSmoothingSeconds));
    highpassCutoffSmoother.setCurrentAndTargetValue (juce::jmin (highpassCutoff, nyquistLimit));
    lowpassCutoffSmoother.reset (steps ((double) sampleRate, cutoffSmoothingSeconds));
    lowpassCutoffSmoother.setCurrentAndTargetValue (lowpassCutoff);
}

void CairnV1AudioProcessor::adaptToBlockSize (int numSamples)
{
    currentBlockSize = numSamples;

    // The only growth in a block: a block longer than any before.
    if (numSamples > wetBuffer.getNumSamples())
        wetBuffer.setSize (wetBuffer.getNumChannels(), numSamples);

    if (numSamples > inputHistoryBuffer.getNumSamples())
    {
        inputHistoryBuffer.setSize (numInputChannels, numSamples);
        inputHistoryBuffer.clear();
    }

    if (numSamples > maxBlockSize)
    {
        maxBlockSize = numSamples;
        const juce::dsp::ProcessSpec spec { (double) preparedSampleRate.load(), (juce::uint32) numSamples,
                                            (juce::uint32) wetBuffer.getNumChannels() };
        dryGain.prepare (spec);
        wetChain.get<highpassIndex>().prepare (spec);
        wetChain.get<lowpassIndex>().prepare (spec);
        wetChain.get<wetGainIndex>().prepare (spec);
        limiter.prepare (spec);
    }
}

//==============================================================================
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
        for (int channel = getTotalNumInputChannels(); channel < hostChannels; ++channel)
            buffer.clear (channel, 0, numSamples);
        return;
    }

    if (numSamples <= 0)
        return;

    const auto inputs = juce::jmin (numInputChannels, hostChannels);
    const auto outputs = juce::jmin (numOutputChannels, hostChannels);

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

    if (linked && glideChanged.load())
        applyGlideTime();

    auto transportPause = false, transportResume = false;
    followHostPosition (settings, linked, transportPause, transportResume);

    const auto macroSwitched = settings.macroMode != cachedMacroMode.load();
    cachedMacroMode = settings.macroMode;

    if (numSamples != currentBlockSize)
        adaptToBlockSize (numSamples);

    for (int channel = 0; channel < wetBuffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::clear (wetBuffer.getWritePointer (channel), numSamples);
    for (int channel = inputs; channel < outputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    // A sample that is no number would stay in the loops, the filters and the limiter for good.
    for (int channel = 0; channel < inputs; ++channel)
        replaceNonFinite (buffer.getWritePointer (channel), numSamples);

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

    // The block is divided at the first module's timed step boundaries, linked or not; the sequencer
    // itself only steps while linked.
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

            if (linked && style == MidiModule::REGULAR)
                tandemManager.increment (length);

            start = end;
        }
    }

    for (int channel = 0; channel < juce::jmin (wetBuffer.getNumChannels(), outputs); ++channel)
        buffer.addFrom (channel, 0, wetBuffer, channel, 0, numSamples);

    {
        auto block = juce::dsp::AudioBlock<float> (buffer)
                         .getSubsetChannelBlock (0, (size_t) juce::jmin (outputs, 2))
                         .getSubBlock (0, (size_t) numSamples);
        limiter.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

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
    if (playing == hostWasPlaying)
        return;

    hostWasPlaying = playing;

    if (settings.transportChoice != transportControlParam->choices.indexOf (noTransportLabel))
    {
        if (playing && isPaused.load())
            transportResume = true;
        else if (! playing && ! isPaused.load())
            transportPause = true;
    }

    auto& sequencer = tandemManager.pitchSequencer;
    const auto syncMode = sequencer.playbackSyncing.load();
    if (! linked || syncMode == 0)
        return;

    if (playing)
        sequencer.playSequence (false);
    else if (syncMode == 2)
        tandemManager.stopSequence();
    else
        sequencer.pauseSequence();
}

void CairnV1AudioProcessor::pauseLoopers (int transportChoice, bool pauseAsked)
{
    const auto& labels = transportControlParam->choices;
    const auto choice = labels[transportChoice];
    const auto loopersInUse = juce::jlimit (1, 5, juce::roundToInt (looperBufferNumberParam->get()));

    for (int slot = 0; slot < loopersInUse; ++slot)
    {
        auto& looper = *loopers[(size_t) slot];

        if (looper.state == LooperState::replaced)
        {
            looper.state = LooperState::fadingOut;
        }
        else if (looper.state == LooperState::playing)
        {
            if (pauseAsked || choice == pauseTransportLabel)
            {
                looper.state = LooperState::pausing;
                looper.resumePosition = looper.readPosition;
            }

            if (choice == restartTransportLabel)
            {
                looper.state = LooperState::pausing;
                looper.resumePosition = 0.0;
            }
            else if (choice == stopTransportLabel)
            {
                looper.state = LooperState::fadingOut;
            }

            looper.fadeLength = fadeLengthFor (looper);
            looper.fadePosition = 0;
        }
    }

    // A phrase still fading in fades out within 0.1 s, as far along as it had got.
    auto& recording = *recordingBuffer;
    if (recording.state == LooperState::fadingIn)
    {
        const auto fade = (int) ((float) preparedSampleRate.load() * 0.1f);
        recording.state = LooperState::fadingOut;
        recording.fadePosition = recording.fadeLength > 0
                                     ? (int) ((float) fade * (float) recording.samplesPlayed / (float) recording.fadeLength)
                                     : fade;
        recording.fadeLength = fade;
    }

    if (isRecording.load())
    {
        isRecording = false;
        triggerLatch = false;
    }

    recordingLockout = (int) (2.5 * (double) preparedSampleRate.load());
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

void CairnV1AudioProcessor::installHandedOverBuffer (bool linked)
{
    auto* delivery = bufferHandOver.peek();
    if (delivery == nullptr || ! bufferHandOver.canGiveBack())
        return;

    if (delivery->generation != preparationGeneration.load() || delivery->buffer == nullptr
        || delivery->buffer->getNumChannels() != numInputChannels)
    {
        bufferHandOver.giveBack();
        return;
    }

    if (delivery->targetRecord == BufferHandOver::recordingRecord)
    {
        // Held back until no phrase can be in it: a buffer never changes under a recording or a fade-in.
        if (recordingBuffer->state != LooperState::empty || isRecording.load())
            return;

        std::swap (recordingBuffer->audio, delivery->buffer);

        // A larger buffer asked for before macro mode was switched off is still to be shrunk.
        std::optional<double> ratio;
        if (linked)
            ratio = sequencerPitchRatio (targetLooperIndex.load());
        const auto needed = (juce::int64) calculateCurrentBufferLength (ratio)
                            + (juce::int64) (crossfadeWindowParam->load() * (float) preparedSampleRate.load()) + 10;
        recordingBuffer->shrinkPending = ! macroModeParam->get()
                                         && recordingBuffer->capacity() > juce::jmax ((juce::int64) normalCapacity.load(), needed);
    }
    else if (juce::isPositiveAndBelow (delivery->targetRecord, (int) looperRecords.size()))
    {
        auto& record = looperRecords[(size_t) delivery->targetRecord];
        if (record.state == LooperState::empty && &record != recordingBuffer)
        {
            std::swap (record.audio, delivery->buffer);
            record.shrinkPending = false;
        }
    }

    // Whichever buffer is left over is freed by the resizing thread.
    bufferHandOver.giveBack();
}

void CairnV1AudioProcessor::updateInputHistory (const juce::AudioBuffer<float>& buffer, int inputs, int numSamples)
{
    const auto historyLength = inputHistoryBuffer.getNumSamples();
    auto loudest = 0.0f;

    for (int channel = 0; channel < inputHistoryBuffer.getNumChannels(); ++channel)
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

        // Four partial sums, still in double precision, so the compiler can keep them in parallel.
        double partial[4] = { 0.0, 0.0, 0.0, 0.0 };
        auto i = 0;
        for (; i + 4 <= historyLength; i += 4)
            for (int k = 0; k < 4; ++k)
                partial[k] += (double) history[i + k] * (double) history[i + k];
        for (; i < historyLength; ++i)
            partial[0] += (double) history[i] * (double) history[i];
        const auto sumOfSquares = (partial[0] + partial[1]) + (partial[2] + partial[3]);

        loudest = juce::jmax (loudest, (float) std::sqrt (sumOfSquares / (double) juce::jmax (1, historyLength)));
    }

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

    // A history as long as the record (a host block of several seconds) cannot be the start of a phrase.
    const auto historyLength = inputHistoryBuffer.getNumSamples();
    if (historyLength >= record.capacity())
        return false;

    isRecording = true;

    for (int channel = 0; channel < juce::jmin (inputHistoryBuffer.getNumChannels(), record.numChannels()); ++channel)
        record.audio->copyFrom (channel, 0, inputHistoryBuffer, channel, 0, historyLength);
    record.readPosition = historyLength;

    std::optional<double> ratio;
    if (linked)
        ratio = sequencerPitchRatio (targetLooperIndex.load());

    const auto phrase = calculateCurrentBufferLength (ratio);

    auto crossfade = (int) ((float) preparedSampleRate.load() * crossfadeWindowParam->load());
    if ((float) crossfade > (float) phrase)
        crossfade = (int) (phrase - 3);
    crossfade = juce::jmax (0, crossfade);

    record.crossfadeLength = crossfade;
    record.length = (int) ((float) crossfade + (float) phrase);

    if (record.length < record.capacity())
    {
        record.passEnd = record.length;
        record.previousPassEnd = phrase;
        record.passStart = 0;
        targetLooperIndex = chooseTargetLooper();
        return true;
    }

    // The phrase does not fit: dropped, and a larger buffer is asked for.
    isRecording = false;
    checkRecordingBufferSize (linked);
    return false;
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
    const auto channels = juce::jmin (inputs, record.numChannels());

    for (int i = 0; i < numSamples; ++i)
    {
        const auto position = (int) record.readPosition;
        if (position < writable)
            for (int channel = 0; channel < channels; ++channel)
                record.audio->setSample (channel, position, buffer.getSample (channel, i));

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
        target.state = LooperState::replaced;
        target.fadeLength = record.fadeLength;
        target.fadePosition = 0;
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

    const auto nyquistLimit = 0.499f * (float) preparedSampleRate.load();
    highpassCutoffSmoother.setTargetValue (juce::jmin (highpassCutoff, nyquistLimit));
    lowpassCutoffSmoother.setTargetValue (juce::jmin (lowpassCutoff, nyquistLimit));
    wetChain.get<highpassIndex>().setCutoffFrequency (highpassCutoffSmoother.getNextValue());
    wetChain.get<lowpassIndex>().setCutoffFrequency (lowpassCutoffSmoother.getNextValue());
    // A whole block's worth per segment, so the smoothing time is counted in blocks.
    highpassCutoffSmoother.skip (currentBlockSize - 1);
    lowpassCutoffSmoother.skip (currentBlockSize - 1);

    wetChain.get<wetGainIndex>().setGainLinear (wetGainValue);
    auto wetBlock = juce::dsp::AudioBlock<float> (wetBuffer).getSubBlock ((size_t) startSample, (size_t) numSamples);
    wetChain.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));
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

//==============================================================================
void CairnV1AudioProcessor::addToBuffer (LooperBuffer& record, int startSample, int numSamples,
                                         int numInputChannelsToRender, int wetChannels, int looperIndex, bool reverse,
                                         bool linked, float startGain, float endGain)
{
    auto& sequencer = tandemManager.pitchSequencer;
    auto* module = linked ? sequencer.firstModule() : nullptr;

    const auto skipChance = randomSkipPercentageParam->load() / 100.0f;
    const auto slop = slopCoefficientParam->load() / 100.0f;
    const auto macroModeOn = macroModeParam->get();

    // A position left beyond the pass by a change of bounds starts the next pass.
    if (reverse)
    {
        if (record.readPosition < 0.0)
        {
            record.readPosition = record.passEnd - record.crossfadeLength;
            startNextPassFlags (record, skipChance);
        }
    }
    else if (record.readPosition > (double) (record.passEnd - record.crossfadeLength))
    {
        record.readPosition = 0.0;
        startNextPassFlags (record, skipChance);
    }

    record.playbackRate.setTargetValue (module != nullptr ? sequencerPitchRatio (looperIndex)
                                                          : currentPitchRatio.load (std::memory_order_relaxed));

    const auto useRamp = ! (startGain == 1.0f && endGain == 1.0f);
    const auto blockLength = juce::jmax (1, currentBlockSize);
    const auto rampGain = [&] (int n)
    {
        // In a block of one sample the ramp is already at its end.
        if (blockLength <= 1)
            return endGain;
        return startGain + (endGain - startGain) * (float) n / (float) (blockLength - 1);
    };

    const auto channels = juce::jmax (0, juce::jmin (numInputChannelsToRender, record.numChannels(), wetChannels, 2));
    const auto monoToStereo = wetChannels == 2 && numInputChannelsToRender == 1;

    std::array<const float*, 2> sources {};
    std::array<float*, 2> targets {};
    for (int channel = 0; channel < channels; ++channel)
        sources[(size_t) channel] = record.audio->getReadPointer (channel);
    for (int channel = 0; channel < juce::jmin (wetChannels, 2); ++channel)
        targets[(size_t) channel] = wetBuffer.getWritePointer (channel);

    auto readable = record.readableLength();
    const auto read = [&sources, &readable] (int channel, double position)
    {
        return LooperBuffer::interpolate (sources[(size_t) channel], readable, position);
    };
    const auto holdIsForever = holdForever.load (std::memory_order_relaxed);
    const auto hold = holdSamples.load (std::memory_order_relaxed);
    auto live = record.state != LooperState::empty;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto n = startSample + i;
        const auto rate = record.playbackRate.getNextValue();
        const auto step = reverse ? -rate : rate;
        const auto crossfade = record.crossfadeLength;

        for (int channel = 0; channel < channels; ++channel)
        {
            auto sample = (live && ! record.skipThisPass) ? read (channel, record.readPosition) : 0.0f;

            // Loop-point crossfade; a crossfade of no length has nothing to fade.
            const auto distance = record.readPosition - (double) record.passStart;
            if (crossfade > 0 && distance < (double) crossfade)
            {
                if (live)
                {
                    if (! record.inStartCrossfade)
                        record.tailReadPosition = (double) ((reverse ? record.passEnd : record.previousPassEnd) - crossfade) + distance;

                    const auto weight = juce::jlimit (0.0f, 1.0f, (float) (distance / (double) crossfade));
                    sample *= weight;

                    const auto neighbourSkipped = reverse ? record.skipNextPass : record.skippedPreviousPass;
                    const auto tail = record.tailReadPosition;
                    if (! neighbourSkipped && weight != 1.0f && tail >= 0.0 && tail < (double) readable)
                    {
                        sample += read (channel, tail) * (1.0f - weight);
                        if (channel == channels - 1)
                            record.tailReadPosition += step;
                    }

                    record.inStartCrossfade = true;
                }
            }
            else
            {
                record.inStartCrossfade = false;
            }

            switch (record.state)
            {
                case LooperState::fadingOut:
                case LooperState::replaced:
                case LooperState::pausing:
                    // A fade of no length is over.
                    sample *= record.fadeLength > 0
                                  ? juce::jlimit (0.0f, 1.0f, (float) (record.fadeLength - record.fadePosition) / (float) record.fadeLength)
                                  : 0.0f;
                    break;

                case LooperState::fadingIn:
                    sample *= record.fadeLength > 0
                                  ? juce::jlimit (0.0f, 1.0f, (float) record.samplesPlayed / (float) record.fadeLength)
                                  : 1.0f;
                    break;

                case LooperState::resuming:
                case LooperState::resumingCrossfade:
                    sample *= juce::jlimit (0.0f, 1.0f, (float) n / (float) blockLength);

                    if (record.state == LooperState::resumingCrossfade)
                    {
                        const auto p = record.preResumePosition;
                        auto old = read (channel, p);

                        if (crossfade > 0 && p < (double) crossfade)
                        {
                            const auto edge = (double) (reverse ? record.passEnd : record.previousPassEnd);
                            old = (float) ((double) read (channel, p) * p / (double) crossfade
                                           + (double) read (channel, edge - p) * ((double) crossfade - p) / (double) crossfade);
                        }

                        sample += old * (float) (blockLength - n) / (float) blockLength;
                    }
                    break;

                case LooperState::playing:
                    if (! holdIsForever && record.samplesPlayed > hold)
                    {
                        record.state = LooperState::fadingOut;
                        record.fadeLength = fadeLengthFor (record);
                        record.fadePosition = 0;
                    }
                    break;

                default:
                    break;
            }

            if (useRamp)
                sample *= rampGain (n);

            targets[(size_t) channel][n] += sample;
            if (monoToStereo)
                targets[1][n] += sample;
        }

        // Fades.
        if (record.state == LooperState::replaced || record.state == LooperState::fadingOut
            || record.state == LooperState::pausing)
        {
            if (record.fadePosition < std::numeric_limits<juce::int32>::max())
                ++record.fadePosition;

            if (record.state != LooperState::replaced && record.fadePosition >= record.fadeLength)
            {
                if (record.state == LooperState::pausing)
                    record.state = LooperState::paused;
                else
                    clearOutBuffer (record, linked);
                live = false;
                readable = record.readableLength();
            }
        }

        if (record.state == LooperState::resumingCrossfade)
            record.preResumePosition += step;

        record.readPosition += step;
        ++record.samplesPlayed;

        // Pass wrap.
        auto wrapped = false;
        if (! reverse)
        {
            wrapped = record.readPosition > (double) (record.passEnd - record.crossfadeLength);
        }
        else if (record.readPosition < (double) record.passStart)
        {
            record.readPosition = record.passEnd - record.crossfadeLength;
            wrapped = true;
        }

        if (wrapped)
        {
            startNextPassFlags (record, skipChance);
            record.previousPassEnd = record.passEnd;

            if (module != nullptr && module->getProgressionStyle() == MidiModule::PER_PASS
                && module->runState.load() == MidiModule::running)
            {
                const juce::ScopedLock moduleLock (module->moduleLock);
                module->advance (looperIndex);
            }

            newPassBounds (record, reverse, slop, macroModeOn);

            if (! reverse)
                record.readPosition = record.passStart;
        }
    }

    if (record.state == LooperState::resuming || record.state == LooperState::resumingCrossfade)
        record.state = LooperState::playing;
}

void CairnV1AudioProcessor::startNextPassFlags (LooperBuffer& record, float skipChance)
{
    record.skippedPreviousPass = record.skipThisPass;
    record.skipThisPass = record.skipNextPass;
    record.skipNextPass = skipChance > engineRandom.nextFloat();

    if (record.state != LooperState::empty)
        chooseNewDisplayColumn (record);
}

void CairnV1AudioProcessor::newPassBounds (LooperBuffer& record, bool reverse, float slop, bool macroModeOn)
{
    const auto length = record.length;
    const auto crossfade = record.crossfadeLength;
    const auto window = length - 2 * crossfade;

    if (slop == 0.0f || &record == recordingBuffer)
    {
        record.passStart = 0;
        record.passEnd = length;
        return;
    }

    if (! macroModeOn)
    {
        record.passStart = 0;
        record.passEnd = window > 0 ? length - drawBelow ((int) (slop * (float) window)) : length;
    }
    else
    {
        auto span = (1.0f - slop) * (float) window;
        const auto shorter = engineRandom.nextBool();
        const auto factor = 1.0f + 0.5f * engineRandom.nextFloat();
        span = shorter ? span / factor : span * factor;

        const auto drawn = (int) span;
        auto pass = drawn > window ? window : drawn;
        if (drawn < 2 * crossfade)
            pass = 2 * crossfade;

        const auto isShort = (float) pass <= (float) (window / 3);

        if (! reverse)
        {
            const auto upper = window - pass;
            const auto previousStart = record.passStart;
            const auto start = isShort ? previousStart + (drawBelow (2 * pass) - pass) : drawBelow (upper);
            record.passStart = start < 0 ? 0 : juce::jmin (start, upper);
            record.passEnd = pass + record.passStart;
        }
        else
        {
            const auto previousEnd = record.passEnd;
            record.passStart = previousEnd - pass < 0 ? 0 : juce::jmin (previousEnd - pass, length - crossfade - pass);
            const auto end = isShort ? previousEnd + drawBelow (2 * pass) - pass : drawBelow (window - pass) + pass;
            record.passEnd = end < pass ? pass : juce::jmin (end, window);
        }
    }

    // Whatever the draws gave, a pass lies inside the record and is not empty.
    record.passStart = juce::jlimit (0, juce::jmax (0, length - 1), record.passStart);
    record.passEnd = juce::jlimit (juce::jmin (record.passStart + 1, juce::jmax (0, length)), juce::jmax (0, length), record.passEnd);
}

int CairnV1AudioProcessor::drawBelow (int range)
{
    // The same draw as the generator's nextInt, which gives 0 for an empty range instead of failing.
    const auto raw = (juce::uint32) engineRandom.nextInt();
    return range > 0 ? (int) (((juce::uint64) raw * (juce::uint64) range) >> 32) : 0;
}

int CairnV1AudioProcessor::takeFreeDisplayColumn()
{
    const auto index = drawBelow (numFreeDisplayColumns);
    if (numFreeDisplayColumns <= 0)
        return 0;

    const auto column = freeDisplayColumns[(size_t) index];
    std::copy (freeDisplayColumns.begin() + index + 1, freeDisplayColumns.begin() + numFreeDisplayColumns,
               freeDisplayColumns.begin() + index);
    --numFreeDisplayColumns;
    return column;
}

void CairnV1AudioProcessor::chooseNewDisplayColumn (LooperBuffer& record)
{
    const auto column = takeFreeDisplayColumn();

    if (record.displayColumn >= 0)
        giveBackDisplayColumn (record.displayColumn);

    record.displayColumn = column;
}

void CairnV1AudioProcessor::giveBackDisplayColumn (int column)
{
    const auto begin = freeDisplayColumns.begin();
    const auto end = begin + numFreeDisplayColumns;

    if (std::find (begin, end, column) == end && numFreeDisplayColumns < (int) freeDisplayColumns.size())
        freeDisplayColumns[(size_t) numFreeDisplayColumns++] = column;
}

int CairnV1AudioProcessor::fadeLengthFor (const LooperBuffer& record) const
{
    if (fadeTimeModeParam->getCurrentChoiceName().equalsIgnoreCase (secondsLabel))
        return (int) ((float) preparedSampleRate.load() * fadeTimeSecondsParam->load());

    return (int) ((float) record.length * fadeTimePercentageParam->load() / 100.0f);
}

double CairnV1AudioProcessor::sequencerPitchRatio (int looperIndex)
{
    const auto pitch = juce::jlimit (-12, 12, tandemManager.pitchSequencer.getPitch (looperIndex));
    return getPitchRatio (getQuantizedPitch (pitch));
}

void CairnV1AudioProcessor::clearOutBuffer (LooperBuffer& record, bool linked)
{
    record.state = LooperState::empty;
    record.inStartCrossfade = false;
    record.readPosition = 0.0;
    record.samplesPlayed = 0;
    record.fadePosition = 0;

    const auto looperLength = (float) preparedSampleRate.load() * looperBufferLengthSecondsParam->load();
    record.length = (int) looperLength;
    record.passEnd = record.previousPassEnd = (int) (looperLength - 1.0f);

    if (record.displayColumn >= 0)
    {
        giveBackDisplayColumn (record.displayColumn);
        record.displayColumn = -1;
    }

    if (&record == recordingBuffer)
    {
        checkRecordingBufferSize (linked);
        return;
    }

    if (record.shrinkPending && ! macroModeParam->get())
        requestLooperShrink (record);
}

void CairnV1AudioProcessor::emptyLooperForModeChange (LooperBuffer& record, bool macroModeOn, bool linked)
{
    const auto oversized = ! macroModeOn && record.capacity() > normalCapacity.load();

    switch (record.state)
    {
        case LooperState::empty:
        case LooperState::paused:
            record.state = LooperState::empty;

            // The audio thread never allocates: the smaller buffer comes from the resizing thread.
            if (oversized)
            {
                record.shrinkPending = true;
                if (&record == recordingBuffer)
                    checkRecordingBufferSize (linked);
                else
                    requestLooperShrink (record);
            }
            return;

        case LooperState::fadingIn:
        {
            const auto fade = (int) ((float) preparedSampleRate.load() * 0.1f);
            record.state = LooperState::fadingOut;
            record.fadePosition = record.fadeLength > 0 ? (int) ((float) fade * (float) record.samplesPlayed / (float) record.fadeLength)
                                                         : fade;
            record.fadeLength = fade;
            return;
        }

        case LooperState::fadingOut:
        case LooperState::pausing:
            record.state = LooperState::fadingOut;
            break;

        case LooperState::playing:
        case LooperState::replaced:
        case LooperState::resuming:
        case LooperState::resumingCrossfade:
            record.state = LooperState::fadingOut;
            record.fadeLength = (int) juce::jmin ((juce::int64) 5 * preparedSampleRate.load(), (juce::int64) fadeLengthFor (record));
            record.fadePosition = 0;
            break;

        default:
            return;
    }

    if (oversized)
        record.shrinkPending = true;
}

//==============================================================================
bool CairnV1AudioProcessor::resizeBusy() const
{
    return (resizingThread != nullptr && resizingThread->isJobPending()) || bufferHandOver.hasWaiting();
}

void CairnV1AudioProcessor::checkRecordingBufferSize (bool linked)
{
    std::optional<double> ratio;
    if (linked)
        ratio = sequencerPitchRatio (targetLooperIndex.load());
    const auto phrase = calculateCurrentBufferLength (ratio);

    // Preparation starts the thread; the audio thread cannot start one without allocating.
    if (resizingThread == nullptr || ! resizingThread->isThreadRunning())
        return;

    auto& record = *recordingBuffer;
    if (isRecording.load() || record.state != LooperState::empty || resizeBusy())
        return;

    const auto needed = (int) juce::jmin ((float) maxPhraseSamples * 2.0f,
                                          (float) phrase + crossfadeWindowParam->load() * (float) preparedSampleRate.load());
    auto samples = 0;
    if (record.capacity() < needed)
        samples = needed + 10;
    else if (record.shrinkPending)
        samples = normalCapacity.load();
    else
        return;

    const auto generation = preparationGeneration.load();
    resizingThread->startWork (numInputChannels, samples, [this, generation] (std::unique_ptr<juce::AudioBuffer<float>>& buffer)
    {
        replaceRecordingBufferCallback (std::move (buffer), generation);
    });
}

void CairnV1AudioProcessor::askAgainForPendingShrinks (bool linked)
{
    // A shrink the resizing thread was too busy for is asked for again, one record at a time, instead
    // of waiting for the record's next phrase to end.
    if (resizeBusy() || macroModeParam->get())
        return;

    for (auto* looper : loopers)
    {
        if (looper->state != LooperState::empty || ! looper->shrinkPending)
            continue;

        if (looper->capacity() <= normalCapacity.load())
        {
            looper->shrinkPending = false;
            continue;
        }

        requestLooperShrink (*looper);
        return;
    }

    if (recordingBuffer->shrinkPending && recordingBuffer->state == LooperState::empty && ! isRecording.load())
        checkRecordingBufferSize (linked);
}

void CairnV1AudioProcessor::requestLooperShrink (LooperBuffer& record)
{
    if (resizingThread == nullptr || ! resizingThread->isThreadRunning() || resizeBusy())
        return;

    const auto index = (int) (&record - looperRecords.data());
    const auto generation = preparationGeneration.load();
    resizingThread->startWork (record.numChannels(), normalCapacity.load(),
                               [this, index, generation] (std::unique_ptr<juce::AudioBuffer<float>>& buffer)
    {
        replaceLooperBufferCallback (index, std::move (buffer), generation);
    });
}

void CairnV1AudioProcessor::replaceRecordingBufferCallback (std::unique_ptr<juce::AudioBuffer<float>> buffer, int generation)
{
    auto delivery = std::make_unique<BufferHandOver::Delivery>();
    delivery->buffer = std::move (buffer);
    delivery->generation = generation;
    delivery->targetRecord = BufferHandOver::recordingRecord;
    bufferHandOver.offer (std::move (delivery));
}

void CairnV1AudioProcessor::replaceLooperBufferCallback (int recordIndex, std::unique_ptr<juce::AudioBuffer<float>> buffer,
                                                         int generation)
{
    auto delivery = std::make_unique<BufferHandOver::Delivery>();
    delivery->buffer = std::move (buffer);
    delivery->generation = generation;
    delivery->targetRecord = recordIndex;
    bufferHandOver.offer (std::move (delivery));
}

void CairnV1AudioProcessor::publishSnapshots()
{
    if (recordingBuffer == nullptr)
        return;

    for (size_t slot = 0; slot < loopers.size(); ++slot)
        looperSnapshots[slot].copyFrom (*loopers[slot]);
    looperSnapshots[recordingSnapshot].copyFrom (*recordingBuffer);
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

    if (resizingThread != nullptr)
    {
        resizingThread->stopThread (-1);
        resizingThread.reset();
    }

    bufferHandOver.clear();
}

//==============================================================================
double CairnV1AudioProcessor::getTailLengthSeconds() const
{
    if (holdForever.load())
        return std::numeric_limits<double>::infinity();

    const auto sampleRate = (juce::int64) juce::jmax (1, preparedSampleRate.load());
    const auto macro = macroModeParam->get();
    const auto holdTime = macro ? macroDecayRateSecondsParam->load() : decayRateSecondsParam->load();
    const auto hold = (juce::int64) ((float) sampleRate * holdTime);
    const auto phrase = (juce::int64) calculateCurrentBufferLength();
    const auto fade = fadeTimeModeParam->getCurrentChoiceName().equalsIgnoreCase (secondsLabel)
                          ? (juce::int64) ((float) sampleRate * fadeTimeSecondsParam->load())
                          : (juce::int64) ((float) phrase * fadeTimePercentageParam->load() / 100.0f);

    return (double) ((hold + phrase + 2 * fade) / sampleRate);
}

void CairnV1AudioProcessor::reset()
{
    dryGain.reset();
    wetChain.reset();
    limiter.reset();
}

//==============================================================================
void CairnV1AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = parameterState.copyState().createXml();
    xml->setAttribute (tandemIdAttribute, instanceId.load());
    copyXmlToBinary (*xml, destData);
}

bool CairnV1AudioProcessor::replaceParameterState (const juce::XmlElement& xml)
{
    if (! xml.getTagName().equalsIgnoreCase (parameterState.state.getType().toString()))
        return false;

    auto tree = juce::ValueTree::fromXml (xml);

    // A parameter without a child keeps its current value: give it a child holding that value,
    // since the framework would otherwise reset it to its default when it adds the child itself.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            if (! tree.getChildWithProperty ("id", ranged->getParameterID()).isValid())
            {
                juce::ValueTree child ("PARAM");
                child.setProperty ("id", ranged->getParameterID(), nullptr);
                child.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
                tree.appendChild (child, nullptr);
            }
        }
    }

    parameterState.replaceState (tree);
    return true;
}

std::optional<int> CairnV1AudioProcessor::parseTandemId (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    // Judged by value: leading zeros never overflow, and anything past 24 bits is no link id.
    juce::int64 value = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
    {
        value = value * 10 + (*p - '0');
        if (value > 16777215)
            return std::nullopt;
    }

    if (negative && value != 0)
        return std::nullopt;

    return (int) value;
}

void CairnV1AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    std::unique_ptr<juce::XmlElement> xml;
    const auto* bytes = static_cast<const char*> (data);

    if (data != nullptr && sizeInBytes >= 9
        && juce::ByteOrder::littleEndianInt (bytes) == 0x21324356)
    {
        const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
        const auto length = juce::jmin (storedLength, sizeInBytes - 8);

        if (storedLength > 0 && (size_t) length <= BoundedXml::maxBytes)
            xml = BoundedXml::parse (BoundedXml::textFromBytes (bytes + 8, (size_t) length));
    }

    if (xml != nullptr)
    {
        replaceParameterState (*xml);

        // Exact name: an attribute that differs only in case is not ours.
        if (xml->hasAttribute (tandemIdAttribute))
        {
            if (const auto restoredId = parseTandemId (xml->getStringAttribute (tandemIdAttribute)))
            {
                instanceId = *restoredId;
                communicationManager.ipcManager.applyRestoredId (*restoredId);
            }
        }
    }

    cachedReverse = reversePlaybackParam->get();
}

//==============================================================================
// The plug-in's entry point for every wrapper.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CairnV1AudioProcessor();
}

//==============================================================================
// Presets, the update check and the download.

void CairnV1AudioProcessor::loadPreset (juce::String name, juce::String xml, bool emptyLoopers)
{
    if (auto element = BoundedXml::parse (xml))
    {
        // A value that is no finite number counts as missing: the parameter takes its default.
        for (auto* param : element->getChildWithTagNameIterator ("PARAM"))
            if (param->hasAttribute ("value") && ! std::isfinite (param->getDoubleAttribute ("value")))
                param->removeAttribute ("value");

        replaceParameterState (*element);
    }

    cachedReverse = reversePlaybackParam->get();
    presets.setCurrentPresetName (name);

    if (! emptyLoopers)
        return;

    // The records belong to the audio thread: it empties them at the start of its next block (or
    // the next preparation does, when no block runs yet).
    EngineCommand command;
    command.kind = EngineCommand::Kind::emptyForPresetLoad;
    command.flag = macroModeParam->get();
    command.samples = (juce::uint64) (2.5 * (double) preparedSampleRate.load());
    engineCommands.push (command);
}

void CairnV1AudioProcessor::applyPresetEmptying (bool macroModeOn, int lockoutSamples)
{
    if (recordingBuffer != nullptr)
    {
        for (auto* looper : loopers)
            emptyLooperForModeChange (*looper, macroModeOn);
        emptyLooperForModeChange (*recordingBuffer, macroModeOn);
    }

    // A recording in progress ends without a phrase, and none starts for a while.
    if (isRecording.load())
    {
        isRecording = false;
        triggerLatch = false;
    }
    recordingLockout = lockoutSamples;
}

void CairnV1AudioProcessor::checkForUpdate()
{
    const auto address = versionCheckUrl;
    if (address.isEmpty())
        return;

    updateJobPool.addJob ([this, address]
    {
        const auto reply = Const::readReplyFromWebserver (juce::URL (address), &updateRequests);

        juce::var parsed;
        if (updateRequests.isCancelled() || ! Const::parseJson (reply, parsed))
            return;

        const auto& version = parsed[juce::Identifier (versionKey)];
        if (! version.isString() || ! Const::isNewerVersion (version.toString(), JucePlugin_VersionString))
            return;

        {
            const std::lock_guard<std::mutex> lock (downloadUrlMutex);
            macDownloadUrl = juce::URL (parsed[juce::Identifier (macUrlKey)].toString());
            windowsDownloadUrl = juce::URL (parsed[juce::Identifier (windowsUrlKey)].toString());
        }
        updateAvailable.store (true, std::memory_order_release);
    });
}

void CairnV1AudioProcessor::startDownloadingUpdate()
{
    if (! updateAvailable.load (std::memory_order_acquire))
        return;

    // Copied by construction: the framework's copy assignment of an address trips over empty post data.
    const auto address = [this]
    {
        const std::lock_guard<std::mutex> lock (downloadUrlMutex);
        return juce::URL (macDownloadUrl);
    }();

    DesktopServices::ChooserRequest request;
    request.title = "Choose destination folder to save.";
    request.initialLocation = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    request.pattern = "*";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    DesktopServices::launchChooser (downloadChooser, request, [this, address] (const juce::Array<juce::File>& chosen)
    {
        if (chosen.isEmpty() || chosen.getFirst() == juce::File() || ! chosen.getFirst().isDirectory())
            return;

        const auto folder = chosen.getFirst();
        downloadFolder = folder.getFullPathName();

        updateJobPool.addJob ([this, address, folder]
        {
            downloadStatus = 1;
            downloadStatus = UpdateDownloader::download (address, folder, &updateRequests) ? 2 : 3;
        });
    });
}

void CairnV1AudioProcessor::stopUpdateJobs()
{
    // Aborts a blocking connect or read at once; the jobs see the flag between reads.
    updateRequests.cancelAll();
    updateJobPool.removeAllJobs (true, -1);
}
