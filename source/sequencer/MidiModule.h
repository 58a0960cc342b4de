#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "ActiveNote.h"
#include "ModulatorProgression.h"
#include "PlaybackInfo.h"

// Base of the pitch-module kinds: turns a step position into a pitch for each of seven voices,
// steps on a timed clock, on MIDI notes or per looper pass, and keeps its settings as XML state.
// A kind adds only its own settings record, its pitches and its steps.
// The one-shot state report runs on the message thread, so a module whose report timer may be
// running must be destroyed there (or after its timer can no longer fire).
class MidiModule : public juce::Timer
{
public:
    using StateChangedCallback = std::function<void (juce::String, juce::String)>;
    using ProgressionStyle = ModulatorProgressionStyle;
    using DestinationProduct = int;

    static constexpr ProgressionStyle NONE = ModulatorProgression::NONE;
    static constexpr ProgressionStyle PER_PASS = ModulatorProgression::PER_PASS;
    static constexpr ProgressionStyle REGULAR = ModulatorProgression::REGULAR;
    static constexpr ProgressionStyle MIDI = ModulatorProgression::MIDI;

    enum RunState { running = 0, idle = 1, pausing = 2, stopping = 3 };
    enum MidiModuleType { GENERATE = 1, MODIFY = 2, ADDING = 3 };
    enum ModifyMode { SEMITONES = 0, SCALE_DEGREES = 1 };

    static constexpr int numVoices = 7;
    static constexpr int listReserve = 25;
    static constexpr int numAddingInstances = 10;
    static constexpr int stateReportDelayMs = 250;

    // A timed step clock crossing more boundaries than this in one call takes only this many
    // steps, so a long catch-up cannot hold the audio thread.
    static constexpr int maxBoundariesPerCall = 1 << 16;

    // One entry of a block's time line.
    struct ChangeEvent
    {
        enum Kind { midiMessage = 0, progressionStep = 1 };

        int samplePosition = 0;
        int kind = midiMessage;
        juce::MidiMessage message;
    };

    // One sub-instance slot of the ADDING mode.
    struct AddingInstance
    {
        bool inUse = false;
        int noteNumber = 0;
        int channel = 0;
        int velocity = 0;
        std::unique_ptr<MidiModule> module;
    };

    // The child tag and the sixteen keys of the XML state, in the order they are written.
    static inline const juce::String paramTag { "MODULE_PARAM" };
    static inline const juce::String keyModuleType { "saveStateModuleType" };
    static inline const juce::String keyKeepOriginalNotes { "saveStateGenerateModeKeepOriginalNotes" };
    static inline const juce::String keyResetOnMidi { "saveStateGenerateModeResetOnMidi" };
    static inline const juce::String keyGateLengthType { "saveStateGenerateModeGateLengthType" };
    static inline const juce::String keyGateRelativeLength { "saveStateGenerateModeGateLengthRelativeLength" };
    static inline const juce::String keyGateSecondsLength { "saveStateGenerateModeGateLengthSecondsLength" };
    static inline const juce::String keyGateSyncedLength { "saveStateGenerateModeGateLengthSyncedLength" };
    static inline const juce::String keyVelocity { "saveStateGenerateModeVelocity" };
    static inline const juce::String keyModifyMode { "saveStateModifyModeTransposeType" };
    static inline const juce::String keyAddingKeepOriginalNote { "saveStateAddingModeKeepOriginalNote" };
    static inline const juce::String keyAddingTransposed { "saveStateAddingModeTranposed" };
    static inline const juce::String keyAddingPolyphonic { "saveStateAddingModePolyphonic" };
    static inline const juce::String keyAddingGated { "saveStateAddingModeGated" };
    static inline const juce::String keyAddingProbability { "saveStateAddingModeProbability" };
    static inline const juce::String keyProgression { "saveStateProgression" };
    static inline const juce::String keySerializedModuleData { "saveStateSerializedModuleData" };

    // Module state is two levels deep; anything nested deeper than this is not a module state.
    static constexpr int maxStateDepth = 8;

    MidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback, ProgressionStyle style);
    ~MidiModule() override;

    //==============================================================================
    // Operations a kind may replace.

    // Reports pendingChangeName once, then stops (one-shot); a countdown that ended before the
    // report is due is run again for the rest.
    void timerCallback() override;

    virtual void setModuleType (MidiModuleType type, bool unused, bool silent);
    virtual void setModifyMode (ModifyMode mode, bool unused, bool silent);

    // The note output: works in place on the window [startSample, startSample + numSamples) of
    // midiMessages, by the module's mode (GENERATE, MODIFY, ADDING). position is the absolute
    // sample position of sample 0 of midiMessages; every window of one buffer shares it.
    // Allocates nothing once its buffers have grown (starting an ADDING sub-instance aside).
    virtual void process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample,
                          bool endActiveNotes);

    // One MIDI-driven step: a note-on (velocity above 0) under the MIDI style steps every voice
    // whose progression channel is 0 or the message's channel. Returns which voices took it.
    virtual std::array<bool, numVoices> applyMidiMessage (const juce::MidiMessage& message);

    virtual double getRelativeGateLength() { return 1.0; }
    virtual double getRelativeVelocity() { return 1.0; }
    virtual bool isProgressionStylePermitted (ProgressionStyle style) = 0;
    virtual int getSequenceLength() { return 0; }
    virtual void setStageEnabled (int stage, bool enabled) { juce::ignoreUnused (stage, enabled); }
    virtual bool getCurrentStageEnabled() { return true; }
    virtual juce::MemoryBlock serializeData() = 0;
    virtual void deserializeAndUpdateSettings (juce::MemoryBlock block) = 0;
    virtual void deserializeAndUpdateState (juce::MemoryBlock block) = 0;
    virtual juce::Array<MidiModuleType> getAcceptedModuleTypes() = 0;
    virtual juce::Array<std::pair<int, juce::String>> getParameterDestinations (bool includeNoteDestinations);
    virtual void applyParameterChange (int index, float value, DestinationProduct product);
    virtual bool hasFixedModifyMode() { return false; }
    virtual int getFirstPitch() { return 0; }

    // The kind's raw pitch of a voice in semitones. A voice outside 0..6 reaches the kind as it is.
    virtual double getPitchInternal (int voice) = 0;
    virtual void advance (int voice) = 0;
    virtual void resetSequence() = 0;

    // A new module of the same kind with the same context and no state callback.
    virtual std::unique_ptr<MidiModule> getInstance() = 0;

    // One step's length in samples.
    virtual double getStageDuration();

    //==============================================================================
    // Pitch.

    // The voice's raw pitch plus the root and octave offset, snapped to the allowed pitch classes.
    int getPitch (int voice);

    // MODIFY-mode transposition of a note by the module's pitch.
    int transposePitch (int note);

    //==============================================================================
    // Step clock and run state.

    // Advances the timed clock by numSamples and steps voices 0..6 at each boundary crossed.
    // Without force it runs only while running; a count of zero or less changes nothing.
    void increment (int numSamples, bool force);

    // The ascending, distinct offsets within the next numSamples at which a timed step begins.
    // Returns the module's own list, valid until the next call; never grows it past the room
    // reserved for the largest block.
    std::vector<int>& getUpcomingRegularProgressionEvents (int numSamples);

    // Makes room in the lists the audio thread fills for blocks of up to maxBlockSize samples.
    // Call off the audio thread.
    void reserveForBlockSize (int maxBlockSize);

    void pause();
    void stop();

    // Back to the first step with a fresh clock, under the module's lock.
    void rewindSequence();

    // A change of playbackInfo's sample rate, in two calls around it, holding the engine lock: the
    // clock keeps its place in time and the number of steps it has taken, here and in every
    // sub-instance.
    void noteClockBeforeRateChange();
    void carryClockOverRateChange (double ratio);

    ProgressionStyle getProgressionStyle() const noexcept { return progression.style; }

    // Takes the whole progression when the kind permits its style, then fits the gate type to it;
    // under the module's lock. True when taken.
    bool applyProgressionRule (const ModulatorProgression& newProgression);

    // Fits the gate type to the style: the MIDI style turns type 1 into 4, the timed style turns 4
    // and 5 into 1. Callers hold moduleLock.
    void applyGateRule();

    // The GENERATE gate and velocity settings back to their defaults. Callers hold moduleLock.
    void applyGenerateDefaults();

    //==============================================================================
    // Common parameter destinations 0..2 ("Note length", "Velocity", "Sequence speed").
    juce::Array<std::pair<int, juce::String>> getCommonParameterDestinations (bool includeNoteDestinations) const;

    // Applies a change to a common destination; false for any other index.
    bool applyCommonParameterChange (int index, float value);

    //==============================================================================
    // Note handling shared by the note output.

    // Every let-through note becomes a note waiting for its note-off. Callers hold moduleLock.
    void killAllowedNotes();

    // The first channel parameter, rounded; 0 (no notes) when the host set none.
    int getOutputChannel() const;

    // Starts voice 0's generated note at the sample (nothing while the channel reads 0).
    void createNoteOn (juce::MidiBuffer& buffer, int sampleIndex, juce::uint64 position);

    // Records the note in activeNotes and sends its note-on; with alsoSource a second note-on
    // for its source form follows at the same sample.
    void createNoteOnInternal (juce::MidiBuffer& buffer, ActiveNote note, int sampleIndex, bool alsoSource);

    // One note-off (channel limited to 1..16, note to 0..127) at max (0, sampleIndex).
    void createNoteOff (juce::MidiBuffer& buffer, int sampleIndex, int channel, int noteNumber);

    // Removes activeNotes[index] and sends its note-off; returns it with the limited values.
    ActiveNote createNoteOff (juce::MidiBuffer& buffer, int sampleIndex, int index);

    // Sends into outputBuffer the note-offs of generated notes whose gate ends in the segment
    // (never before the segment's first sample).
    void endGeneratedNotes (int numSamples, juce::uint64 position, int startSample);

    // Rebuilds changeEvents for the window: its incoming events and, while running under timed
    // steps, its step boundaries, sorted by sample.
    void getMixedChangeEvents (juce::MidiBuffer& buffer, int numSamples, int startSample);

    //==============================================================================
    // XML state.

    // Writes every setting, the progression and the kind's settings block into stateElement.
    void updateXmlState();

    // stateElement as text, as it stands.
    juce::String getState();

    // Refreshes the state (fields copied under the module's lock, text made outside it), then hands
    // its text to the callback.
    void declareStateChanged (juce::String changeName);

    // Applies a state text; a text that is malformed, too large or too deep changes nothing.
    void loadState (juce::String text);

    // Reports the state with this change name once no further call has come for 250 ms.
    void reportStateLater (const juce::String& changeName);

    //==============================================================================
    int heldNoteCount = 0;
    std::vector<int> upcomingEvents;
    PlaybackInfo& playbackInfo;
    ModulatorProgression progression;
    std::atomic<int> runState { idle };
    std::atomic<int> moduleType { GENERATE };
    bool keepOriginalNotes = true;
    bool resetOnMidi = false;
    int gateLengthType = 1;
    double gateRelativeLength = 1.0;
    double gateSecondsLength = 1.0;
    int gateSyncedLength = 9;
    double velocity = 0.8;
    int modifyMode = SCALE_DEGREES;
    bool addingKeepOriginalNote = true;
    bool addingTransposed = true;
    bool addingPolyphonic = true;
    bool addingGated = false;
    double addingProbability = 1.0;
    juce::MidiBuffer outputBuffer;
    bool atSequenceStart = true;
    double elapsedSamples = 0.0;
    bool stepStartPending = true;
    std::vector<ActiveNote> activeNotes;
    std::vector<ActiveNote> endingNotes;
    std::vector<juce::MidiMessage> heldInputNotes;
    bool hasBaseNote = false;
    int baseNote = 0;
    bool hasFixedChannel = false;
    int fixedChannel = 0;
    bool hasFixedVelocity = false;
    int fixedVelocity = 100;
    int maxSteps = -1;
    juce::uint64 stepCount = 0;
    std::vector<AddingInstance> addingInstances;
    int lastAddingInstance = 0;
    std::vector<ChangeEvent> changeEvents;
    juce::CriticalSection moduleLock;
    juce::XmlElement stateElement; // guarded by stateElementLock, which the audio thread never takes
    juce::CriticalSection stateElementLock;
    StateChangedCallback stateChanged;
    juce::String pendingChangeName;
    double pendingReportDueMs = 0.0; // on the high-resolution millisecond counter; guarded by moduleLock

private:
    // The settings a state report writes, copied under the module's lock.
    struct StateSnapshot
    {
        int moduleType = GENERATE;
        bool keepOriginalNotes = true, resetOnMidi = false;
        int gateLengthType = 1;
        double gateRelativeLength = 1.0, gateSecondsLength = 1.0;
        int gateSyncedLength = 9;
        double velocity = 0.8;
        int modifyMode = SCALE_DEGREES;
        bool addingKeepOriginalNote = true, addingTransposed = true, addingPolyphonic = true, addingGated = false;
        double addingProbability = 1.0;
        juce::MemoryBlock progressionBlock, settingsBlock;
    };

    // Callers hold moduleLock.
    StateSnapshot captureState();
    void writeState (const StateSnapshot& snapshot);

    // Parts of process.
    void processChangeEvents (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample);
    void processAdding (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64 position, int startSample);
    void renderAddingInstances (int segmentStart, int segmentEnd, juce::uint64 position);
    void startAddingInstance (const juce::MidiMessage& message, int sample, juce::uint64 position);
    void endNotePromptly (juce::MidiBuffer& target, const ActiveNote& note, int numSamples, juce::uint64 position,
                          int startSample);
    void removeWindowEvents (juce::MidiBuffer& midiMessages, int numSamples, int startSample);

    // Room for what is kept of a caller's buffer while a window's events are removed.
    juce::MidiBuffer keptEvents;

    // The step length where it divides or drives a loop: below one sample, or NaN, is one sample.
    double getStepLengthForLoops();

    // Steps the clock had taken when a change of sample rate began.
    double stepsBeforeRateChange = 0.0;

    // Applies one accepted MODULE_PARAM child; false when it is to be dropped.
    bool applyStateChild (const juce::String& id, const juce::String& value);

    JUCE_DECLARE_NON_COPYABLE (MidiModule)
};
