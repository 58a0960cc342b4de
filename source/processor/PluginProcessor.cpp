#include "PluginProcessor.h"

#include "common/BoundedXml.h"
#include "Const.h"
#include "editor/PluginEditor.h"

#include <cmath>
#include <limits>

namespace
{
using FloatParameter = FiniteFloatParameter;
using IntParameter = SteppedParameterKeepingValue<juce::AudioParameterInt>;
using BoolParameter = BoolParameterKeepingValue;
using ChoiceParameter = SteppedParameterKeepingValue<juce::AudioParameterChoice>;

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

    // The sequencer's hooks and tree handlers start their lock chain at the lock the audio block holds.
    tandemManager.pitchSequencer.useEngineLinkLock (engineLinkLock);

    thresholdVolumeDbParam = parameterState.getRawParameterValue (ParameterIds::thresholdVolumeDb);
    dryVolumePercentParam = parameterState.getRawParameterValue (ParameterIds::dryVolumePercent);
    wetVolumePercentParam = parameterState.getRawParameterValue (ParameterIds::wetVolumePercent);
    looperBufferLengthSecondsParam = parameterState.getRawParameterValue (ParameterIds::looperBufferLengthSeconds);
    macroLooperBufferLengthSecondsParam = parameterState.getRawParameterValue (ParameterIds::macroLooperBufferLengthSeconds);
    slopCoefficientParam = parameterState.getRawParameterValue (ParameterIds::slopCoefficient);
    randomSkipPercentageParam = parameterState.getRawParameterValue (ParameterIds::randomSkipPercentage);
    decayRateSecondsParam = parameterState.getRawParameterValue (ParameterIds::decayRateSeconds);
    macroDecayRateSecondsParam = parameterState.getRawParameterValue (ParameterIds::macroDecayRateSeconds);
    crossfadeWindowParam = parameterState.getRawParameterValue (ParameterIds::crossfadeWindow);
    fadeTimeSecondsParam = parameterState.getRawParameterValue (ParameterIds::fadeTimeSeconds);
    fadeTimePercentageParam = parameterState.getRawParameterValue (ParameterIds::fadeTimePercentage);
    highpassFrequencyParam = parameterState.getRawParameterValue (ParameterIds::highpassFrequency);
    lowpassFrequencyParam = parameterState.getRawParameterValue (ParameterIds::lowpassFrequency);
    tempoSyncedParam = findParameter<juce::AudioParameterBool> (ParameterIds::tempoSynced);
    macroModeParam = findParameter<juce::AudioParameterBool> (ParameterIds::macroMode);
    reversePlaybackParam = findParameter<juce::AudioParameterBool> (ParameterIds::reversePlayback);
    recordingEnabledParam = findParameter<juce::AudioParameterBool> (ParameterIds::recordingEnabled);
    liveModeParam = findParameter<juce::AudioParameterBool> (ParameterIds::liveMode);
    looperBufferNumberParam = findParameter<juce::AudioParameterInt> (ParameterIds::looperBufferNumber);
    semitonePlaybackParam = findParameter<juce::AudioParameterInt> (ParameterIds::semitonePlayback);
    looperBufferLengthSyncedParam = findParameter<juce::AudioParameterChoice> (ParameterIds::looperBufferLengthSynced);
    macroLooperBufferLengthSyncedParam = findParameter<juce::AudioParameterChoice> (ParameterIds::macroLooperBufferLengthSynced);
    quantizationParam = findParameter<juce::AudioParameterChoice> (ParameterIds::quantization);
    transportControlParam = findParameter<juce::AudioParameterChoice> (ParameterIds::transportControl);
    fadeTimeModeParam = findParameter<juce::AudioParameterChoice> (ParameterIds::fadeTimeMode);

    cachedTempoSynced = tempoSyncedParam->get();
    cachedMacroMode = macroModeParam->get();

    currentSemitones = getQuantizedPitch (juce::roundToInt (semitonePlaybackParam->get()));
    currentPitchRatio = getPitchRatio (getQuantizedPitch (currentSemitones));

    {
        // One read for both settings, so a refused file is refused (and logged) once.
        const auto config = fileManager.getUserDataConfig();
        tooltipsEnabled = FileManager::readTooltipsSetting (config.get());
        windowScale = FileManager::readWindowScaleSetting (config.get());
    }
}

CairnV1AudioProcessor::~CairnV1AudioProcessor()
{
    // The link stops delivering first: its callbacks reach the engine and the sequencer, which go below.
    communicationManager.shutdown();

    // Parameter changes that arrive from now on still set values and flags, but no longer reach the
    // records or the resizing thread.
    engineShutDown = true;
    stopTimer();

    // The resizing thread stops before the records it fills go.
    shutDownEngine();

    stopUpdateJobs();

    // The parameter state's timer copies parameter values into its tree through the undo manager on
    // the message thread, which need not be this one (the LV2 client runs one of its own). Holding the
    // message thread from here until the undo manager is destroyed lets a callback already running
    // end first and starts no new one, so nothing on the message thread reaches the members
    // destroyed after this body (the state, its tree and undo manager, the sequencer's and the
    // modules' timers and listeners). Nothing destroyed while it is held may wait for the message
    // thread or for another thread, so this stays the last statement. On the message thread it is
    // taken at once; without a message manager there is no message thread, and the lock would
    // never be had.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        messageThreadHeldForDestruction.emplace();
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

    namespace Id = ParameterIds;
    namespace Default = ParameterDefaults;
    const auto crossfadeRange = Range (Default::minCrossfadeSeconds, Default::maxCrossfadeSeconds, Default::minCrossfadeSeconds, 1.0f);

    addFloat (Id::thresholdVolumeDb, "Threshold (db)", Range (-60.0f, 0.0f, 1.0f, 1.0f), Default::thresholdVolumeDb, true);
    addFloat (Id::dryVolumePercent, "Dry volume", Range (0.0f, 100.0f, 1.0f, 1.0f), Default::dryVolumePercent, true);
    addFloat (Id::wetVolumePercent, "Wet volume", Range (0.0f, 100.0f, 1.0f, 1.0f), Default::wetVolumePercent, true);
    addBool (Id::tempoSynced, "Tempo syncing", Default::tempoSynced, false);
    addFloat (Id::looperBufferLengthSeconds, "Looper size", Range (0.1f, 3.0f, 0.01f, 1.0f), Default::looperBufferLengthSeconds, true);
    addChoice (Id::looperBufferLengthSynced, "Looper size (synced)", noteLengthLabels, Default::looperBufferLengthSynced, true);
    addInt (Id::looperBufferNumber, "Looper num", 1, 5, Default::looperBufferNumber);
    addFloat (Id::slopCoefficient, "Jitter", Range (0.0f, 100.0f, 1.0f, 1.0f), Default::slopCoefficient, true);
    addFloat (Id::decayRateSeconds, "Hold time", Range (1.0f, 15.0f, 0.01f, 1.0f), Default::decayRateSeconds, true);
    addBool (Id::reversePlayback, "Reverse playback", Default::reversePlayback, true);
    addInt (Id::semitonePlayback, "Pitch", -12, 12, Default::semitonePlayback);
    addChoice (Id::quantization, "Quantization", { quantizeNoneLabel, quantizeOctavesLabel, quantizeOctavesFifthsLabel },
               Default::quantization, false);
    addFloat (Id::crossfadeWindow, "Crossfade length", crossfadeRange, Default::crossfadeWindow, true);
    addFloat (Id::randomSkipPercentage, "Random skip", Range (0.0f, 100.0f, 1.0f, 1.0f), Default::randomSkipPercentage, true);
    addChoice (Id::fadeTimeMode, "Fade time mode", { percentageLabel, secondsLabel }, Default::fadeTimeMode, false);
    addFloat (Id::fadeTimeSeconds, "Fade time (seconds)", Range (0.05f, 5.0f, 0.05f, 1.0f), Default::fadeTimeSeconds, true);
    addFloat (Id::fadeTimePercentage, "Fade time (percentage of loop)", Range (1.0f, 200.0f, 1.0f, 1.0f),
              Default::fadeTimePercentage, true);
    addFloat (Id::highpassFrequency, "High-pass freq", Range (50.0f, 2000.0f, 1.0f, 0.5f), Default::highpassFrequency, true);
    addFloat (Id::lowpassFrequency, "Low-pass freq", Range (500.0f, 15000.0f, 1.0f, 0.5f), Default::lowpassFrequency, true);
    addChoice (Id::transportControl, "Transport syncing",
               { noTransportLabel, pauseTransportLabel, restartTransportLabel, stopTransportLabel }, Default::transportControl, false);
    addBool (Id::macroMode, "Macro-looper mode", Default::macroMode, false);
    addFloat (Id::macroLooperBufferLengthSeconds, "Macro-looper size", Range (0.1f, 60.0f, 0.01f, 0.5f),
              Default::macroLooperBufferLengthSeconds, true);
    addChoice (Id::macroLooperBufferLengthSynced, "Macro-looper size (synced)", barLengthLabels,
               Default::macroLooperBufferLengthSynced, true);
    addFloat (Id::macroDecayRateSeconds, "Macro hold time", Range (1.0f, 60.0f, 0.01f, 1.0f), Default::macroDecayRateSeconds, true);
    addBool (Id::liveMode, "Performance mode", Default::liveMode, false);
    addBool (Id::recordingEnabled, "Recording enabled", Default::recordingEnabled, true);

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
const juce::String CairnV1AudioProcessor::getName() const
{
    return "Tessary";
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

//==============================================================================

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
double CairnV1AudioProcessor::getTailLengthSeconds() const
{
    // From the parameters, not from the engine's copy of the hold, so a host sees a change at once.
    const auto macro = macroModeParam->get();
    const auto holdTime = macro ? macroDecayRateSecondsParam->load() : decayRateSecondsParam->load();
    const auto maximum = maxHoldSeconds[macro ? 1 : 0];
    if (std::abs (holdTime - maximum) <= maximum * std::numeric_limits<float>::epsilon())
        return std::numeric_limits<double>::infinity();

    const auto sampleRate = (juce::int64) juce::jmax (1, preparedSampleRate.load());
    const auto hold = (juce::int64) ((float) sampleRate * holdTime);
    const auto phrase = (juce::int64) phraseLength (currentPitchRatio.load(), macro, tempoSyncedParam->get());
    const auto fade = fadeTimeModeParam->getCurrentChoiceName().equalsIgnoreCase (secondsLabel)
                          ? (juce::int64) ((float) sampleRate * fadeTimeSecondsParam->load())
                          : (juce::int64) ((float) phrase * fadeTimePercentageParam->load() / 100.0f);

    return (double) ((hold + phrase + 2 * fade) / sampleRate);
}

//==============================================================================
void CairnV1AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = parameterState.copyState().createXml();
    xml->setAttribute (tandemIdAttribute, instanceId.load());
    copyXmlToBinary (*xml, destData);
}

bool CairnV1AudioProcessor::isParameterStateRoot (const juce::XmlElement& xml) const
{
    return xml.getTagName().equalsIgnoreCase (parameterState.state.getType().toString());
}

bool CairnV1AudioProcessor::acceptsPresetXml (const juce::String& xml) const
{
    const auto element = BoundedXml::parse (xml);
    return element != nullptr && isParameterStateRoot (*element);
}

bool CairnV1AudioProcessor::replaceParameterState (const juce::XmlElement& xml)
{
    if (! isParameterStateRoot (xml))
        return false;

    auto tree = juce::ValueTree::fromXml (xml);

    // A value that is no finite number (a damaged project or preset) counts as missing: the
    // parameter takes its default.
    for (auto child : tree)
        if (child.hasProperty ("value") && ! std::isfinite (child["value"].toString().getDoubleValue()))
            child.removeProperty ("value", nullptr);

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
// Presets.

void CairnV1AudioProcessor::loadPreset (juce::String name, juce::String xml, bool emptyLoopers)
{
    if (auto element = BoundedXml::parse (xml))
        replaceParameterState (*element);

    cachedReverse = reversePlaybackParam->get();
    presets.setCurrentPresetName (name);

    if (! emptyLoopers)
        return;

    // The records belong to the audio thread: it empties them at the start of its next block (or
    // the next preparation does, when no block runs yet).
    EngineCommand command;
    command.kind = EngineCommand::Kind::emptyForPresetLoad;
    command.fade = currentFadeRule();
    command.flag = macroModeParam->get();
    command.seconds = (float) recordingLockoutSeconds;
    engineCommands.push (command);
}

void CairnV1AudioProcessor::applyPresetEmptying (bool macroModeOn, int lockoutSamples, std::optional<FadeRule> rule)
{
    if (recordingBuffer != nullptr)
    {
        for (auto* looper : loopers)
            emptyLooperForModeChange (*looper, macroModeOn, false, rule);
        emptyLooperForModeChange (*recordingBuffer, macroModeOn, false, rule);
    }

    // A recording in progress ends without a phrase, and none starts for a while.
    if (isRecording.load())
    {
        isRecording = false;
        triggerLatch = false;
    }
    recordingLockout = lockoutSamples;
}

