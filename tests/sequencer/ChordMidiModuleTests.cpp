/*
 * Runs short MIDI buffers through a chord module and compares the rows that come out: the played
 * note, then the harmonies found by counting scale degrees from it. The fixture keeps its module
 * through a test, so a chord started in one run call is still held in the next, where aftertouch
 * and note-offs must find it. Other tests load settings blocks, apply parameter values, fill the
 * table of held chords and count allocations.
 */
#include <gtest/gtest.h>

#include "MidiEventList.h"
#include "sequencer/ChordMidiModule.h"
#include "support/AllocationGuard.h"

#include <limits>

namespace
{
class ChordMidiModuleTest : public ::testing::Test
{
protected:
    // Seven pitches make an octave, so a degree offset of 7 moves a note by 12 semitones. The
    // expected notes below rest on this scale.
    ChordMidiModuleTest() { info.quantizedPitches = { 0, 2, 4, 5, 7, 9, 11 }; }

    MidiRows run (std::initializer_list<MidiRow> input, int numSamples = 512, int startSample = 0)
    {
        auto buffer = makeMidi (input);
        module.process (buffer, numSamples, 0, startSample, false);
        return midiRows (buffer);
    }

    // Clears the slots first, so the harmonies a new module starts with do not mix in. The list
    // must not be longer than module.harmonies, as the index is not checked here.
    void setHarmonies (std::initializer_list<ChordMidiModule::Harmony> list)
    {
        module.harmonies = {};
        size_t i = 0;
        for (const auto& h : list)
            module.harmonies[i++] = h;
    }

    PlaybackInfo info;
    ChordMidiModule module { info, nullptr };
};
} // namespace

TEST_F (ChordMidiModuleTest, MajorScaleAddsThirdAndFifth)
{
    // Nothing has set the harmonies, so these are the ones a new module starts with, two and four
    // degrees up. 62 is the second degree, so it gets the fourth and the sixth: 65 and 69.
    EXPECT_EQ (run ({ { 3, 0x91, 60, 100 } }), (MidiRows { { 3, 0x91, 60, 100 }, { 3, 0x91, 64, 100 }, { 3, 0x91, 67, 100 } }));
    EXPECT_EQ (run ({ { 4, 0x91, 62, 90 } }), (MidiRows { { 4, 0x91, 62, 90 }, { 4, 0x91, 65, 90 }, { 4, 0x91, 69, 90 } }));

    // Each note-off ends the harmonies sent for its own note, with the release velocity.
    EXPECT_EQ (run ({ { 9, 0x81, 62, 40 }, { 10, 0x91, 60, 0 } }),
               (MidiRows { { 9, 0x81, 62, 40 }, { 9, 0x81, 65, 40 }, { 9, 0x81, 69, 40 },
                           { 10, 0x91, 60, 0 }, { 10, 0x81, 64, 0 }, { 10, 0x81, 67, 0 } }));
    EXPECT_EQ (run ({ { 11, 0x81, 60, 0 } }), (MidiRows { { 11, 0x81, 60, 0 } }));
}

TEST_F (ChordMidiModuleTest, HarmonyCases)
{
    // Added notes are listed in slot order, not by pitch, so 84 comes before 36. In the wrapping
    // case 120 + 24 = 144, and 144 & 0x7F = 16.
    const struct { const char* name; std::vector<ChordMidiModule::Harmony> harmonies; int note; std::vector<int> added; } cases[] {
        { "all off", {}, 60, {} },
        { "two snapping to one note sent once", { { 2, true }, { 2, true } }, 60, { 64 } },
        { "offset 0 enabled repeats the played note", { { 0, true } }, 60, { 60 } },
        { "below", { { -7, true }, { -1, true } }, 60, { 48, 59 } },
        { "two octaves", { { 14, true }, { -14, true } }, 60, { 84, 36 } },
        { "past 127 wraps", { { 14, true } }, 120, { (120 + 24) & 0x7F } },
        { "disabled are skipped", { { 4, false }, { 1, true } }, 60, { 62 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        module.harmonies = {};
        for (size_t i = 0; i < c.harmonies.size(); ++i)
            module.harmonies[i] = c.harmonies[i];

        MidiRows on { { 0, 0x90, c.note, 100 } }, off { { 1, 0x80, c.note, 0 } };
        for (const int n : c.added)
        {
            on.push_back ({ 0, 0x90, n, 100 });
            off.push_back ({ 1, 0x80, n, 0 });
        }
        auto both = on;
        both.insert (both.end(), off.begin(), off.end());
        EXPECT_EQ (run ({ { 0, 0x90, c.note, 100 }, { 1, 0x80, c.note, 0 } }), both);
    }
}

TEST_F (ChordMidiModuleTest, OverlappingNotesAndAftertouch)
{
    // With an offset of 4 both chords add 67. The offset of 2 set later would give 64, so a 67
    // among the note-offs shows that the stored chord was used.
    setHarmonies ({ { 4, true } });
    run ({ { 0, 0x90, 60, 100 }, { 1, 0x92, 60, 100 } });

    // Aftertouch follows the harmonies of the first chord; note-offs end the chords lowest first,
    // whatever their channel.
    EXPECT_EQ (run ({ { 0, 0xA3, 60, 0xFF & 50 } }), (MidiRows { { 0, 0xA3, 60, 50 }, { 0, 0xA3, 67, 50 } }));
    module.harmonies[0].degreeOffset = 2; // new settings do not change what the held chords end
    EXPECT_EQ (rowsOfKind (run ({ { 5, 0x82, 60, 0 } }), { 0x80 }), (MidiRows { { 5, 0x82, 60, 0 }, { 5, 0x82, 67, 0 } }));
    EXPECT_EQ (rowsOfKind (run ({ { 6, 0x80, 60, 0 } }), { 0x80 }), (MidiRows { { 6, 0x80, 60, 0 }, { 6, 0x80, 67, 0 } }));
    EXPECT_EQ (run ({ { 7, 0x80, 60, 0 } }), (MidiRows { { 7, 0x80, 60, 0 } }));
}

TEST_F (ChordMidiModuleTest, OnlyTheWindowIsReadAndGetsHarmonies)
{
    // The window covers samples 5 to 14, so the notes at 0 and 20 stay in the buffer without
    // harmonies.
    const auto out = run ({ { 0, 0x90, 60, 100 }, { 10, 0x90, 62, 100 }, { 20, 0x90, 64, 100 } }, 10, 5);
    EXPECT_EQ (out, (MidiRows { { 0, 0x90, 60, 100 }, { 10, 0x90, 62, 100 }, { 10, 0x90, 65, 100 }, { 10, 0x90, 69, 100 },
                                { 20, 0x90, 64, 100 } }));
}

TEST_F (ChordMidiModuleTest, TwentySixthChordIsNotStored)
{
    setHarmonies ({ { 2, true } });
    for (int i = 0; i < ChordMidiModule::numHeldChords; ++i)
        run ({ { 0, 0x90, 40 + i, 100 } });

    // Two rows: with the table full the harmony is still sent. The note-off below then comes back
    // alone, because no stored chord says what else to end.
    EXPECT_EQ (run ({ { 0, 0x90, 100, 100 } }).size(), 2u);
    EXPECT_EQ (run ({ { 0, 0x80, 100, 0 } }), (MidiRows { { 0, 0x80, 100, 0 } }));
}

TEST_F (ChordMidiModuleTest, SettingsBlocksOfAnySize)
{
    // A harmony takes five bytes: a little-endian int for the offset, then a byte that switches it
    // on when it is not 0. FE FF FF FF reads as -2. In the three-byte block the int is cut short
    // and reads as 0, not 3.
    const struct { std::vector<juce::uint8> bytes; std::array<int, 5> offsets; std::array<bool, 5> enabled; } cases[] {
        { {}, { 0, 0, 0, 0, 0 }, { false, false, false, false, false } },
        { { 3, 0, 0 }, { 0, 0, 0, 0, 0 }, { false, false, false, false, false } },
        { { 3, 0, 0, 0, 7 }, { 3, 0, 0, 0, 0 }, { true, false, false, false, false } },
        { { 0xFE, 0xFF, 0xFF, 0xFF, 0, 9, 0, 0, 0, 1 }, { -2, 9, 0, 0, 0 }, { false, true, false, false, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes.size());
        module.deserializeAndUpdateSettings (juce::MemoryBlock (c.bytes.data(), c.bytes.size()));
        for (size_t h = 0; h < 5; ++h)
        {
            EXPECT_EQ (module.harmonies[h].degreeOffset, c.offsets[h]);
            EXPECT_EQ (module.harmonies[h].enabled, c.enabled[h]);
        }
    }

    juce::MemoryBlock thirty (30, true);
    // The fifth harmony starts at 4 * 5 = 20 and has its switch at 24; byte 29 lies past it.
    thirty[20] = 5;
    thirty[24] = 1;
    thirty[29] = 1;
    module.deserializeAndUpdateSettings (thirty);
    EXPECT_EQ (module.harmonies[4].degreeOffset, 5);
    EXPECT_TRUE (module.harmonies[4].enabled);
    EXPECT_EQ (module.serializeData().getSize(), ChordMidiModule::settingsSize);
}

TEST_F (ChordMidiModuleTest, ParameterSetsDegreeAndSwitch)
{
    // Values from 0 to 1 span -14 to 14: 0.55 * 28 = 15.4, which becomes 15, and 15 - 14 = 1. Huge
    // values stop at the int limits instead of overflowing, and an offset of 0 also switches the
    // harmony off.
    const struct { float value; int offset; } cases[] {
        { 0.5f, 0 }, { 0.0f, -14 }, { 1.0f, 14 }, { 0.55f, 1 }, { 1e30f, std::numeric_limits<int>::max() - 14 },
        { -1e30f, std::numeric_limits<int>::min() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        module.applyParameterChange (2, c.value, 0);
        EXPECT_EQ (module.harmonies[2].degreeOffset, c.offset);
        EXPECT_EQ (module.harmonies[2].enabled, c.offset != 0);
    }

    // Index 5 is past the last harmony. Neither call may move harmony 2 off the minimum that the
    // last case left.
    module.applyParameterChange (2, std::numeric_limits<float>::quiet_NaN(), 0);
    module.applyParameterChange (5, 1.0f, 0);
    EXPECT_EQ (module.harmonies[2].degreeOffset, std::numeric_limits<int>::min());

    // Extreme offsets still give a note; the chord wraps it to seven bits.
    module.harmonies = {};
    module.harmonies[0] = { std::numeric_limits<int>::max(), true };
    module.harmonies[1] = { std::numeric_limits<int>::min(), true };
    EXPECT_EQ (run ({ { 0, 0x90, 60, 100 } }).size(), 3u);
}

TEST_F (ChordMidiModuleTest, ProcessAllocatesNothingOnceSettled)
{
    juce::MidiBuffer buffer;
    buffer.ensureSize (4096);
    // Note-ons fall at samples 0 to 30 and note-offs at 50 to 80, inside the 128 processed
    // samples, so no chord stays held from one round to the next.
    const auto fill = [&buffer]
    {
        buffer.clear();
        for (int i = 0; i < 4; ++i)
        {
            const juce::uint8 on[3] { 0x90, (juce::uint8) (60 + i), 100 };
            const juce::uint8 off[3] { 0x80, (juce::uint8) (60 + i), 0 };
            buffer.addEvent (on, 3, 10 * i);
            buffer.addEvent (off, 3, 10 * i + 50);
        }
    };

    for (int round = 0; round < 3; ++round)
    {
        fill();
        module.process (buffer, 128, 0, 0, false);
    }
    fill();
    ScopedAllocationCount allocations;
    module.process (buffer, 128, 0, 0, false);
    EXPECT_EQ (allocations.count(), 0u);
}
