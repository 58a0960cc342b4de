#include "PluginProcessor.h"

#include "BoundedXml.h"
#include "Const.h"
#include "DesktopServices.h"
#include "UpdateDownloader.h"
#include "editor/PluginEditor.h"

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

void CairnV1AudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedSampleRate = juce::jmax (1, (int) sampleRate);
    maxBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    currentBlockSize = maxBlockSize;
    numInputChannels = getTotalNumInputChannels();
    numOutputChannels = getTotalNumOutputChannels();
    isPrepared = true;
}

void CairnV1AudioProcessor::releaseResources()
{
}

void CairnV1AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Until the engine runs, the input passes unchanged; a mono input feeds both outputs.
    const auto inputs = getTotalNumInputChannels();
    for (int channel = inputs; channel < buffer.getNumChannels(); ++channel)
    {
        if (inputs > 0)
            buffer.copyFrom (channel, 0, buffer, inputs - 1, 0, buffer.getNumSamples());
        else
            buffer.clear (channel, 0, buffer.getNumSamples());
    }
}

double CairnV1AudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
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

void CairnV1AudioProcessor::reset()
{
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

void CairnV1AudioProcessor::timerCallback()
{
}

void CairnV1AudioProcessor::parameterChanged (const juce::String&, float)
{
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
            xml = BoundedXml::parse (juce::String::fromUTF8 (bytes + 8, length));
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
    if (auto element = BoundedXml::parse (xml);
        element != nullptr && element->getTagName().equalsIgnoreCase (parameterState.state.getType().toString()))
    {
        // A value that is no finite number counts as missing: the parameter takes its default.
        for (auto* param : element->getChildWithTagNameIterator ("PARAM"))
            if (param->hasAttribute ("value") && ! std::isfinite (param->getDoubleAttribute ("value")))
                param->removeAttribute ("value");

        parameterState.replaceState (juce::ValueTree::fromXml (*element));
    }

    cachedReverse = reversePlaybackParam->get();
    presets.setCurrentPresetName (name);

    juce::ignoreUnused (emptyLoopers);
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

    juce::URL address;
    {
        const std::lock_guard<std::mutex> lock (downloadUrlMutex);
        address = macDownloadUrl;
    }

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
