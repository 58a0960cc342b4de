/*
 * Changes reach this code from two sides, through its methods and through writes to the two trees,
 * and both end in the same fields and module list. Methods that write a tree update the fields or
 * the list first, so the handler that the write calls on the same thread finds nothing left to do.
 * A plain tree write can load, create or retire a module, while a module's own state report
 * travels the other way, into its tree child. Entries and children are paired by id, and the first
 * entry supplies the pitch and receives module updates. Modules leaving the list of a living
 * sequencer go to a holder that the message thread empties.
 */
#include "PitchSequencerManager.h"

#include "ModuleRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using EngineGuard = std::lock_guard<PitchSequencerManager::EngineLock>;

// The comparison the slide time is stored by: equal within the smallest normal double or one
// unit in the last place of the larger magnitude; infinities only equal themselves.
bool slideTimesEqual (double a, double b)
{
    // Infinities need their own test: two equal ones differ by NaN, which fails every comparison,
    // while an infinity and a finite number would pass the relative test below, since infinity <=
    // infinity.
    if (std::isinf (a) || std::isinf (b))
        return a == b;
    const double difference = std::abs (a - b);
    // The first test serves values at or near zero, where the relative limit shrinks to nothing.
    // At 1.0 the second allows a difference of about 2.2e-16, so 0.25 and 0.2501 count as
    // different.
    return difference <= std::numeric_limits<double>::min()
           || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// A note-control note: present with a value of 0 or more, absent for a negative one.
std::optional<int> optionalNote (int value)
{
    // Zero is a real note number, so only negative values can mean "none": -1 clears the setting,
    // 0 and 60 are kept.
    return value >= 0 ? std::optional<int> (value) : std::nullopt;
}

// What an entry of the modules tree holds: its id, and its kind and state text when its
// "ModuleData" names a kind the registry knows.
struct TreeModule
{
    int kind;
    juce::String text;
    int id;
};

std::optional<TreeModule> readTreeModule (const juce::ValueTree& entry)
{
    const auto data = entry.getProperty (PitchSequencerManager::moduleDataProperty);
    const auto* list = data.getArray();
    // Both the kind at index 0 and the state text at index 1 must exist before either is read; a
    // property that is missing or not an array ends here too.
    if (list == nullptr || list->size() <= 1)
        return std::nullopt;

    const int kind = (*list)[PitchSequencerManager::moduleTypeIndex];
    // Passing this range does not promise a class for the kind. Creation can still return null,
    // which the callers that build a module check for.
    if (kind < 0 || kind > ModuleRegistry::lastKind)
        return std::nullopt;

    return TreeModule { kind, (*list)[PitchSequencerManager::moduleDataIndex].toString(),
                        entry.getProperty (PitchSequencerManager::moduleIdProperty) };
}
} // namespace

PitchSequencerManager::PitchSequencerManager()
{
    // Because queueLinkMidiEvent refuses events once this many are waiting, its inserts never
    // outgrow this storage and never reallocate the vector.
    pendingMidi.reserve ((size_t) maxPendingMidi);
    // From here on each change of either tree, including those made by this class, calls the
    // handlers below synchronously on the writing thread.
    sequencerTree.addListener (this);
    modulesTree.addListener (this);
}

PitchSequencerManager::~PitchSequencerManager()
{
    // Unregistering comes first so that no tree write can reach a handler while the list is being
    // taken apart.
    sequencerTree.removeListener (this);
    modulesTree.removeListener (this);
    stopTimer();

    // Modules go first, the last entry first, while the locks and trees still exist.
    while (! modules.empty())
        modules.pop_back();

    {
        // The report callbacks of retired modules hold a pointer to this sequencer, so those
        // modules must go before it does. A cleanup call still waiting in the message queue shares
        // ownership of the holder and will then find it empty.
        const std::lock_guard<std::mutex> lock (retired->lock);
        retired->modules.clear();
    }

    pendingMidi.clear();
}

MidiModule* PitchSequencerManager::firstModule() const noexcept
{
    return modules.empty() ? nullptr : modules.front().module.get();
}

int PitchSequencerManager::getPitch (int voice)
{
    auto* module = firstModule();
    if (voice < 0 || voice >= MidiModule::numVoices || module == nullptr)
        return 0;
    return module->getPitch (voice);
}

void PitchSequencerManager::playSequence (bool)
{
    const juce::ScopedLock sl (sequencerLock);
    // The flag outlasts this call: createModule and replaceModule read it, so a module made during
    // playback starts running without another call here.
    sequencePlaying = true;

    for (auto& entry : modules)
    {
        if (entry.module == nullptr)
            continue;
        const juce::ScopedLock ml (entry.module->moduleLock);
        entry.module->runState = MidiModule::running;
    }
}

void PitchSequencerManager::pauseSequence()
{
    const juce::ScopedLock sl (sequencerLock);
    sequencePlaying = false;

    for (auto& entry : modules)
        if (entry.module != nullptr)
            entry.module->pause();
}

void PitchSequencerManager::updatePlaybackSyncing (PlaybackSyncing mode, bool)
{
    // Stored before the tree is written, so the handler which that write triggers sees the mode
    // already in place and leaves it alone.
    playbackSyncing = mode;
    sequencerTree.setProperty (playbackSyncingProperty, mode, nullptr);
}

std::unique_ptr<MidiModule> PitchSequencerManager::createModuleForType (int type, int entryId)
{
    // The callback knows its module, so a report from a module that has since left the list
    // (a replaced one keeps the entry's id) changes nothing.
    auto reporter = std::make_shared<std::atomic<const MidiModule*>> (nullptr);

    auto module = ModuleRegistry::create (type, playbackInfo,
                                          [this, entryId, reporter] (juce::String text, juce::String)
                                          { onModuleStateChanged (entryId, reporter->load(), text); });
    // The callback has to exist before the module whose address it needs, so the address is filled
    // in through shared storage afterwards. Until this store a report carries null, which
    // onModuleStateChanged ignores.
    if (module != nullptr)
        reporter->store (module.get());
    return module;
}

void PitchSequencerManager::setMaximumBlockSize (int maxBlockSize)
{
    // The size is kept as well as passed on, because modules created later reserve their room from
    // this value. Zero and negative sizes count as 1.
    playbackInfo.blockSize = juce::jmax (1, maxBlockSize);

    for (auto& entry : modules)
        if (entry.module != nullptr)
            entry.module->reserveForBlockSize (playbackInfo.blockSize.load());
}

void PitchSequencerManager::setSampleRate (double sampleRate)
{
    const double before = playbackInfo.sampleRate.load();
    if (sampleRate == before)
        return;

    // The change takes two passes around the store of the new rate: modules note their clocks
    // while the old rate still holds, then scale them. Going from 48000 to 96000 hands each a
    // ratio of 2.0. Without a finite, positive old rate there is no usable ratio and both passes
    // are skipped.
    if (before > 0.0 && std::isfinite (before))
        for (auto& entry : modules)
            if (entry.module != nullptr)
                entry.module->noteClockBeforeRateChange();

    playbackInfo.sampleRate = sampleRate;

    if (before > 0.0 && std::isfinite (before))
        for (auto& entry : modules)
            if (entry.module != nullptr)
                entry.module->carryClockOverRateChange (sampleRate / before);
}

void PitchSequencerManager::useEngineLinkLock (EngineLock& lock) noexcept
{
    // Only the address is kept, so the lock must outlive every use of this sequencer. Threads that
    // took the previous lock are not held off by the new one.
    engineLock = &lock;
}

//==============================================================================
void PitchSequencerManager::applyModuleUpdate (int type, const juce::MemoryBlock& settings,
                                               const ModulatorProgression& newProgression)
{
    // Held over the whole update, so the audio thread cannot run a block between the creation of a
    // module and the arrival of its settings. The methods called below take it again, which a
    // recursive lock permits.
    const EngineGuard engine (getEngineLinkLock());

    if (type < 0 || type > ModuleRegistry::lastKind)
        return;

    if (modules.empty())
    {
        if (! createModule (type))
            return;
    }
    else if (modules.front().type != type)
    {
        // If the kind has no class, the old module stays in the entry and receives the settings
        // and progression below.
        replaceModule (type);
    }

    auto* module = modules.front().module.get();
    if (module == nullptr)
        return;

    {
        const juce::ScopedLock ml (module->moduleLock);
        module->deserializeAndUpdateSettings (settings);
    }

    // The module's lock was released above because sequencerLock comes before it in the lock
    // order; taking sequencerLock while holding only the module's lock could deadlock with a
    // thread that follows that order.
    const juce::ScopedLock sl (sequencerLock);
    const juce::ScopedLock ml (module->moduleLock);
    module->applyProgressionRule (newProgression);
    module->reportStateLater ("sequencer progression");
}

bool PitchSequencerManager::createModule (int type)
{
    const EngineGuard engine (getEngineLinkLock());
    const juce::ScopedLock sl (sequencerLock);
    const juce::ScopedLock ll (moduleListLock);

    if (! modules.empty())
        return false;

    // Ranges from 0 to 9999999. The list is empty at this point, so no other entry can have the
    // same id.
    const int entryId = juce::Random::getSystemRandom().nextInt (10000000);
    auto module = createModuleForType (type, entryId);
    if (module == nullptr)
        return false;

    if (sequencePlaying.load())
    {
        const juce::ScopedLock ml (module->moduleLock);
        module->runState = MidiModule::running;
    }

    const auto style = module->getProgressionStyle();
    if (style == MidiModule::MIDI || style == MidiModule::REGULAR)
    {
        const juce::ScopedLock ml (module->moduleLock);
        // Tested before the next assignment overwrites the flag, since notes are killed only when
        // it goes from true to false. A MIDI module that kept original notes loses them here; a
        // REGULAR one ends with the flag true and needs no kill.
        if (style == MidiModule::MIDI && module->keepOriginalNotes)
            module->killAllowedNotes();
        module->keepOriginalNotes = style == MidiModule::REGULAR;
        module->resetOnMidi = false;
        module->applyGenerateDefaults();
        // Set after applyGenerateDefaults so that this value has the last word for MIDI modules.
        if (style == MidiModule::MIDI)
            module->gateLengthType = 4;
    }

    // A module that steps by time is told where the sequence stands, so it does not have to begin
    // from its own initial state.
    if (style == MidiModule::REGULAR)
        module->increment (static_cast<int> (sequencePosition), true);

    module->setModuleType (MidiModule::GENERATE, true, true);
    // setMaximumBlockSize reaches only modules already in the list, so a new one has to be given
    // its room here.
    module->reserveForBlockSize (playbackInfo.blockSize.load());

    // Taken before the move below empties the unique_ptr; the module itself stays at the same
    // address.
    auto* added = module.get();
    // The entry must be in the list before its child joins the tree. appendChild calls
    // valueTreeChildAdded at once, which finds an entry with the same id at that position and
    // returns; in the reverse order it would build a second module.
    modules.push_back ({ type, std::move (module), entryId });

    juce::ValueTree child (moduleChildType);
    // Both properties are set before the child is attached, so the handler meets a complete child
    // and the property handler is not called for them.
    child.setProperty (moduleIdProperty, entryId, nullptr);
    child.setProperty (moduleDataProperty, moduleData (type, added->getState()), nullptr);
    modulesTree.appendChild (child, nullptr);
    return true;
}

bool PitchSequencerManager::replaceModule (int type)
{
    // sequencerLock before moduleListLock, as the module reload that the tree change below
    // triggers takes them.
    const EngineGuard engine (getEngineLinkLock());
    const juce::ScopedLock sl (sequencerLock);
    const juce::ScopedLock ll (moduleListLock);

    if (modules.empty())
        return false;

    auto& entry = modules.front();

    // These initial values are what the new module receives when the entry held no module.
    struct Kept
    {
        int moduleType = MidiModule::GENERATE;
        bool keepOriginalNotes = true, resetOnMidi = false;
        int gateLengthType = 1;
        double gateRelativeLength = 1.0, gateSecondsLength = 1.0;
        int gateSyncedLength = 9;
        double velocity = 0.8;
        int modifyMode = MidiModule::SCALE_DEGREES;
        bool addingKeepOriginalNote = true, addingTransposed = true, addingGated = false;
        double addingProbability = 1.0;
        ModulatorProgression progression;
    } kept;

    // A module that stepped by time hands on the sequence's clock (paused time not counted), so
    // its successor steps on multiples of its own step length from the sequence's start rather
    // than from the moment of the change. Stopped, that clock is at the start anyway.
    struct KeptClock
    {
        bool timed = false;
        double elapsedSamples = 0.0;
        juce::uint64 stepCount = 0;
        bool atSequenceStart = true, stepStartPending = true;
    } clock;

    if (auto* old = entry.module.get())
    {
        const juce::ScopedLock ml (old->moduleLock);
        // Filled by position, so this list must follow the order of the members in Kept; several
        // neighbours share a type, and swapping two of them would still compile.
        kept = { old->moduleType.load(), old->keepOriginalNotes, old->resetOnMidi, old->gateLengthType,
                 old->gateRelativeLength, old->gateSecondsLength, old->gateSyncedLength, old->velocity,
                 old->modifyMode, old->addingKeepOriginalNote, old->addingTransposed, old->addingGated,
                 old->addingProbability, old->progression };

        if (old->getProgressionStyle() == MidiModule::REGULAR)
            clock = { true, old->elapsedSamples, old->stepCount, old->atSequenceStart, old->stepStartPending };
    }

    entry.type = type;

    // Built before the old module is touched, so when creation fails the old one is still in place
    // and keeps its settings.
    auto fresh = createModuleForType (type, entry.entryId);
    if (fresh == nullptr)
        return true; // the entry keeps its module under the new number

    auto previous = std::move (entry.module);
    entry.module = std::move (fresh);
    // The old module is not destroyed here, because a report of its own may be running on the
    // message thread.
    retireModule (std::move (previous));

    auto& module = *entry.module;

    if (sequencePlaying.load())
    {
        const juce::ScopedLock ml (module.moduleLock);
        module.runState = MidiModule::running;
    }

    module.applyProgressionRule (kept.progression);

    {
        const juce::ScopedLock ml (module.moduleLock);
        // As in createModule, the kill must precede the assignment: only a fresh module with true
        // and a kept value of false leads to it. The same holds for addingKeepOriginalNote further
        // down.
        if (module.keepOriginalNotes && ! kept.keepOriginalNotes)
            module.killAllowedNotes();
        module.keepOriginalNotes = kept.keepOriginalNotes;
        module.resetOnMidi = kept.resetOnMidi;
        module.gateLengthType = kept.gateLengthType;
        module.gateRelativeLength = kept.gateRelativeLength;
        module.gateSecondsLength = kept.gateSecondsLength;
        module.gateSyncedLength = kept.gateSyncedLength;
        module.velocity = kept.velocity;
        // Follows the gate assignments so that it meets the values carried over rather than the
        // fresh module's own.
        module.applyGateRule();
    }

    module.setModifyMode ((MidiModule::ModifyMode) kept.modifyMode, true, true);

    {
        const juce::ScopedLock ml (module.moduleLock);
        if (module.addingKeepOriginalNote && ! kept.addingKeepOriginalNote)
            module.killAllowedNotes();
        module.addingKeepOriginalNote = kept.addingKeepOriginalNote;
        module.addingTransposed = kept.addingTransposed;
        module.addingGated = kept.addingGated;
        module.addingProbability = kept.addingProbability;
        // Not among the kept values: the replacement is polyphonic here whatever the old module
        // was set to.
        module.addingPolyphonic = true;
    }

    // All four values travel together, as they describe one moment of the clock. With 30000
    // samples elapsed, the new module continues from 30000 instead of zero.
    if (clock.timed)
    {
        const juce::ScopedLock ml (module.moduleLock);
        module.elapsedSamples = clock.elapsedSamples;
        module.stepCount = clock.stepCount;
        module.atSequenceStart = clock.atSequenceStart;
        module.stepStartPending = clock.stepStartPending;
    }
    else if (module.getProgressionStyle() == MidiModule::REGULAR)
    {
        // The old module had no step clock to pass on, so a new one that steps by time is placed
        // by the sequence position instead.
        module.increment (static_cast<int> (sequencePosition), false);
    }

    const auto accepted = module.getAcceptedModuleTypes();
    const auto keptType = (MidiModule::MidiModuleType) kept.moduleType;
    // The new kind may not support the old module's mode. A mode missing from its accepted list
    // falls back to GENERATE.
    module.setModuleType (accepted.contains (keptType) ? keptType : MidiModule::GENERATE, true, true);
    module.reserveForBlockSize (playbackInfo.blockSize.load());

    // This write calls reloadModuleState on the same thread. It compares the text with the
    // module's current state and loads nothing when they agree, so the new module is not reset by
    // its own description.
    if (modulesTree.getNumChildren() > 0)
        modulesTree.getChild (0).setProperty (moduleDataProperty, moduleData (type, module.getState()), nullptr);

    return true;
}

void PitchSequencerManager::queueLinkMidi (const juce::MidiBuffer& events)
{
    // Taken around the loop so that the audio thread sees either none of the buffer or all that
    // was accepted from it.
    const EngineGuard engine (getEngineLinkLock());

    // Sample position 128 is queued with time stamp 256.0.
    for (const auto metadata : events)
        queueLinkMidiEvent (metadata.data, metadata.numBytes, 2.0 * (double) metadata.samplePosition);
}

void PitchSequencerManager::queueLinkMidiEvent (const juce::uint8* data, int numBytes, double timeStamp)
{
    // No note-on is longer than three bytes; a longer event would need storage of its own.
    if (data == nullptr || numBytes <= 0 || numBytes > 3)
        return;

    // NaN compares false with everything and would break the sorted order that the search below
    // depends on.
    if (! std::isfinite (timeStamp))
        timeStamp = 0.0;

    const EngineGuard engine (getEngineLinkLock());

    // When the queue is full the new event is dropped, and those already waiting keep their
    // places.
    if (pendingMidi.size() >= (size_t) maxPendingMidi)
        return;

    // Searching for the first later stamp keeps arrival order among equals. With 0, 256, 256 and
    // 512 queued, a new event at 256 lands at index 3, in front of 512.
    const auto position = std::upper_bound (pendingMidi.begin(), pendingMidi.end(), timeStamp,
                                            [] (double time, const juce::MidiMessage& queued)
                                            { return time < queued.getTimeStamp(); });
    pendingMidi.insert (position, juce::MidiMessage (data, numBytes, timeStamp));
}

void PitchSequencerManager::setAllowedPitchClasses (const juce::Array<int>& classes)
{
    const EngineGuard engine (getEngineLinkLock());
    const juce::ScopedLock sl (sequencerLock);

    // Duplicates survive the filter: 14, 7, 0, 7 becomes 0, 7, 7 after sorting.
    std::vector<int> list;
    list.reserve ((size_t) classes.size());
    for (const int value : classes)
        if (value >= 0 && value <= 11)
            list.push_back (value);
    if (list.empty())
        list.push_back (0);
    std::sort (list.begin(), list.end());

    // playbackInfo is brought up to date before the two tree writes, so the handler compares equal
    // values for both properties and returns without storing them again.
    playbackInfo.setQuantizedPitches (list);
    playbackInfo.scaleOption = 1;
    playbackInfo.scaleHasBeenSet = true;

    juce::Array<juce::var> values;
    values.ensureStorageAllocated ((int) list.size());
    for (const int value : list)
        values.add (value);

    sequencerTree.setProperty (scaleOptionProperty, 1, nullptr);
    sequencerTree.setProperty (quantizedPitchesProperty, values, nullptr);
}

PitchSequencerManager::ModuleReport PitchSequencerManager::getFirstModuleReport()
{
    const EngineGuard engine (getEngineLinkLock());

    ModuleReport report;
    if (modules.empty())
        return report;

    auto& entry = modules.front();
    report.type = entry.type;
    if (entry.module != nullptr)
    {
        const juce::ScopedLock ml (entry.module->moduleLock);
        report.settings = entry.module->serializeData();
    }
    return report;
}

//==============================================================================
void PitchSequencerManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A listener on a tree also hears its descendants. For the module list, the tree passed in is
    // therefore the child whose property changed, which is why the second test looks at the
    // property alone.
    if (tree == sequencerTree)
        handleSequencerProperty (property);

    if (property == moduleDataProperty)
        reloadModuleState (tree);
}

void PitchSequencerManager::handleSequencerProperty (const juce::Identifier& property)
{
    const auto value = sequencerTree.getProperty (property);
    const EngineGuard engine (getEngineLinkLock());
    const juce::ScopedLock sl (sequencerLock);

    const auto storeIfDifferent = [] (auto& field, auto newValue)
    {
        if (field != newValue)
            field = newValue;
    };

    if (property == octaveProperty)
    {
        if (playbackInfo.octave.load() != (int) value)
            playbackInfo.octave = (int) value;
    }
    else if (property == rootNoteProperty)
    {
        if (playbackInfo.rootNote.load() != (int) value)
            playbackInfo.rootNote = (int) value;
    }
    else if (property == quantizedPitchesProperty)
    {
        const auto* list = value.getArray();
        if (list == nullptr)
            return;

        // Compared element by element against a sorted list, so the same classes in another order
        // count as a change: 7, 0, 4 against a stored 0, 4, 7 goes on and is sorted to the same
        // result.
        const auto& current = playbackInfo.quantizedPitches;
        if ((size_t) list->size() == current.size()
            && std::equal (current.begin(), current.end(), list->begin(),
                           [] (int stored, const juce::var& element) { return stored == (int) element; }))
            return;

        std::vector<int> classes;
        // The extra place serves the empty list, which is read as the single class 0.
        classes.reserve ((size_t) list->size() + 1);
        for (const auto& element : *list)
            classes.push_back ((int) element);
        if (classes.empty())
            classes.push_back (0);
        std::sort (classes.begin(), classes.end());
        playbackInfo.setQuantizedPitches (std::move (classes));
    }
    else if (property == scaleOptionProperty)
    {
        const int option = value;
        if (option < 1 || option > 8 || option == playbackInfo.scaleOption)
            return;
        playbackInfo.scaleOption = option;
        playbackInfo.scaleHasBeenSet = true;
    }
    else if (property == sequenceLengthProperty)
    {
        storeIfDifferent (playbackInfo.sequenceLength, (int) value);
    }
    else if (property == sequenceLengthTypeProperty)
    {
        const int type = value;
        if (type >= 1 && type <= 3)
            storeIfDifferent (playbackInfo.sequenceLengthType, type);
    }
    else if (property == slideTimeProperty)
    {
        double seconds = value;
        // NaN is never equal to the stored time and would be written into it, so it is read as 0
        // first.
        if (std::isnan (seconds))
            seconds = 0.0;
        if (! slideTimesEqual (slideTime, seconds))
            slideTime = seconds;
    }
    else if (property == looperReverseProperty)
    {
        const auto* list = value.getArray();
        // Only an array with exactly one value per looper is considered; a shorter or longer one
        // leaves the modes alone.
        if (list == nullptr || list->size() != (int) looperReverse.size())
            return;

        for (size_t i = 0; i < looperReverse.size(); ++i)
        {
            const int mode = (*list)[(int) i];
            if (mode < 0 || mode > 2)
                return;
            looperReverse[i] = mode;
        }
    }
    else if (property == playbackSyncingProperty)
    {
        const int mode = value;
        if (mode >= 0 && mode <= 2 && playbackSyncing.load() != mode)
            playbackSyncing = mode;
    }
    else if (property == noteControlActiveProperty)
    {
        storeIfDifferent (noteControlActive, (bool) value);
    }
    else if (property == noteControlLatchingProperty)
    {
        storeIfDifferent (noteControlLatching, (bool) value);
    }
    else if (property == noteControlPauseOnStopProperty)
    {
        storeIfDifferent (noteControlPauseOnStop, (bool) value);
    }
    else if (property == noteControlStartNoteProperty)
    {
        storeIfDifferent (noteControlStartNote, optionalNote ((int) value));
    }
    else if (property == noteControlStopNoteProperty)
    {
        storeIfDifferent (noteControlStopNote, optionalNote ((int) value));
    }
    else if (property == noteControlCcControlProperty)
    {
        storeIfDifferent (noteControlCcControl, optionalNote ((int) value));
    }
}

void PitchSequencerManager::reloadModuleState (const juce::ValueTree& tree)
{
    const auto entryModule = readTreeModule (tree);
    if (! entryModule)
        return;

    // Looked up, compared and loaded under the locks: the audio thread reads what a load changes.
    const EngineGuard engine (getEngineLinkLock());
    const juce::ScopedLock sl (sequencerLock);
    const juce::ScopedLock ll (moduleListLock);

    auto* entry = findEntry (entryModule->id);
    if (entry == nullptr || entry->module == nullptr)
        return;

    // This comparison stops the echo between module and tree. A state report writes the module's
    // text into its child, which leads back here, and equal text must not load the state over
    // itself.
    if (entry->module->getState() != entryModule->text)
        entry->module->loadState (entryModule->text);
}

void PitchSequencerManager::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent != modulesTree)
        return;

    const auto entryModule = readTreeModule (child);
    if (! entryModule)
        return;

    const auto [kind, text, id] = *entryModule;
    const auto position = (size_t) parent.indexOf (child);

    // Kept until the end, while the inner locks are released for the building of the module. As
    // the other methods that change the list take this lock too, the position tested below still
    // holds at the push_back.
    const EngineGuard engine (getEngineLinkLock());

    {
        const juce::ScopedLock sl (sequencerLock);
        const juce::ScopedLock ll (moduleListLock);

        if (position < modules.size())
        {
            // A matching id is the append made by createModule, whose entry already exists. A
            // different id means the tree's order no longer agrees with the list, so playback
            // pauses and no module is built.
            if (modules[position].entryId != id)
                pauseForTreeChange();
            return;
        }
    }

    // Built and loaded before it joins the list: no other code can reach it yet.
    auto module = createModuleForType (kind, id);
    if (module == nullptr)
        return;
    module->loadState (text);

    const juce::ScopedLock sl (sequencerLock);
    const juce::ScopedLock ll (moduleListLock);
    modules.push_back ({ kind, std::move (module), id });
}

void PitchSequencerManager::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    if (parent != modulesTree)
        return;

    const int id = child.getProperty (moduleIdProperty);

    const EngineGuard engine (getEngineLinkLock());
    const juce::ScopedLock sl (sequencerLock);
    const juce::ScopedLock ll (moduleListLock);

    // Index and id must both agree. A child that never got an entry, for example one with an
    // unreadable kind, would otherwise take a neighbour's module with it.
    if (index < 0 || (size_t) index >= modules.size() || modules[(size_t) index].entryId != id)
        return;

    // Moved out before the erase, which would otherwise destroy the module on the spot instead of
    // leaving it to retireModule.
    auto removed = std::move (modules[(size_t) index].module);
    modules.erase (modules.begin() + index);
    retireModule (std::move (removed));
}

void PitchSequencerManager::valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex)
{
    if (parent != modulesTree)
        return;

    const EngineGuard engine (getEngineLinkLock());
    const juce::ScopedLock sl (sequencerLock);
    const juce::ScopedLock ll (moduleListLock);

    const auto count = (int) modules.size();
    if (oldIndex < 0 || oldIndex >= count || newIndex < 0 || newIndex >= count)
        return;

    // The tree has already been reordered while the list still has its old order. With ids 5, 9
    // and a move from 0 to 1, the tree now shows 9 at position 0 where the list has 5, so playback
    // pauses.
    const int idNowThere = parent.getChild (oldIndex).getProperty (moduleIdProperty);
    if (modules[(size_t) oldIndex].entryId != idNowThere)
        pauseForTreeChange();
}

void PitchSequencerManager::pauseForTreeChange()
{
    // The callers hold both locks already; entering them again is fine because
    // juce::CriticalSection is re-entrant.
    const juce::ScopedLock sl (sequencerLock);
    const juce::ScopedLock ll (moduleListLock);
    sequencePlaying = false;
    for (auto& entry : modules)
        if (entry.module != nullptr)
            entry.module->pause();
}

void PitchSequencerManager::onModuleStateChanged (int entryId, const MidiModule* reporter, const juce::String& stateText)
{
    // The message thread joins the lock chain at its start, like every writer of the trees.
    const EngineGuard engine (getEngineLinkLock());
    const juce::ScopedLock sl (sequencerLock);
    const juce::ScopedLock ll (moduleListLock);

    const auto* entry = findEntry (entryId);
    if (entry == nullptr || entry->module.get() != reporter || reporter == nullptr)
        return;

    for (auto child : modulesTree)
    {
        if ((int) child.getProperty (moduleIdProperty) != entryId)
            continue;

        const auto* list = child.getProperty (moduleDataProperty).getArray();
        if (list == nullptr || list->size() <= 1)
            return;

        // The array is copied, changed and set back as a whole, because only setProperty notifies
        // listeners. The kind at index 0 stays as it was.
        auto copy = *list;
        copy.set (moduleDataIndex, stateText);
        child.setProperty (moduleDataProperty, copy, nullptr);
        return;
    }
}

juce::var PitchSequencerManager::moduleData (int type, const juce::String& stateText) const
{
    // The order of the two adds must match moduleTypeIndex and moduleDataIndex, by which the
    // readers pick the values out.
    juce::Array<juce::var> list;
    list.add (type);
    list.add (stateText);
    return list;
}

PitchSequencerManager::ModuleEntry* PitchSequencerManager::findEntry (int entryId) noexcept
{
    // The returned pointer refers into the vector, so it is valid only until the list changes;
    // callers keep the locks while they use it.
    for (auto& entry : modules)
        if (entry.entryId == entryId)
            return &entry;
    return nullptr;
}

void PitchSequencerManager::retireModule (std::unique_ptr<MidiModule> module)
{
    if (module == nullptr)
        return;

    // Stopped before the module waits in the holder, so its timer starts no new callbacks in the
    // meantime.
    module->stopTimer();

    bool firstWaiting = false;
    {
        const std::lock_guard<std::mutex> lock (retired->lock);
        // Only the module that finds the holder empty posts a cleanup. If three are retired before
        // the message loop runs, one call frees all three, and the next one retired after that
        // posts again.
        firstWaiting = retired->modules.empty();
        retired->modules.push_back (std::move (module));
    }

    if (firstWaiting)
    {
        // The lambda shares ownership of the holder rather than capturing this, so it can still
        // run after the sequencer has been destroyed.
        juce::MessageManager::callAsync ([holder = retired]
        {
            // Declared outside the locked scope so that the modules are destroyed after the mutex
            // is released, and a thread retiring another module does not wait for their
            // destructors.
            std::vector<std::unique_ptr<MidiModule>> leaving;
            {
                const std::lock_guard<std::mutex> lock (holder->lock);
                leaving.swap (holder->modules);
            }
        });
    }
}
