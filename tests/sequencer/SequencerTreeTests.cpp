/*
 * Checks the two-way link between PitchSequencerManager's value trees and its live fields and
 * modules. Changes to sequencerTree must reach the playback fields, and children added to, removed
 * from or moved in modulesTree must add or delete entries or pause playback. In the other
 * direction, createModule, updatePlaybackSyncing and a module's state report must write to the
 * trees. The tests change a tree and read the result on the next line, which works because juce
 * calls a ValueTree's listeners before the change returns.
 */
#include <gtest/gtest.h>

#include "TestStepMidiModule.h"
#include "sequencer/ModuleRegistry.h"
#include "sequencer/PitchSequencerManager.h"

namespace
{
constexpr int testKindNumber = 3;

std::unique_ptr<MidiModule> makeTestKind (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
{
    return std::make_unique<TestStepMidiModule> (info, std::move (callback));
}

// An empty initialiser still gives an array value. The first test needs that to tell an empty list
// from a value that is no list.
juce::var list (std::initializer_list<juce::var> values)
{
    juce::Array<juce::var> array;
    for (const auto& value : values)
        array.add (value);
    return array;
}

// Both properties are set before the child joins a tree, so a listener told of the new child can
// already read its id and data.
juce::ValueTree moduleChild (int id, int kind, const juce::String& text)
{
    juce::ValueTree child (PitchSequencerManager::moduleChildType);
    child.setProperty (PitchSequencerManager::moduleIdProperty, id, nullptr);
    child.setProperty (PitchSequencerManager::moduleDataProperty, list ({ kind, text }), nullptr);
    return child;
}

class SequencerTree : public ::testing::Test
{
protected:
    // A ValueTree tells its listeners only when the new value differs from the stored one, so
    // setting an equal value again would test nothing.
    void set (const juce::Identifier& property, const juce::var& value)
    {
        sequencer.sequencerTree.setProperty (property, value, nullptr);
    }

    // Stands before the sequencer so that it is destroyed after it. Entries of the test kind can
    // then be made for as long as the sequencer lives.
    ModuleRegistry::ScopedTestKind testKind { testKindNumber, &makeTestKind };
    PitchSequencerManager sequencer;
};
} // namespace

TEST_F (SequencerTree, PropertiesReachTheirFields)
{
    auto& info = sequencer.playbackInfo;

    // The list arrives unsorted and must be stored in ascending order. An empty list falls back to
    // the single pitch 0, while a value that is no list leaves the field as it was.
    set ("QuantizedPitches", list ({ 7, 0, 4 }));
    EXPECT_EQ (info.quantizedPitches, (std::vector<int> { 0, 4, 7 }));
    set ("QuantizedPitches", list ({}));
    EXPECT_EQ (info.quantizedPitches, (std::vector<int> { 0 }));
    set ("QuantizedPitches", "not a list");
    EXPECT_EQ (info.quantizedPitches, (std::vector<int> { 0 }));

    struct IntCase
    {
        const char* property;
        int value;
        int expected;
    };
    // Rows whose expected value differs from the set one show the fallbacks: ScaleOption 9 and 0
    // both become 8, SequenceLengthType 4 becomes 2 and PlaybackSyncing 3 becomes 1. The rows run
    // in order on one sequencer, so each starts from what the last one left.
    const IntCase ints[] { { "Octave", 2, 2 }, { "RootNote", 5, 5 }, { "ScaleOption", 9, 8 }, { "ScaleOption", 0, 8 },
                           { "ScaleOption", 3, 3 }, { "SequenceLength", 16, 16 }, { "SequenceLengthType", 4, 2 },
                           { "SequenceLengthType", 3, 3 }, { "PlaybackSyncing", 3, 1 }, { "PlaybackSyncing", 2, 2 } };
    for (const auto& c : ints)
    {
        SCOPED_TRACE (juce::String (c.property) + " " + juce::String (c.value));
        set (c.property, c.value);
        // A property not named in this chain is read from playbackSyncing, so a new row for
        // another property needs its own branch here.
        const int stored = juce::String (c.property) == "Octave"               ? info.octave.load()
                           : juce::String (c.property) == "RootNote"           ? info.rootNote.load()
                           : juce::String (c.property) == "ScaleOption"        ? info.scaleOption
                           : juce::String (c.property) == "SequenceLength"     ? info.sequenceLength
                           : juce::String (c.property) == "SequenceLengthType" ? info.sequenceLengthType
                                                                               : sequencer.playbackSyncing.load();
        EXPECT_EQ (stored, c.expected);
    }
    EXPECT_TRUE (info.scaleHasBeenSet);

    // The zero fill makes untouched entries visible. The 5 ends the reading: 1 and 2 land before
    // it, and the valid 1s after it do not. The second list has six values for seven entries and
    // changes nothing.
    sequencer.looperReverse.fill (0);
    set ("LooperReverse", list ({ 1, 2, 5, 1, 1, 1, 1 }));
    EXPECT_EQ (sequencer.looperReverse, (std::array<int, 7> { 1, 2, 0, 0, 0, 0, 0 }));
    set ("LooperReverse", list ({ 2, 2, 2, 2, 2, 2 }));
    EXPECT_EQ (sequencer.looperReverse, (std::array<int, 7> { 1, 2, 0, 0, 0, 0, 0 }));

    set ("PlaybackNoteControlStartNote", -1);
    EXPECT_FALSE (sequencer.noteControlStartNote.has_value());
    // A real note is stored between the two negative values so that -5 has something to clear.
    set ("PlaybackNoteControlStartNote", 60);
    EXPECT_EQ (sequencer.noteControlStartNote, std::optional<int> (60));
    set ("PlaybackNoteControlStartNote", -5);
    EXPECT_FALSE (sequencer.noteControlStartNote.has_value());
    set ("PlaybackNoteControlLatching", false);
    EXPECT_FALSE (sequencer.noteControlLatching);
    set ("PlaybackNoteControlActive", true);
    EXPECT_TRUE (sequencer.noteControlActive);

    // The opposite direction: the call must change both the field, which the loop left at 2, and
    // the tree's property.
    sequencer.updatePlaybackSyncing (0, false);
    EXPECT_EQ (sequencer.playbackSyncing.load(), 0);
    EXPECT_EQ ((int) sequencer.sequencerTree.getProperty ("PlaybackSyncing"), 0);
}

TEST_F (SequencerTree, SlideTimeKeepsAValueWithinOneStepOfTheLast)
{
    struct Case
    {
        double stored;
        double set;
        double expected;
    };
    // The first row is one representable double above the stored value and is ignored, while two
    // steps above is taken. 1.0e-310 is below the smallest normal double, about 2.2e-308, and
    // counts as no change from 0.
    const Case cases[] { { 1.0, std::nextafter (1.0, 2.0), 1.0 },
                         { 1.0, std::nextafter (std::nextafter (1.0, 2.0), 2.0), std::nextafter (std::nextafter (1.0, 2.0), 2.0) },
                         { 0.0, 1.0e-310, 0.0 },
                         { 0.5, 0.75, 0.75 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.set);
        // Removing the property first means the next set is seen as a change whatever an earlier
        // row left. The field is written after the removal, because the removal is itself a change
        // that listeners hear of.
        sequencer.sequencerTree.removeProperty ("SlideTime", nullptr);
        sequencer.slideTime = c.stored;
        set ("SlideTime", c.set);
        // An exact comparison is needed, since EXPECT_DOUBLE_EQ accepts values four steps apart
        // and could not tell the first two rows apart.
        EXPECT_EQ (sequencer.slideTime, c.expected);
    }
}

TEST_F (SequencerTree, ChildrenAddRemoveAndPause)
{
    // This module serves only to produce state text and never joins the list. The text is brought
    // up to date by updateXmlState before getState is read.
    TestStepMidiModule source (sequencer.playbackInfo, nullptr);
    source.length = 3;
    source.velocity = 0.4;
    source.updateXmlState();

    sequencer.modulesTree.appendChild (moduleChild (41, testKindNumber, source.getState()), nullptr);
    ASSERT_EQ (sequencer.modules.size(), 1u);
    EXPECT_EQ (sequencer.modules[0].entryId, 41);
    EXPECT_EQ (sequencer.modules[0].type, testKindNumber);
    auto* added = dynamic_cast<TestStepMidiModule*> (sequencer.modules[0].module.get());
    ASSERT_NE (added, nullptr);
    EXPECT_EQ (added->length, 3);
    // Compared exactly: 0.4 must come back from the text as the very same double.
    EXPECT_EQ (added->velocity, 0.4);
    EXPECT_EQ (added->runState.load(), MidiModule::idle);

    // Kinds outside 0..13 or a short list add nothing; kind 0 has no class.
    sequencer.modulesTree.appendChild (moduleChild (42, 14, source.getState()), nullptr);
    sequencer.modulesTree.appendChild (moduleChild (43, 0, source.getState()), nullptr);
    EXPECT_EQ (sequencer.modules.size(), 1u);

    // A child at an occupied position with another id pauses and leaves the list.
    sequencer.playSequence (false);
    // Playback is started first so that the pause can be seen. Entry 41 stays in the list, which
    // keeps the added pointer valid for the next checks.
    sequencer.modulesTree.addChild (moduleChild (44, testKindNumber, {}), 0, nullptr);
    EXPECT_FALSE (sequencer.sequencePlaying.load());
    EXPECT_EQ (added->runState.load(), MidiModule::pausing);
    EXPECT_EQ (sequencer.modules.size(), 1u);

    // The entry's child, now at a position that is not its entry's, removes nothing.
    const auto child = sequencer.modulesTree.getChildWithProperty (PitchSequencerManager::moduleIdProperty, 41);
    // The refused children stayed in the tree, which now reads 44, 41, 42, 43, while the list
    // holds only entry 41 at position 0. Child 41 is removed from position 1, where there is no
    // entry.
    sequencer.modulesTree.removeChild (child, nullptr);
    EXPECT_EQ (sequencer.modules.size(), 1u);

    // At its entry's position, removing a child deletes the entry; moving a child so the order no
    // longer matches the entries pauses and reorders nothing.
    PitchSequencerManager two;
    for (const int id : { 1, 2, 3 })
        two.modulesTree.appendChild (moduleChild (id, testKindNumber, source.getState()), nullptr);
    ASSERT_EQ (two.modules.size(), 3u);
    // Ids 1, 2, 3 become 1, 3 in both the tree and the list, since their positions still match.
    two.modulesTree.removeChild (1, nullptr);
    ASSERT_EQ (two.modules.size(), 2u);
    EXPECT_EQ (two.modules[1].entryId, 3);

    two.playSequence (false);
    // The tree becomes 3, 1 while the entries stay 1, 3.
    two.modulesTree.moveChild (0, 1, nullptr);
    EXPECT_FALSE (two.sequencePlaying.load());
    EXPECT_EQ (two.modules[0].entryId, 1);
    EXPECT_EQ (two.modules[1].entryId, 3);
}

TEST_F (SequencerTree, ModuleDataReloadsAndReportsLandInTheChild)
{
    ASSERT_TRUE (sequencer.createModule (testKindNumber));
    // The reference is kept through the reload below, so the new text has to be loaded into this
    // same object and not into a replacement.
    auto& module = *sequencer.modules.front().module;
    auto child = sequencer.modulesTree.getChild (0);

    // A new text reloads the module.
    TestStepMidiModule other (sequencer.playbackInfo, nullptr);
    other.velocity = 0.125;
    other.updateXmlState();
    child.setProperty ("ModuleData", list ({ testKindNumber, other.getState() }), nullptr);
    EXPECT_EQ (module.velocity, 0.125);

    // A list naming a kind outside 0..13 reloads nothing.
    other.velocity = 0.75;
    other.updateXmlState();
    // Only the reload is refused: the child keeps the list with 99 in it, which is why the report
    // further down still finds 99 as the kind.
    child.setProperty ("ModuleData", list ({ 99, other.getState() }), nullptr);
    EXPECT_EQ (module.velocity, 0.125);

    // A report keeps the kind and carries the text.
    module.velocity = 0.5;
    module.declareStateChanged ("test");
    const auto data = child.getProperty ("ModuleData");
    EXPECT_EQ ((int) data[0], 99);
    EXPECT_EQ (data[1].toString(), module.getState());
    // Writing the report into the child must not bring an older value back into the module.
    EXPECT_EQ (module.velocity, 0.5);
}
