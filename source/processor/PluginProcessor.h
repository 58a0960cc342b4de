#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "BufferHandOver.h"
#include "EngineCommandQueue.h"
#include "FileManager.h"
#include "LooperBuffer.h"
#include "LooperSnapshot.h"
#include "MetaParameter.h"
#include "PeakLimiter.h"
#include "ParameterIds.h"
#include "Presets.h"
#include "ResizingThread.h"
#include "StateVariableFilter.h"
#include "UndoTransactionPerChange.h"
#include "UpdateRequests.h"
#include "WetFilterHandOver.h"
#include "link/CommunicationManager.h"
#include "sequencer/ModulatorManager.h"
#include "sequencer/TandemManager.h"

// The plug-in object: owns the parameters, the looper engine, the user files, the update check,
// the link and the pitch sequencer.
class CairnV1AudioProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener,
                              public juce::Timer
{
public:
    //==============================================================================
    // Host interface and state (PluginProcessor.cpp).
    CairnV1AudioProcessor();
    ~CairnV1AudioProcessor() override;

    const juce::String getName() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The current parameter XML without the link id.
    std::unique_ptr<juce::XmlElement> getParameterXml();
    // A preset sent by the link peer is applied on the link's reading thread, which closing the
    // plug-in waits for, so it is held to this much markup (a saved preset has about a hundred
    // elements) and is otherwise ignored; applying it then takes milliseconds.
    static constexpr int maxLinkedPresetElements = 1024;
    static constexpr int maxLinkedPresetAttributes = 4096;
    // Applies a preset's parameter XML (other root tags change no parameter); with emptyLoopers
    // every loop fades out, a recording ends and none starts for 2.5 s.
    void loadPreset (juce::String name, juce::String xml, bool emptyLoopers);
    // Audio thread (or preparation): what a preset load that empties the loopers does to the records.
    void applyPresetEmptying (bool macroModeOn, int lockoutSamples, std::optional<FadeRule> rule = std::nullopt);

    // Replaces the parameter tree with xml when its root is the state type (case ignored), under the
    // parameter state's lock, clearing the undo history; false when the root is another tag.
    bool replaceParameterState (const juce::XmlElement& xml);
    // The parse and root-tag test that a preset's XML must pass for loadPreset to apply it.
    bool isParameterStateRoot (const juce::XmlElement& xml) const;
    bool acceptsPresetXml (const juce::String& xml) const;

    // Parses the leading integer of a saved "tandemId" like atoi, without overflow; empty when the
    // number is negative or not a 24-bit link id.
    static std::optional<int> parseTandemId (const juce::String& text);

    // Test seam: makes the engine's random decisions repeatable.
    void setRandomSeed (juce::int64 seed);

    //==============================================================================
    // Preparation and the audio block (PluginProcessorPreparation.cpp, PluginProcessorBlock.cpp).
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    // Audio thread only (or while no block can run): the record operations the engine is built from.
    void stopRecording();

    //==============================================================================
    // Rendering (PluginProcessorRendering.cpp). Audio thread only, or while no block can run.
    void addToBuffer (LooperBuffer& record, int startSample, int numSamples, int numInputChannelsToRender,
                      int wetChannels, int looperIndex, bool reverse, bool linked, float startGain, float endGain);
    void clearOutBuffer (LooperBuffer& record, bool linked = false);
    void chooseNewDisplayColumn (LooperBuffer& record);
    // Without a rule, the fade parameters' current one.
    void emptyLooperForModeChange (LooperBuffer& record, bool macroModeOn, bool linked = false,
                                   std::optional<FadeRule> rule = std::nullopt);

    //==============================================================================
    // Parameter reactions and toggles (PluginProcessorReactions.cpp).
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    // Pitch helpers shared by the engine and the parameter reactions.
    int getQuantizedPitch (int semitones) const;
    double getPitchRatio (int quantizedSemitones) const;

    // Phrase length in samples for the current settings; without a ratio, the semitone parameter's.
    int calculateCurrentBufferLength (std::optional<double> pitchRatio = std::nullopt) const;

    // Asks, at the start of the next audio block, for a recording buffer that fits the current phrase
    // length (or for a pending shrink). Any thread; the argument is not used.
    void resizeRecordingBufferIfNecessary (int unused = 0);

    // Starts the resizing thread again when the system refused it before. Tries once per call and only
    // from the host's preparing thread or the message thread (toggles, a length knob's release): never
    // the audio thread, and never the timer, whose callback the destruction does not wait for.
    void startRefusedResizing();

    // A length knob's release: a thread refused before is tried again, then the buffer is asked for.
    void lengthKnobReleased();

    // Takes over the hold time; loopers in use restart their hold at the start of the next block.
    void decayRateUpdated();

    // Ends every record's phrase for a macro-mode switch or a preset load that empties the loopers;
    // carried out at the start of the next audio block. Any thread.
    void requestEmptyLoopersForModeChange();

    // For the link's lost-peer callback: at the start of the next block every looper record's
    // playback rate jumps to its target and later target changes take effect at once, until a
    // glide time is applied again. Any thread; never waits and is never dropped (repeating it
    // before the block comes changes nothing).
    void requestRateJumpForLostLink();

    // Host gestures from the window: each change is begun, set and ended as the host expects.
    // Message thread.
    void setSemitonePitch (int semitones);
    void toggleRecordingEnabled();
    void toggleTempoSync();
    void toggleMacroMode();
    void toggleLiveMode();
    void toggleTransportControl();
    void toggleFadeTimeMode();
    void toggleQuantization();

    //==============================================================================
    // Update check and download (PluginProcessorUpdate.cpp).

    // Queues the version check on updateRequests; called by the full preparation.
    void checkForUpdate();
    // Message thread: asks for a folder and queues the download of the update into it. onDismissed
    // runs when the chooser closes without a usable folder (no download starts). Refused (false)
    // without an update, and while a download is queued or runs or its folder chooser is open.
    bool startDownloadingUpdate (std::function<void()> onDismissed = {});
    // Message thread: the download's folder chooser is open, or a download is queued or runs.
    bool isDownloadBusy() const;
    // Cancels a running check or download and waits for neither: they end by themselves within
    // about a second, or once a name lookup under way returns, touching only what they own. Takes
    // no lock a request may hold. The destructor calls it.
    void stopUpdateJobs();

    //==============================================================================
    // Member constants: limits the engine reads, choice labels, pitch ratios.
    const float maxCrossfadeSeconds = ParameterDefaults::maxCrossfadeSeconds;
    const std::array<float, 2> maxHoldSeconds = ParameterDefaults::maxHoldSeconds;

    const juce::String secondsLabel { "Seconds" };
    const juce::String percentageLabel { "Percentage" };
    const juce::String noTransportLabel { "No transport control" };
    const juce::String pauseTransportLabel { "Pause" };
    const juce::String restartTransportLabel { "Restart" };
    const juce::String stopTransportLabel { "Stop" };
    const juce::String quantizeNoneLabel { "None" };
    const juce::String quantizeOctavesLabel { "Octaves" };
    const juce::String quantizeOctavesFifthsLabel { "Octaves and fifths" };
    const juce::StringArray noteLengthLabels {
        "Sixty-fourth note (1/64 bar)", "Thirty-second note (1/32 bar)", "Triplet sixteenth note (1/24 bar)",
        "Sixteenth note (1/16 bar)", "Dotted sixteenth note (3/32 bar)", "Triplet eighth note (1/12 bar)",
        "Eighth note (1/8 bar)", "Dotted eighth note (3/16 bar)", "Triplet quarter note (1/6 bar)",
        "Quarter note (1/4 bar)", "Dotted quarter note (3/8 bar)", "Triplet half note (1/3 bar)",
        "Half note (1/2 bar)", "Dotted half note (3/4 bar)", "Whole note (1 bar)"
    };
    const juce::StringArray barLengthLabels {
        "One beat (quarter note)", "Two beats (half note)", "Three beats (dotted half note)", "One bar (whole note)",
        "Five beats", "Six beats", "Seven beats", "Two bars", "Three bars", "Four bars", "Five bars", "Six bars",
        "Seven bars", "Eight bars"
    };

    const std::array<double, 13> pitchRatiosUp { 1.0, 1.059463, 1.122462, 1.189207, 1.259921, 1.33484, 1.414214,
                                                 1.498307, 1.587401, 1.681793, 1.781797, 1.887749, 2.0 };
    const std::array<double, 13> pitchRatiosDown { 1.0,
                                                   1.0 / 1.059463,
                                                   1.0 / 1.122462,
                                                   1.0 / 1.189207,
                                                   1.0 / 1.259921,
                                                   1.0 / 1.33484,
                                                   1.0 / 1.414214,
                                                   1.0 / 1.498307,
                                                   1.0 / 1.587401,
                                                   1.0 / 1.681793,
                                                   1.0 / 1.781797,
                                                   1.0 / 1.887749,
                                                   0.5 };
    const juce::String tandemIdAttribute { "tandemId" };

    //==============================================================================
    // Preparation values; harmless until the first preparation sets them.
    std::atomic<int> normalCapacity { 0 };
    std::atomic<int> preparedSampleRate { 44100 };
    int numInputChannels = 0;
    int numOutputChannels = 0;
    int maxBlockSize = 0;
    int currentBlockSize = 0;

    std::atomic<float> inputLevel { 0.0f };
    std::atomic<bool> isRecording { false };
    std::atomic<int> targetLooperIndex { 0 };

    //==============================================================================
    // Parameter handles: raw values for the fourteen continuous parameters, objects for the rest.
    std::atomic<float>* thresholdVolumeDbParam = nullptr;
    std::atomic<float>* dryVolumePercentParam = nullptr;
    std::atomic<float>* wetVolumePercentParam = nullptr;
    std::atomic<float>* looperBufferLengthSecondsParam = nullptr;
    std::atomic<float>* macroLooperBufferLengthSecondsParam = nullptr;
    std::atomic<float>* slopCoefficientParam = nullptr;
    std::atomic<float>* randomSkipPercentageParam = nullptr;
    std::atomic<float>* decayRateSecondsParam = nullptr;
    std::atomic<float>* macroDecayRateSecondsParam = nullptr;
    std::atomic<float>* crossfadeWindowParam = nullptr;
    std::atomic<float>* fadeTimeSecondsParam = nullptr;
    std::atomic<float>* fadeTimePercentageParam = nullptr;
    std::atomic<float>* highpassFrequencyParam = nullptr;
    std::atomic<float>* lowpassFrequencyParam = nullptr;
    juce::AudioParameterBool* tempoSyncedParam = nullptr;
    juce::AudioParameterBool* macroModeParam = nullptr;
    juce::AudioParameterBool* reversePlaybackParam = nullptr;
    juce::AudioParameterBool* recordingEnabledParam = nullptr;
    juce::AudioParameterBool* liveModeParam = nullptr;
    juce::AudioParameterInt* looperBufferNumberParam = nullptr;
    juce::AudioParameterInt* semitonePlaybackParam = nullptr;
    juce::AudioParameterChoice* looperBufferLengthSyncedParam = nullptr;
    juce::AudioParameterChoice* macroLooperBufferLengthSyncedParam = nullptr;
    juce::AudioParameterChoice* quantizationParam = nullptr;
    juce::AudioParameterChoice* transportControlParam = nullptr;
    juce::AudioParameterChoice* fadeTimeModeParam = nullptr;

    //==============================================================================
    // What the parameter reactions hand to the engine.
    std::atomic<bool> cachedTempoSynced { false };
    std::atomic<bool> cachedMacroMode { false };
    std::atomic<juce::uint64> holdSamples { 0 };
    std::atomic<bool> holdForever { true };
    std::atomic<bool> cachedReverse { false };
    float highpassCutoff = 50.0f;
    float lowpassCutoff = 15000.0f;
    float dryGainValue = 0.5f;
    float wetGainValue = 0.5f;

    std::atomic<int> currentSemitones { 0 };
    std::atomic<double> currentPitchRatio { 1.0 };
    std::atomic<bool> isPrepared { false };
    std::atomic<double> windowScale { 1.0 };
    std::atomic<bool> reverseChanged { false };
    std::atomic<bool> lengthControlsChanged { false };
    std::atomic<bool> linkLostEvent { false };
    std::atomic<bool> linkConnectedEvent { false };
    bool hostWasPlaying = false;
    std::atomic<bool> pauseRequested { false };
    std::atomic<bool> resumeRequested { false };
    std::atomic<bool> isPaused { false };

    //==============================================================================
    // User files, the parameter state and presets. The undo manager comes first: the parameter
    // state is built from it.
    FileManager fileManager;
    std::atomic<bool> tooltipsEnabled { true };
    // Taken by the destructor and released only after the undo manager is gone (declared before it):
    // the parameter state's timer and the listeners below run on the message thread.
    std::optional<juce::MessageManagerLock> messageThreadHeldForDestruction;
    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState parameterState;
    UndoTransactionPerChange undoTransactionPerChange { parameterState.state, undoManager };
    Presets presets;

    //==============================================================================
    // Update check and download. What the requests report lives in updateRequests, shared with
    // their thread, which may outlive the processor; the names below refer into it.
    std::atomic<int> pendingResizeLength { 0 };
    UpdateRequests updateRequests;
    std::atomic<bool>& updateAvailable { updateRequests.outcome().available };
    std::mutex& downloadUrlMutex { updateRequests.outcome().urlLock };
    juce::URL& macDownloadUrl { updateRequests.outcome().macUrl };
    juce::URL& windowsDownloadUrl { updateRequests.outcome().windowsUrl };
    std::atomic<int>& downloadStatus { updateRequests.outcome().downloadStatus };
    std::atomic<bool>& downloadUnderway { updateRequests.outcome().downloadUnderway };
    juce::String downloadFolder;
    juce::String versionCheckUrl;
    const juce::String versionKey { "version" };
    const juce::String macUrlKey { "macos_url" };
    const juce::String windowsUrlKey { "windows_url" };
    std::shared_ptr<juce::FileChooser> downloadChooser;
    bool downloadChooserOpen = false; // message thread only

    std::atomic<double> lastHostTempo { 120.0 };

    //==============================================================================
    // The link, the pitch sequencer and what the link's callbacks change (PluginProcessorLink.cpp).
    // The lock is declared before the sequencer so that it outlives it.
    CommunicationManager communicationManager;
    std::recursive_mutex engineLinkLock;
    TandemManager tandemManager { parameterState };
    std::array<ModulatorManager, 4> modulators;
    std::atomic<double> glideSeconds { 0.0 };
    std::atomic<bool> glideChanged { true };
    std::atomic<bool> rateJumpRequested { false };
    std::array<std::atomic<int>, 5> appliedLinkReverseModes {};
    std::array<std::atomic<int>, 5> linkReverseModes {};
    std::atomic<int> instanceId { 0 };
    juce::Random engineRandom;

    //==============================================================================
    // Looper engine state. Once playback is prepared the records, the display-column pool and the
    // work buffers belong to the audio thread: other threads change records only through
    // engineCommands and read them only through looperSnapshots.
    std::array<LooperBuffer, 6> looperRecords;
    std::array<LooperBuffer*, 5> loopers {};
    LooperBuffer* recordingBuffer = nullptr;
    std::array<LooperSnapshot, 6> looperSnapshots;   // 0..4: the looper slots; 5: the recording record
    static constexpr int recordingSnapshot = 5;
    bool justPrepared = false;
    std::array<int, 11> freeDisplayColumns {};
    int numFreeDisplayColumns = 0;
    bool triggerLatch = false;
    std::atomic<int> recordingLockout { 0 };
    juce::AudioBuffer<float> wetBuffer;
    // The newest input: the trigger's window, plus the longest block so far when that is longer than
    // the window, so that the window ending at any sample of the block is in it.
    juce::AudioBuffer<float> inputHistoryBuffer;
    // The trigger compares the RMS of the newest triggerWindow samples (20 ms) with the threshold.
    int triggerWindow = 1;
    // What the block's level scan found (block sample indices, -1 for none): the first window at or
    // below the threshold, the first above it, and the first above it after one at or below it.
    struct LevelScan
    {
        int firstQuiet = -1, firstLoud = -1, firstLoudAfterQuiet = -1;
        float newest = 0.0f; // the window ending at the block's last sample
        int blockLength = 0;
    };
    LevelScan levelScan;

    using WetChain = juce::dsp::ProcessorChain<StateVariableFilter, StateVariableFilter, juce::dsp::Gain<float>>;
    enum { highpassIndex, lowpassIndex, wetGainIndex };
    WetChain wetChain;
    juce::dsp::Gain<float> dryGain;
    PeakLimiter limiter;
    // After the wet filters' state is cleared, the old state's output fades out over this time.
    WetFilterHandOver wetHandOver;
    const double wetHandOverSeconds = 0.005;
    // The host's reset(), carried out at the start of the next block: the stages belong to the audio thread.
    std::atomic<bool> chainResetRequested { false };
    const double gainRampSeconds = 0.05;
    // After a pause, and after a preset load that empties the loopers, no recording starts for this long.
    const double recordingLockoutSeconds = 2.5;
    const double cutoffSmoothingSeconds = 0.05;
    juce::SmoothedValue<float> highpassCutoffSmoother, lowpassCutoffSmoother;
    juce::LagrangeInterpolator loopResampler;

    EngineCommandQueue engineCommands;
    BufferHandOver bufferHandOver;
    std::atomic<int> preparationGeneration { 0 };
    // Set when the destructor begins: from then on nothing reaches the records or the resizing thread.
    std::atomic<bool> engineShutDown { false };
    std::unique_ptr<ResizingThread> resizingThread;

private:
    struct BlockSettings
    {
        bool reverse = false;
        int transportChoice = 0;
        bool tempoSynced = false;
        bool macroMode = false;
        float threshold = 0.0f;
    };

    //==============================================================================
    // Host interface and state.
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    template <typename Handle>
    Handle* findParameter (const char* id);

    //==============================================================================
    // Preparation.
    void fullPreparation (double sampleRate, int samplesPerBlock, int inputs, int outputs);
    void repeatedPreparation (double sampleRate, int samplesPerBlock, int inputs, int outputs, bool linked);
    // The size of a record's buffer outside macro mode: three seconds of phrase and the longest crossfade.
    int normalCapacityAt (int sampleRate) const;
    void prepareWetChain (int sampleRate, int numSamplesPerBlock, int channels);
    void adaptToBlockSize (int numSamples);
    void resetChain();
    void beginWetHandOver (const StateVariableFilter::State& highpassBefore, const StateVariableFilter::State& lowpassBefore,
                           int sampleRate);
    void runWetChain (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    void clearNonFiniteState (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    void shutDownEngine();

    //==============================================================================
    // The audio block.
    void applyEngineCommand (const EngineCommand& command, bool linked);
    void applyHoldChange (juce::uint64 samples, bool forever, int loopersInUse);
    void applyLooperCountReduction (int loopersInUse);
    void followHostPosition (const BlockSettings& settings, bool linked, bool& transportPause, bool& transportResume);
    void pauseLoopers (int transportChoice, bool pauseAsked);
    void resumeLoopers (int transportChoice, bool onlyTransport, bool linked);
    void applyGlideTime();
    void applyRateJump();
    void updateInputHistory (const juce::AudioBuffer<float>& buffer, int inputs, int numSamples, float threshold);
    float windowLevelEndingAt (int historyIndex) const;
    int historyLengthFor (int longestBlock) const;
    void sizeInputHistory (int inputs, int longestBlock, double sampleRate);
    bool startRecordingIfTriggered (bool macroSwitched, bool linked);
    void continueRecording (const juce::AudioBuffer<float>& buffer, int inputs, int numSamples, bool startedThisBlock,
                            const BlockSettings& settings, bool macroSwitched);
    int chooseTargetLooper() const;
    void renderSegment (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, const BlockSettings& settings,
                        bool linked, bool& exchangeDue);
    void exchangeRecordingRecord (bool linked);
    void publishSnapshots();

    //==============================================================================
    // Rendering.
    class LooperEvents;
    void newPassBounds (LooperBuffer& record, bool reverse, float slop, bool macroModeOn);
    void startNextPassFlags (LooperBuffer& record, float skipChance);
    void giveBackDisplayColumn (int column);
    int takeFreeDisplayColumn();
    int fadeLengthFor (const LooperBuffer& record) const;
    int fadeLengthFor (const LooperBuffer& record, const FadeRule& rule) const;
    FadeRule currentFadeRule() const;
    double sequencerPitchRatio (int looperIndex);
    // While linked, a recording record is sized with the largest sequencer ratio among the slots in
    // use, so a phrase fits whichever of them it goes to. Takes engineLinkLock for the module list.
    double largestSequencerRatioInUse();
    // The ratio a recording record is sized with. A synced phrase lasts its note value at the pitch
    // of the slot it goes to, and that pitch can change at any moment (the Pitch knob, a sequencer
    // step, the link's loss, the looper count): it is sized for the highest ratio a slot can reach.
    // Otherwise the length does not depend on the ratio.
    std::optional<double> sizingRatio (bool linked);
    int drawBelow (int range);
    // Turns a phrase still fading in into a 0.1 s fade-out from the level it had reached.
    void cutFadeInShort (LooperBuffer& record);

    //==============================================================================
    // Parameter reactions and toggles.
    void scheduleResizeForLengthChange();
    void setParameterWithGesture (const juce::String& id, float normalisedValue, bool onlyWhenDifferent = false);
    EngineCommand makeHoldCommand() const;
    // A hold time in samples at the prepared rate.
    juce::uint64 holdSamplesAt (float seconds) const;
    // A recording lockout in samples at the prepared rate.
    int lockoutSamplesAt (double seconds) const;
    // Phrase length in samples for a pitch ratio and the given modes.
    int phraseLength (double ratio, bool macro, bool tempoSynced) const;

    //==============================================================================
    // Resizing (PluginProcessorResizing.cpp).
    void installHandedOverBuffer (bool linked);
    void checkRecordingBufferSize (bool linked);
    // A growth of the recording record that could not be asked for (the resizing thread busy, or
    // the record in use): asked again at the start of a block once it can be. Audio thread only.
    bool recordingGrowthPending = false;
    void requestLooperShrink (LooperBuffer& record);
    void askAgainForPendingShrinks (bool linked);
    void replaceRecordingBufferCallback (std::unique_ptr<juce::AudioBuffer<float>> buffer, int generation);
    void replaceLooperBufferCallback (int recordIndex, std::unique_ptr<juce::AudioBuffer<float>> buffer, int generation);
    bool resizeBusy() const;
    // Offline rendering only: returns once the resizing thread has delivered the buffer it works on.
    void waitForPendingResize();

    //==============================================================================
    // Link set-up and callbacks.
    void setUpLink();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CairnV1AudioProcessor)
};
