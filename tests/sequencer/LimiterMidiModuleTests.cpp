/*
 * Sends notes through a limiter that folds, clamps, mutes or passes those outside a range, and
 * compares the rows that come out. The limiter records what it sent for an out-of-range note while
 * that note is held, so a later aftertouch or note-off reaches the note that sounds even if the
 * range has moved. The fixture's module lives through a test and, left as constructed, folds into
 * 24 to 60.
 */
#include <gtest/gtest.h>

#include "MidiEventList.h"
#include "SettledProcess.h"
#include "sequencer/LimiterMidiModule.h"

#include <limits>

namespace
{
class LimiterMidiModuleTest : public ::testing::Test
{
protected:
    MidiRows run (std::initializer_list<MidiRow> input, int numSamples = 512, int startSample = 0)
    {
        auto buffer = makeMidi (input);
        module.process (buffer, numSamples, 1000, startSample, false);
        return midiRows (buffer);
    }

    PlaybackInfo info;
    LimiterMidiModule module { info, nullptr };
};
} // namespace

TEST_F (LimiterMidiModuleTest, ModesMapNotesOutsideTheRange)
{
    // Folding moves by octaves: 64 - 12 = 52, 20 + 12 = 32, and both range ends count as inside. A
    // range narrower than an octave may offer no such place: with 60 to 64, 70 would land on 58
    // and 55 on 67, so they go to the end on their own side, 64 and 60. Mode 7 matches no named
    // mode and acts like PASS.
    const struct { int mode; int bottom; int top; int in; std::optional<int> out; } cases[] {
        { LimiterMidiModule::FOLD, 24, 60, 64, 52 },   { LimiterMidiModule::FOLD, 24, 60, 20, 32 },
        { LimiterMidiModule::FOLD, 24, 60, 23, 35 },   { LimiterMidiModule::FOLD, 24, 60, 61, 49 },
        { LimiterMidiModule::FOLD, 24, 60, 24, 24 },   { LimiterMidiModule::FOLD, 24, 60, 60, 60 },
        { LimiterMidiModule::FOLD, 60, 64, 50, 62 },   { LimiterMidiModule::FOLD, 60, 64, 70, 64 },
        { LimiterMidiModule::FOLD, 60, 64, 55, 60 },   { LimiterMidiModule::CLAMP, 24, 60, 64, 60 },
        { LimiterMidiModule::CLAMP, 24, 60, 20, 24 },  { LimiterMidiModule::MUTE, 24, 60, 64, std::nullopt },
        { LimiterMidiModule::PASS, 24, 60, 64, 64 },   { 7, 24, 60, 64, 64 },
        // Range ends far outside the note range: the arithmetic stays in range, the note wraps to 7 bits.
        { LimiterMidiModule::FOLD, std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), 64,
          (int) (std::numeric_limits<int>::min() & 0x7F) },
        { LimiterMidiModule::CLAMP, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 64, 127 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " range " << c.bottom << ".." << c.top << " note " << c.in);
        LimiterMidiModule limiter { info, nullptr };
        limiter.limitMode = c.mode;
        limiter.rangeBottom = c.bottom;
        limiter.rangeTop = c.top;

        auto buffer = makeMidi ({ { 10, 0x92, c.in, 90 }, { 20, 0x82, c.in, 64 } });
        limiter.process (buffer, 512, 0, 0, false);

        MidiRows expected;
        // The range decides this, not the mode: under PASS an outside 64 goes out unchanged, yet
        // its note-off comes back with velocity 0 instead of 64.
        const bool inRange = c.in >= c.bottom && c.in <= c.top;
        if (c.out.has_value())
            expected.push_back ({ 10, 0x92, *c.out, 90 });
        // In range the note-off passes as it came; out of range it ends the note sent (muted too).
        expected.push_back (inRange ? MidiRow { 20, 0x82, c.in, 64 } : MidiRow { 20, 0x82, c.out.value_or (c.in), 0 });
        EXPECT_EQ (midiRows (buffer), expected);
    }
}

TEST_F (LimiterMidiModuleTest, NoteOffsEndTheOldestHeldNoteWhateverTheRangeIsNow)
{
    EXPECT_EQ (run ({ { 0, 0x90, 64, 100 }, { 5, 0x91, 64, 80 } }), (MidiRows { { 0, 0x90, 52, 100 }, { 5, 0x91, 52, 80 } }));

    // The range moves to include 64: the held notes still end as they were sent, the oldest
    // first, on their own channels (the channel of the note-off is not compared).
    module.rangeTop = 70;
    EXPECT_EQ (run ({ { 1, 0xA5, 64, 33 }, { 2, 0x85, 64, 0 } }), (MidiRows { { 1, 0xA0, 52, 33 }, { 2, 0x80, 52, 0 } }));
    // A note-on with velocity 0 counts as a note-off and leaves as a real one, on the channel of
    // the second held note. After it nothing is held, so the next note-off for 64 passes as it
    // came.
    EXPECT_EQ (run ({ { 3, 0x90, 64, 0 } }), (MidiRows { { 3, 0x81, 52, 0 } }));
    EXPECT_EQ (run ({ { 4, 0x80, 64, 0 } }), (MidiRows { { 4, 0x80, 64, 0 } }));
}

TEST_F (LimiterMidiModuleTest, OtherMessagesLeaveTheWindowAndEventsOutsideItStay)
{
    // The window runs from sample 5 to 34. The 70s at 0 and 40 lie outside it and are not folded,
    // while the controller, program change and pitch wheel inside it are dropped.
    const auto out = run ({ { 0, 0x90, 70, 100 }, { 10, 0xB0, 7, 100 }, { 11, 0xE0, 0, 64 }, { 12, 0xC0, 5, 0 },
                            { 20, 0x90, 30, 90 }, { 40, 0x90, 70, 90 } },
                          30, 5);
    EXPECT_EQ (out, (MidiRows { { 0, 0x90, 70, 100 }, { 20, 0x90, 30, 90 }, { 40, 0x90, 70, 90 } }));
}

TEST_F (LimiterMidiModuleTest, FullTableStillSendsButCannotEndTheNote)
{
    for (int i = 0; i < LimiterMidiModule::numLimitedNotes; ++i)
        run ({ { i, 0x90, 100, 90 } });

    // 101 comes down four octaves to 53. It differs from the held 100s, so its note-off cannot
    // match one of them.
    EXPECT_EQ (run ({ { 0, 0x90, 101, 90 } }), (MidiRows { { 0, 0x90, 53, 90 } }));
    // The 26th note was not recorded: its note-off finds only the older 100s, none of its own.
    EXPECT_EQ (run ({ { 0, 0x80, 101, 0 } }), (MidiRows { { 0, 0x80, 101, 0 } }));
}

TEST_F (LimiterMidiModuleTest, RecentNotesKeepTheLastFive)
{
    // Seven notes go in, 30 to 36, and 32 to 36 remain with the oldest at index 0. They lie inside
    // the range, so notes that need no limiting are recorded as well.
    for (int n = 30; n < 37; ++n)
        run ({ { 0, 0x90, n, 90 } });

    EXPECT_TRUE (module.recentNotesChanged);
    for (int i = 0; i < LimiterMidiModule::numRecentNotes; ++i)
    {
        ASSERT_TRUE (module.recentNotes[(size_t) i].has_value());
        EXPECT_EQ (module.recentNotes[(size_t) i]->note.source.noteNumber, 32 + i);
    }
}

TEST_F (LimiterMidiModuleTest, SettingsAndParameters)
{
    // Three little-endian ints: mode, bottom, top. A missing or cut-off range end reads as 0, like
    // the 20 that has two of its four bytes. An unknown or incomplete mode leaves CLAMP, set
    // before each block, in place.
    const struct { std::vector<juce::uint8> bytes; int mode; int bottom; int top; } blocks[] {
        { {}, LimiterMidiModule::CLAMP, 0, 0 },
        { { 2, 0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 0 }, LimiterMidiModule::MUTE, 10, 20 },
        { { 7, 0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 0 }, LimiterMidiModule::CLAMP, 10, 20 },
        { { 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 20, 0 }, LimiterMidiModule::PASS, -1, 0 },
        { { 1, 0, 0 }, LimiterMidiModule::CLAMP, 0, 0 },
    };
    for (const auto& b : blocks)
    {
        SCOPED_TRACE (b.bytes.size());
        module.limitMode = LimiterMidiModule::CLAMP;
        module.deserializeAndUpdateSettings (juce::MemoryBlock (b.bytes.data(), b.bytes.size()));
        EXPECT_EQ (module.limitMode, b.mode);
        EXPECT_EQ (module.rangeBottom, b.bottom);
        EXPECT_EQ (module.rangeTop, b.top);
    }

    module.applyParameterChange (0, 30.7f, 0);
    module.applyParameterChange (1, -1.0f, 0);
    EXPECT_EQ (module.rangeBottom, 30);
    EXPECT_EQ (module.rangeTop, -1);
    // NaN leaves the bottom at 30, a value too large for an int stops at its maximum, and index 2
    // moves neither end.
    module.applyParameterChange (0, std::numeric_limits<float>::quiet_NaN(), 0);
    module.applyParameterChange (1, 1e20f, 0);
    module.applyParameterChange (2, 50.0f, 0);
    EXPECT_EQ (module.rangeBottom, 30);
    EXPECT_EQ (module.rangeTop, std::numeric_limits<int>::max());

    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::NONE));
    EXPECT_FALSE (module.isProgressionStylePermitted (MidiModule::REGULAR));
    EXPECT_EQ (module.getAcceptedModuleTypes(), juce::Array<MidiModule::MidiModuleType> { MidiModule::ADDING });
    EXPECT_EQ (module.getParameterDestinations (true).size(), 2);
}

TEST_F (LimiterMidiModuleTest, ProcessAllocatesNothingOnceSettled)
{
    EXPECT_EQ (allocationsOnceSettled (module, 3, false, 70), 0u);
}
