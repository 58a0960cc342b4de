#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "MidiModule.h"
#include "ModulatorProgression.h"
#include "PlaybackInfo.h"

// Gives each looper a pitch from the first pitch module, step by step, and mirrors its settings
// and module list in two value trees.
//
// Locks, always in this order: the engine lock (the processor's engineLinkLock, or the
// sequencer's own when it stands alone), sequencerLock, moduleListLock, a module's moduleLock.
// The audio thread holds the engine lock for a whole block and reads the module list and the
// link MIDI queue under it alone; every other thread that changes them (the hooks below, the tree
// handlers, a module's state report) takes the engine lock first.
class PitchSequencerManager : public juce::ValueTree::Listener, public juce::Timer
{
public:
    enum SequencerType { PitchShifter = 1, MidiController, StepSequencer, TuringMachine, Randomizer, Squares,
                         Brownian, Probability, Chord, Channels, Rhythm, Limiter, Timing };
    using PlaybackSyncing = int;
    using EngineLock = std::recursive_mutex;

    struct ModuleEntry
    {
        int type = 0;
        std::unique_ptr<MidiModule> module;
        int entryId = 0;
    };

    // What a State reply carries for the pitch module.
    struct ModuleReport
    {
        int type = 0;
        juce::MemoryBlock settings;
    };

    // Queued link MIDI is bounded; room for all of it is made at construction.
    static constexpr int maxPendingMidi = 4096;

    static constexpr int moduleTypeIndex = 0;
    static constexpr int moduleDataIndex = 1;

    static inline const juce::Identifier octaveProperty { "Octave" };
    static inline const juce::Identifier rootNoteProperty { "RootNote" };
    static inline const juce::Identifier quantizedPitchesProperty { "QuantizedPitches" };
    static inline const juce::Identifier scaleOptionProperty { "ScaleOption" };
    static inline const juce::Identifier sequenceLengthProperty { "SequenceLength" };
    static inline const juce::Identifier sequenceLengthTypeProperty { "SequenceLengthType" };
    static inline const juce::Identifier slideTimeProperty { "SlideTime" };
    static inline const juce::Identifier looperReverseProperty { "LooperReverse" };
    static inline const juce::Identifier playbackSyncingProperty { "PlaybackSyncing" };
    static inline const juce::Identifier noteControlActiveProperty { "PlaybackNoteControlActive" };
    static inline const juce::Identifier noteControlStartNoteProperty { "PlaybackNoteControlStartNote" };
    static inline const juce::Identifier noteControlStopNoteProperty { "PlaybackNoteControlStopNote" };
    static inline const juce::Identifier noteControlLatchingProperty { "PlaybackNoteControlLatching" };
    static inline const juce::Identifier noteControlCcControlProperty { "PlaybackNoteControlCcControl" };
    static inline const juce::Identifier noteControlPauseOnStopProperty { "PlaybackNoteControlPauseOnStop" };
    static inline const juce::Identifier moduleIdProperty { "ModuleId" };
    static inline const juce::Identifier moduleDataProperty { "ModuleData" };
    static inline const juce::Identifier moduleChildType { "MidiModule" };

    PitchSequencerManager();
    ~PitchSequencerManager() override;

    // The module that drives the loopers' pitch and the block's step boundaries; null without one.
    // Read it under engineLinkLock.
    MidiModule* firstModule() const noexcept;

    // The first module's pitch for a voice 0..6; 0 for any other voice or without a module.
    // Callers hold the engine lock.
    int getPitch (int voice);
    void playSequence (bool ignored);
    void pauseSequence();

    // Stores the host-transport sync mode and mirrors it in the tree.
    void updatePlaybackSyncing (PlaybackSyncing mode, bool ignored);

    // A new module of a registered kind, its state reports bound to this sequencer, to entryId
    // and to the module itself; null for a kind without a class (0, 14, negative, unregistered).
    std::unique_ptr<MidiModule> createModuleForType (int type, int entryId);

    // Records the largest block the audio thread will use and makes room for it in every module.
    // Call off the audio thread, holding the engine lock.
    void setMaximumBlockSize (int maxBlockSize);

    // Sets the sample rate the modules count in, carrying every module's step clock over to it so
    // that the step in progress keeps its place in time and later steps stay on their grid. Call off
    // the audio thread, holding the engine lock.
    void setSampleRate (double sampleRate);

    //==============================================================================
    // The engine lock. The processor names its engineLinkLock here before any other thread can
    // reach the sequencer; alone (as in tests) the sequencer uses its own.
    void useEngineLinkLock (EngineLock& lock) noexcept;
    EngineLock& getEngineLinkLock() const noexcept { return *engineLock.load(); }

    //==============================================================================
    // Hooks for the link's handlers. Each takes the locks it needs itself (all are recursive, so
    // a caller may already hold the engine lock), and none may run on the audio thread.

    // The pitch-module part of a module update, in full: creates the first module when there is
    // none, replaces it when the kind differs, then applies the settings block and progression and
    // starts the module's delayed "sequencer progression" report. A kind outside 0..13 changes
    // nothing; kind 0 on an empty sequencer changes nothing.
    void applyModuleUpdate (int type, const juce::MemoryBlock& settings, const ModulatorProgression& progression);

    // Creates the first entry and its module of this kind, set up for the current run state and
    // step clock, and appends its child to modulesTree. False (nothing changed) for a kind without
    // a class or when an entry exists.
    bool createModule (int type);

    // Replaces the first entry's module with a new one of this kind, carrying over the old one's
    // mode and generate, modify and adding settings and its progression. The entry keeps its id;
    // for a kind without a class the entry takes the number and keeps its module. False when
    // there is no entry.
    bool replaceModule (int type);

    // Queues link MIDI: each event at twice its sample position, after every queued event whose
    // time stamp is equal or smaller. Events longer than three bytes, and events past the queue's
    // bound, are not queued.
    void queueLinkMidi (const juce::MidiBuffer& events);
    void queueLinkMidiEvent (const juce::uint8* data, int numBytes, double timeStamp);

    // Sets the allowed pitch classes from a peer's list: values outside 0..11 dropped, an empty
    // result read as 0, sorted; scale option 1. Mirrored in sequencerTree.
    void setAllowedPitchClasses (const juce::Array<int>& classes);

    // The first entry's kind and settings block (type 0 and an empty block without a module).
    ModuleReport getFirstModuleReport();

    //==============================================================================
    // Tree handlers: any change to either tree changes the sequencer this way.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;

    // Nothing starts the sequencer's timer.
    void timerCallback() override {}

    //==============================================================================
    PlaybackInfo playbackInfo;
    juce::ValueTree sequencerTree { "PitchSequencerManager" };
    juce::ValueTree modulesTree { "MidiModules" };
    std::atomic<PlaybackSyncing> playbackSyncing { 1 };
    bool noteControlActive = false;
    std::optional<int> noteControlStartNote;
    std::optional<int> noteControlStopNote;
    bool noteControlLatching = true;
    std::optional<int> noteControlCcControl;
    bool noteControlPauseOnStop = false;
    std::vector<juce::MidiMessage> pendingMidi;
    std::vector<ModuleEntry> modules;
    juce::int64 sequencePosition = 0;
    std::atomic<bool> sequencePlaying { false };
    double slideTime = 0.0;
    std::array<int, 7> looperReverse {};
    juce::CriticalSection sequencerLock;
    juce::CriticalSection moduleListLock;

private:
    // Holds modules that left the list until the message thread (where a report of theirs may be
    // running) or the destructor frees them.
    struct RetiredModules
    {
        std::mutex lock;
        std::vector<std::unique_ptr<MidiModule>> modules;
    };

    void retireModule (std::unique_ptr<MidiModule> module);
    void onModuleStateChanged (int entryId, const MidiModule* reporter, const juce::String& stateText);
    void reloadModuleState (const juce::ValueTree& tree);
    void pauseForTreeChange();
    void handleSequencerProperty (const juce::Identifier& property);
    juce::var moduleData (int type, const juce::String& stateText) const;
    ModuleEntry* findEntry (int entryId) noexcept;

    EngineLock ownEngineLock;
    std::atomic<EngineLock*> engineLock { &ownEngineLock };
    std::shared_ptr<RetiredModules> retired = std::make_shared<RetiredModules>();

    JUCE_DECLARE_NON_COPYABLE (PitchSequencerManager)
};
