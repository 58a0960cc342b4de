/*
 * Exercises the calls through which a peer or the plugin changes the sequencer: creating, updating
 * and replacing its module, queueing MIDI, setting the allowed pitch classes and reporting state.
 * A manager holds at most one entry in these tests, and each change has to show both in the live
 * module and in the manager's value tree. The fixture registers an extra module kind while the
 * manager lives, so replacement can be tested between kinds with different permitted modes and
 * styles. The last test shows that an update waits for the lock shared with the engine.
 */
#include <gtest/gtest.h>

#include "TestStepMidiModule.h"
#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/ModuleRegistry.h"
#include "sequencer/PitchSequencerManager.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/RecordFields.h"

namespace
{
constexpr int testKindNumber = 5;

// The registry stores the address of this function, so its parameters and return type must match
// the registry's factory type.
std::unique_ptr<MidiModule> makeTestKind (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
{
    return std::make_unique<TestStepMidiModule> (info, std::move (callback));
}

// Packs the pitches as consecutive 4-byte ints from offset 0, so { 12, -12, 7 } go to 0, 4 and 8.
// The block always has the full record size; pitches not given stay as makeRecord left them. The
// list must fit into that record.
juce::MemoryBlock shifterBlock (std::initializer_list<int> pitches)
{
    auto block = RecordFields::makeRecord (PitchShifterMidiModule::recordSize);
    size_t offset = 0;
    for (const int pitch : pitches)
    {
        RecordFields::writeInt (block, offset, pitch);
        offset += 4;
    }
    return block;
}

class SequencerHooks : public ::testing::Test
{
protected:
    // Needs an entry to exist, as front() on an empty list is undefined. The reference ends with
    // the module, so call this again after a replacement.
    MidiModule& first() { return *sequencer.modules.front().module; }

    // The property is an array with the kind number at index 0 and the module's state text at
    // index 1.
    juce::var childData (int index = 0) { return sequencer.modulesTree.getChild (index).getProperty ("ModuleData"); }

    // Declared before the manager so that the kind is registered before the manager is built and
    // withdrawn after it is destroyed.
    ModuleRegistry::ScopedTestKind testKind { testKindNumber, &makeTestKind };
    PitchSequencerManager sequencer;
};
} // namespace

TEST_F (SequencerHooks, RegistryBuildsRegisteredKindsOnly)
{
    EXPECT_NE (dynamic_cast<PitchShifterMidiModule*> (sequencer.createModuleForType (1, 7).get()), nullptr);
    EXPECT_NE (dynamic_cast<MidiControllerMidiModule*> (sequencer.createModuleForType (2, 7).get()), nullptr);
    EXPECT_NE (dynamic_cast<TestStepMidiModule*> (sequencer.createModuleForType (testKindNumber, 7).get()), nullptr);

    // Numbers on either side of the registered range, including the smallest int, have to give no
    // module, so the range check must come before any lookup.
    for (const int kind : { 0, 14, -1, 1000, std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE (kind);
        EXPECT_EQ (sequencer.createModuleForType (kind, 7), nullptr);
    }
}

// Uses no fixture, so the fixture's own registration is not in place here.
TEST (SequencerHooksRegistry, TestKindRestoresWhatWasThere)
{
    for (const int kind : { 3, 8, 13 })
    {
        SCOPED_TRACE (kind);
        const auto before = ModuleRegistry::factoryFor (kind);
        {
            // The inner scope ends the registration. Whatever factory the kind had before,
            // including none, must then be back.
            ModuleRegistry::ScopedTestKind scoped (kind, &makeTestKind);
            EXPECT_EQ (ModuleRegistry::factoryFor (kind), &makeTestKind);
        }
        EXPECT_EQ (ModuleRegistry::factoryFor (kind), before);
    }

    // 0 and 14 lie outside the range of kinds, while 1 and 2 are built-in kinds that a test may
    // not displace.
    for (const int kind : { 0, 1, 2, 14 })
        EXPECT_THROW (ModuleRegistry::ScopedTestKind (kind, &makeTestKind), std::invalid_argument) << kind;
}

TEST_F (SequencerHooks, CreateAddsOneEntryAndItsChild)
{
    ModulatorProgression ignored;
    ignored.style = ModulatorProgression::REGULAR; // a pitch shifter permits only NONE
    sequencer.applyModuleUpdate (1, shifterBlock ({ 12, -12, 7, 0, 5 }), ignored);

    ASSERT_EQ (sequencer.modules.size(), 1u);
    const auto& entry = sequencer.modules.front();
    EXPECT_EQ (entry.type, 1);
    EXPECT_GE (entry.entryId, 0);
    EXPECT_LT (entry.entryId, 10000000);
    // The refused REGULAR style does not stop the creation: the module is added with the one style
    // it permits and still takes the pitches.
    EXPECT_EQ (first().getProgressionStyle(), MidiModule::NONE);
    EXPECT_EQ (first().runState.load(), MidiModule::idle);
    EXPECT_EQ (sequencer.getPitch (0), 12);
    EXPECT_EQ (sequencer.getPitch (4), 5);

    ASSERT_EQ (sequencer.modulesTree.getNumChildren(), 1);
    const auto child = sequencer.modulesTree.getChild (0);
    EXPECT_EQ ((int) child.getProperty ("ModuleId"), entry.entryId);
    ASSERT_NE (childData().getArray(), nullptr);
    EXPECT_EQ ((int) childData()[0], 1);
    EXPECT_TRUE (childData()[1].toString().startsWith ("<?xml") || childData()[1].toString().contains ("MODULE"));

    // The module reports its progression change later, on the message thread.
    EXPECT_TRUE (first().isTimerRunning());
    EXPECT_EQ (first().pendingChangeName, "sequencer progression");

    // The same kind again only changes settings.
    const auto id = entry.entryId;
    auto* module = &first();
    sequencer.applyModuleUpdate (1, shifterBlock ({ 3 }), {});
    // The same address and entry id prove that the module was updated in place and not rebuilt.
    EXPECT_EQ (&first(), module);
    EXPECT_EQ (sequencer.modules.front().entryId, id);
    EXPECT_EQ (sequencer.getPitch (0), 3);
}

TEST_F (SequencerHooks, CreateSetsUpRunStateAndGenerateSettingsByStyle)
{
    struct Case
    {
        int kind;
        bool playing;
        int gateType;
        bool keepOriginal;
    };
    const Case cases[] { { 2, false, 4, false }, { 2, true, 4, false }, { testKindNumber, true, 1, true },
                         { 1, true, 3, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        PitchSequencerManager fresh;
        // The playing flag must be set before the module is created, because the new module takes
        // its run state from it.
        fresh.sequencePlaying = c.playing;
        ASSERT_TRUE (fresh.createModule (c.kind));
        auto& module = *fresh.modules.front().module;

        if (c.kind == 1)
        {
            // A kind that never steps keeps its own generate settings.
            EXPECT_EQ (module.gateLengthType, 1);
            continue;
        }

        EXPECT_EQ (module.runState.load(), c.playing ? MidiModule::running : MidiModule::idle);
        // Kind 2, which is driven by MIDI, gets gate type 4 and drops the original notes. The
        // timed test kind gets type 1 and keeps them.
        EXPECT_EQ (module.gateLengthType, c.gateType);
        EXPECT_EQ (module.keepOriginalNotes, c.keepOriginal);
        EXPECT_FALSE (module.resetOnMidi);
        EXPECT_EQ (module.velocity, 0.8);
        EXPECT_EQ (module.moduleType.load(), MidiModule::GENERATE);
        EXPECT_FALSE (fresh.createModule (c.kind)) << "a second entry is never created";
    }
}

TEST_F (SequencerHooks, ReplaceKeepsEntryAndCarriesSettingsOver)
{
    sequencer.applyModuleUpdate (testKindNumber, {}, {});
    const auto id = sequencer.modules.front().entryId;
    {
        auto& old = first();
        // The settings are edited under the module's own lock. The scope ends the lock, and the
        // use of this reference, before the module is replaced below.
        const juce::ScopedLock sl (old.moduleLock);
        old.moduleType = MidiModule::MODIFY;
        old.velocity = 0.3;
        old.gateLengthType = 2;
        old.modifyMode = MidiModule::SEMITONES;
        old.addingPolyphonic = false;
        old.addingProbability = 0.25;
        old.progression.channels[2] = 5;
    }
    // Playing starts before the replacement so that the new module has to come up running.
    sequencer.playSequence (false);

    // Kind 2 accepts GENERATE only and permits only the MIDI style: the old progression (timed)
    // is refused and the mode falls back.
    sequencer.applyModuleUpdate (2, {}, {});
    ASSERT_EQ (sequencer.modules.size(), 1u);
    EXPECT_EQ (sequencer.modules.front().entryId, id);
    EXPECT_EQ (sequencer.modules.front().type, 2);
    auto* controller = dynamic_cast<MidiControllerMidiModule*> (&first());
    ASSERT_NE (controller, nullptr);
    EXPECT_EQ (controller->runState.load(), MidiModule::running);
    EXPECT_EQ (controller->moduleType.load(), MidiModule::GENERATE);
    // 0.3 is the old module's value; a newly created module would have 0.8. Gate type 2 is carried
    // over unchanged too, as only type 1 is converted for the MIDI style.
    EXPECT_EQ (controller->velocity, 0.3);
    EXPECT_EQ (controller->gateLengthType, 2);
    EXPECT_EQ (controller->modifyMode, MidiModule::SEMITONES);
    // This flag is true although the old module had it false, while the probability set next to it
    // is carried over.
    EXPECT_TRUE (controller->addingPolyphonic);
    EXPECT_EQ (controller->addingProbability, 0.25);
    EXPECT_EQ (controller->getProgressionStyle(), MidiModule::MIDI);
    EXPECT_EQ ((int) childData()[0], 2);
    // The tree must describe the new module at once, without waiting for a later report.
    EXPECT_EQ (childData()[1].toString(), controller->getState());

    // Back to a kind that accepts every mode and the timed style: MIDI progression permitted,
    // the gate rule turns type 1 into 4.
    {
        const juce::ScopedLock sl (controller->moduleLock);
        controller->moduleType = MidiModule::GENERATE;
        controller->gateLengthType = 1;
    }
    // This destroys the module behind the controller pointer, so the checks after it go through
    // first() again.
    sequencer.replaceModule (testKindNumber);
    EXPECT_EQ (first().getProgressionStyle(), MidiModule::MIDI);
    EXPECT_EQ (first().gateLengthType, 4);
    EXPECT_EQ (sequencer.modules.front().entryId, id);
}

TEST_F (SequencerHooks, KindZeroKeepsTheModuleAndOutOfRangeKindsChangeNothing)
{
    // Without a module, kind 0 creates nothing and the block is dropped.
    sequencer.applyModuleUpdate (0, shifterBlock ({ 4 }), {});
    EXPECT_TRUE (sequencer.modules.empty());
    EXPECT_EQ (sequencer.modulesTree.getNumChildren(), 0);

    sequencer.applyModuleUpdate (1, shifterBlock ({ 4 }), {});
    auto* module = &first();

    for (const int kind : { 14, -1 })
    {
        // An unknown kind rejects the whole update: the pitch stays 4 although the block carries
        // 9.
        sequencer.applyModuleUpdate (kind, shifterBlock ({ 9 }), {});
        EXPECT_EQ (sequencer.modules.front().type, 1);
        EXPECT_EQ (sequencer.getPitch (0), 4);
    }

    // Kind 0 on a module: the entry carries 0, the module stays and still takes the block.
    sequencer.applyModuleUpdate (0, shifterBlock ({ 6 }), {});
    EXPECT_EQ (sequencer.modules.front().type, 0);
    EXPECT_EQ (&first(), module);
    EXPECT_EQ (sequencer.getPitch (0), 6);

    // The report follows the entry, so it gives kind 0 together with the settings of the module
    // that stayed.
    const auto report = sequencer.getFirstModuleReport();
    EXPECT_EQ (report.type, 0);
    EXPECT_EQ (report.settings, shifterBlock ({ 6 }));
}

TEST_F (SequencerHooks, LateReportOfAReplacedModuleChangesNothing)
{
    sequencer.applyModuleUpdate (testKindNumber, {}, {});
    // A copy of the callback outlives its module, which stands in for a report already on its way
    // when the replacement happens.
    auto lateReport = first().stateChanged;
    const auto staleText = first().getState();

    sequencer.applyModuleUpdate (1, shifterBlock ({ 7 }), {});
    const auto dataBefore = childData();

    // The callback must recognise that its module is no longer the current one; otherwise the old
    // kind's text would overwrite the tree data of the pitch shifter.
    lateReport (staleText, "late");
    EXPECT_EQ (childData(), dataBefore);
    EXPECT_EQ (sequencer.getPitch (0), 7);

    // The current module's own report does land.
    first().velocity = 0.5;
    first().declareStateChanged ("now");
    EXPECT_EQ (childData()[1].toString(), first().getState());
    EXPECT_NE (childData(), dataBefore);
}

TEST_F (SequencerHooks, StateReportOfTheFirstEntry)
{
    const auto empty = sequencer.getFirstModuleReport();
    EXPECT_EQ (empty.type, 0);
    EXPECT_EQ (empty.settings.getSize(), 0u);

    sequencer.applyModuleUpdate (2, {}, {});
    const auto report = sequencer.getFirstModuleReport();
    EXPECT_EQ (report.type, 2);
    ASSERT_EQ (report.settings.getSize(), 32u);
    // The settings of kind 2 are 32 bytes, so offset 28 is the last int. An empty block was
    // applied, so the value is the module's own default.
    EXPECT_EQ (RecordFields::readInt (report.settings, 28), 36);
}

TEST_F (SequencerHooks, LinkMidiQueuesAtTwiceThePositionAfterEqualTimes)
{
    juce::MidiBuffer first;
    // Position 10 is stored as time 20.0. This event goes in first to show that later ones at the
    // same time are placed behind it.
    first.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    sequencer.queueLinkMidi (first);

    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 0);
    events.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 10);
    events.addEvent (juce::MidiMessage::noteOff (1, 62), 10);
    const juce::uint8 sysex[] { 0xF0, 0x01, 0x02, 0x03, 0xF7 };
    // The five-byte system exclusive message is left out of the queue, so four events remain: one
    // from the first buffer and three from the second.
    events.addEvent (sysex, (int) sizeof (sysex), 5);
    sequencer.queueLinkMidi (events);

    ASSERT_EQ (sequencer.pendingMidi.size(), 4u);
    // Note 61 arrived later but has the earlier time, so it is sorted to the front. At 20.0 the
    // order of arrival holds, which keeps the note-on of 62 ahead of its note-off.
    const std::pair<double, int> expected[] { { 0.0, 61 }, { 20.0, 60 }, { 20.0, 62 }, { 20.0, 62 } };
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (sequencer.pendingMidi[i].getTimeStamp(), expected[i].first);
        EXPECT_EQ (sequencer.pendingMidi[i].getNoteNumber(), expected[i].second);
    }
    EXPECT_TRUE (sequencer.pendingMidi[3].isNoteOff());

    // Bounded, with its room made up front.
    const auto capacity = sequencer.pendingMidi.capacity();
    EXPECT_GE (capacity, (size_t) PitchSequencerManager::maxPendingMidi);
    const juce::uint8 note[] { 0x90, 60, 1 };
    // Four events are already queued, so the last 14 of these find it full and are dropped. The
    // unchanged capacity shows that the storage was never reallocated.
    for (int i = 0; i < PitchSequencerManager::maxPendingMidi + 10; ++i)
        sequencer.queueLinkMidiEvent (note, 3, (double) i);
    EXPECT_EQ (sequencer.pendingMidi.size(), (size_t) PitchSequencerManager::maxPendingMidi);
    EXPECT_EQ (sequencer.pendingMidi.capacity(), capacity);

    // The queue is full at this point and would refuse the next event.
    sequencer.pendingMidi.clear();
    // A time that is not a number compares false with every other time and would break the sorted
    // order, so it is stored as 0.
    sequencer.queueLinkMidiEvent (note, 3, std::numeric_limits<double>::quiet_NaN());
    ASSERT_EQ (sequencer.pendingMidi.size(), 1u);
    EXPECT_EQ (sequencer.pendingMidi[0].getTimeStamp(), 0.0);
}

TEST_F (SequencerHooks, AllowedPitchClassesFromThePeer)
{
    struct Case
    {
        std::vector<int> received;
        std::vector<int> stored;
    };
    // Values outside 0 to 11 are dropped and the rest sorted with duplicates kept, so { 7, 14, 2,
    // -1, 7 } becomes { 2, 7, 7 }. If nothing is left, the list becomes { 0 } and is never empty.
    const Case cases[] { { { 7, 14, 2, -1, 7 }, { 2, 7, 7 } }, { {}, { 0 } }, { { 12, 13 }, { 0 } },
                         { { 11, 0, 4 }, { 0, 4, 11 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (c.received));
        juce::Array<int> received;
        for (const int value : c.received)
            received.add (value);
        sequencer.setAllowedPitchClasses (received);

        EXPECT_EQ (sequencer.playbackInfo.quantizedPitches, c.stored);
        EXPECT_EQ (sequencer.playbackInfo.scaleOption, 1);
        EXPECT_TRUE (sequencer.playbackInfo.scaleHasBeenSet);
        // The same list has to reach both the playback info and the value tree.
        EXPECT_EQ ((int) sequencer.sequencerTree.getProperty ("ScaleOption"), 1);
        const auto* list = sequencer.sequencerTree.getProperty ("QuantizedPitches").getArray();
        ASSERT_NE (list, nullptr);
        ASSERT_EQ ((size_t) list->size(), c.stored.size());
        for (size_t i = 0; i < c.stored.size(); ++i)
            EXPECT_EQ ((int) (*list)[(int) i], c.stored[i]);
    }

    // A long list of duplicates snaps as its distinct classes do.
    sequencer.applyModuleUpdate (1, shifterBlock ({ 1, 3, 5, 6, 8, 10, 11 }), {});
    sequencer.setAllowedPitchClasses ({ 0, 4, 7 });
    std::vector<int> expected;
    for (int voice = 0; voice < 7; ++voice)
        expected.push_back (sequencer.getPitch (voice));

    juce::Array<int> duplicates;
    // Repeats 0, 4, 7 in turn. The list is stored at its full length, and the snapped pitches must
    // still equal those from the three distinct classes.
    for (int i = 0; i < 200000; ++i)
        duplicates.add (i % 3 == 0 ? 0 : (i % 3 == 1 ? 4 : 7));
    sequencer.setAllowedPitchClasses (duplicates);
    EXPECT_EQ (sequencer.playbackInfo.quantizedPitches.size(), 200000u);
    for (int voice = 0; voice < 7; ++voice)
        EXPECT_EQ (sequencer.getPitch (voice), expected[(size_t) voice]) << voice;
}

TEST_F (SequencerHooks, HooksWaitForTheEngineLockTheyAreGiven)
{
    std::recursive_mutex engineLock;
    sequencer.useEngineLinkLock (engineLock);
    EXPECT_EQ (&sequencer.getEngineLinkLock(), &engineLock);

    std::atomic<bool> done { false };
    // Declared outside the locked scope because the join has to come after the lock is released.
    // Joining inside would wait for a thread that is itself waiting for the lock.
    std::thread link;
    {
        const std::lock_guard<std::recursive_mutex> block (engineLock);
        link = std::thread ([this, &done]
        {
            sequencer.applyModuleUpdate (1, shifterBlock ({ 2 }), {});
            done = true;
        });
        // Gives the other thread time to reach the lock. If it starts late the checks still pass,
        // since the update cannot have finished either way.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        // These checks do not end the test when they fail, so the join is still reached. Leaving
        // with the thread unjoined would terminate the program.
        EXPECT_FALSE (done.load());
        EXPECT_TRUE (sequencer.modules.empty());
    }
    link.join();
    EXPECT_TRUE (done.load());
    EXPECT_EQ (sequencer.getPitch (0), 2);
}
