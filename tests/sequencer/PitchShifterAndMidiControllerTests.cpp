/*
 * Exercises two modules that hold one pitch per voice, the first set by records and parameter
 * changes, the second by incoming note-ons measured against a reference note. Each test builds its
 * modules on a fresh PlaybackInfo, feeds them records, parameter changes or MIDI messages, and
 * reads the result back through getPitchInternal. Later expectations rest on values left by
 * earlier calls, so the order within a test matters. The traits at the end hand both kinds to the
 * shared typed conformance suite.
 */
#include <gtest/gtest.h>

#include "conformance/ModuleConformance.h"
#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/RecordFields.h"

namespace
{
// Pairs are byte offset and integer value, so voice n of a pitch table is written at offset 4 * n.
juce::MemoryBlock record (size_t size, std::initializer_list<std::pair<size_t, int>> fields)
{
    auto block = RecordFields::makeRecord (size);
    for (const auto& [offset, value] : fields)
        RecordFields::writeInt (block, offset, value);
    return block;
}

std::vector<double> rawPitches (MidiModule& module)
{
    std::vector<double> pitches;
    for (int voice = 0; voice < MidiModule::numVoices; ++voice)
        pitches.push_back (module.getPitchInternal (voice));
    return pitches;
}
} // namespace

TEST (PitchShifterKind, SettingsBlockAndVoices)
{
    PlaybackInfo info;
    PitchShifterMidiModule module (info, nullptr);
    EXPECT_EQ (module.serializeData(), RecordFields::makeRecord (28));
    EXPECT_EQ (module.getProgressionStyle(), MidiModule::NONE);
    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::NONE));
    EXPECT_FALSE (module.isProgressionStylePermitted (MidiModule::REGULAR));
    EXPECT_EQ (module.getAcceptedModuleTypes(), juce::Array<MidiModule::MidiModuleType> { MidiModule::GENERATE });

    // Offset 24 is 24 / 4 = voice 6, the last one. Its -300 comes back unchanged, so a record's
    // pitches are not held to the range that parameter changes have.
    module.deserializeAndUpdateSettings (record (28, { { 0, 5 }, { 24, -300 } }));
    EXPECT_EQ (rawPitches (module), (std::vector<double> { 5, 0, 0, 0, 0, 0, -300 }));
    // One byte too few or too many rejects the whole record: voice 0 stays at 5 instead of taking
    // the 9.
    for (const size_t size : { (size_t) 27, (size_t) 29 })
    {
        module.deserializeAndUpdateSettings (record (size, { { 0, 9 } }));
        EXPECT_EQ (module.getPitchInternal (0), 5.0) << size;
    }
    EXPECT_EQ (module.getPitchInternal (7), 0.0);
    EXPECT_EQ (module.getPitchInternal (-1), 0.0);
}

TEST (PitchShifterKind, ParameterDestinations)
{
    PlaybackInfo info;
    PitchShifterMidiModule module (info, nullptr);
    const auto destinations = module.getParameterDestinations (true);
    ASSERT_EQ (destinations.size(), 7);
    EXPECT_EQ (destinations[2], (std::pair<int, juce::String> { 2, "Pitch 3" }));

    struct Case
    {
        float value;
        int product;
        int expected;
    };
    // 0, 0.5 and 1 give the bottom, middle and top of a range that is -12 to 12 with product 1 and
    // -24 to 24 with product 0. Values outside 0 to 1 are held to the ends, so 7.0 acts as 1.0.
    const Case cases[] { { 0.5f, 1, 0 }, { 1.0f, 1, 12 }, { 1.0f, 0, 24 }, { 0.0f, 1, -12 }, { 0.0f, 0, -24 },
                         { 7.0f, 1, 12 }, { -3.0f, 0, -24 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.value) + " product " + juce::String (c.product));
        module.applyParameterChange (2, c.value, c.product);
        EXPECT_EQ (module.getPitchInternal (2), (double) c.expected);
    }

    // NaN and the index one past the seven destinations change nothing, so voice 2 keeps the -24
    // left by the last row of the table.
    module.applyParameterChange (2, std::numeric_limits<float>::quiet_NaN(), 1);
    module.applyParameterChange (7, 1.0f, 1);
    EXPECT_EQ (module.getPitchInternal (2), -24.0);
}

TEST (MidiControllerKind, NoteOnsSetThePitchesOfListeningVoices)
{
    PlaybackInfo info;
    MidiControllerMidiModule module (info, nullptr);
    // The seven pitches fill 7 * 4 = 28 bytes, which puts the reference note at offset 28, with 36
    // as its default.
    EXPECT_EQ (module.serializeData(), record (32, { { 28, 36 } }));
    EXPECT_EQ (module.getProgressionStyle(), MidiModule::MIDI);

    // A pitch is the note minus the reference: 48 - 36 = 12. By default all seven voices take it,
    // even from channel 9.
    module.applyMidiMessage (juce::MidiMessage::noteOn (9, 48, (juce::uint8) 100));
    EXPECT_EQ (rawPitches (module), std::vector<double> (7, 12.0));

    // Voice 2 now hears channel 5 alone. The note on channel 4 gives the others 24 - 36 = -12
    // while voice 2 keeps 12, until channel 5 brings 40 - 36 = 4.
    module.progression.channels[2] = 5;
    module.applyMidiMessage (juce::MidiMessage::noteOn (4, 24, (juce::uint8) 100));
    EXPECT_EQ (module.getPitchInternal (2), 12.0);
    EXPECT_EQ (module.getPitchInternal (0), -12.0);
    module.applyMidiMessage (juce::MidiMessage::noteOn (5, 40, (juce::uint8) 100));
    EXPECT_EQ (module.getPitchInternal (2), 4.0);

    // Velocity 0 and note-offs leave the pitches.
    module.applyMidiMessage (juce::MidiMessage::noteOn (5, 70, (juce::uint8) 0));
    module.applyMidiMessage (juce::MidiMessage::noteOff (5, 70));
    EXPECT_EQ (module.getPitchInternal (2), 4.0);
    EXPECT_EQ (module.getPitchInternal (7), 0.0);
    EXPECT_EQ (module.getPitchInternal (-1), 0.0);
}

TEST (MidiControllerKind, SettingsTakeOnlyTheReferenceAndStateOnlyThePitches)
{
    PlaybackInfo info;
    MidiControllerMidiModule module (info, nullptr);

    module.deserializeAndUpdateSettings (record (32, { { 0, 7 }, { 28, 60 } }));
    EXPECT_EQ (module.referenceNote.load(), 60);
    EXPECT_EQ (module.getPitchInternal (0), 0.0);

    // The values just outside the MIDI note range of 0 to 127 are refused, not clamped, so 60
    // stays.
    for (const int reference : { 128, -1 })
    {
        module.deserializeAndUpdateSettings (record (32, { { 28, reference } }));
        EXPECT_EQ (module.referenceNote.load(), 60) << reference;
    }
    module.deserializeAndUpdateSettings (record (28, { { 0, 3 } }));
    EXPECT_EQ (module.referenceNote.load(), 60);

    // State is the mirror of settings: the pitch at offset 0 applies and the reference at offset
    // 28 is passed over.
    module.deserializeAndUpdateState (record (32, { { 0, 7 }, { 28, 10 } }));
    EXPECT_EQ (module.getPitchInternal (0), 7.0);
    EXPECT_EQ (module.referenceNote.load(), 60);
    module.deserializeAndUpdateState (record (28, { { 0, 9 } }));
    EXPECT_EQ (module.getPitchInternal (0), 7.0);

    // A reloaded report keeps both the pitches and the reference.
    juce::String reported;
    MidiControllerMidiModule source (info, [&reported] (juce::String text, juce::String) { reported = text; });
    // The reference has to be set before the note, because the pitch is worked out when the
    // note-on arrives: 55 - 50 = 5. The report is made last so that it carries both.
    source.deserializeAndUpdateSettings (record (32, { { 28, 50 } }));
    source.applyMidiMessage (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 1));
    source.declareStateChanged ("test");
    MidiControllerMidiModule loaded (info, nullptr);
    loaded.loadState (reported);
    EXPECT_EQ (loaded.referenceNote.load(), 50);
    EXPECT_EQ (rawPitches (loaded), std::vector<double> (7, 5.0));
}

// Both specialisations have to stand before the suite is instantiated below, since that is where
// the typed tests use them.
template <>
struct ModuleConformanceTraits<PitchShifterMidiModule>
{
    static constexpr ModulatorProgressionStyle defaultStyle = ModulatorProgression::NONE;
    static constexpr size_t rawRecordSize = 28;
    static constexpr int kindNumber = 1;
    static std::unique_ptr<MidiModule> make (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
    {
        return std::make_unique<PitchShifterMidiModule> (info, std::move (callback));
    }
};

template <>
struct ModuleConformanceTraits<MidiControllerMidiModule>
{
    static constexpr ModulatorProgressionStyle defaultStyle = ModulatorProgression::MIDI;
    static constexpr size_t rawRecordSize = 32;
    static constexpr int kindNumber = 2;
    static std::unique_ptr<MidiModule> make (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
    {
        return std::make_unique<MidiControllerMidiModule> (info, std::move (callback));
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P (PitchShifter, ModuleConformance, ::testing::Types<PitchShifterMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (MidiController, ModuleConformance, ::testing::Types<MidiControllerMidiModule>);
