/*
 * Checks how incoming notes are spread over up to five output channels by cycling, at random, to
 * all at once or by shifting earlier notes along the outputs. Each test fills a MIDI buffer, lets
 * process rewrite it in place and compares the rows that come out. The module remembers sounding
 * notes between calls, so a later note-off, reset, pause or stop acts on what earlier calls sent.
 * The last tests cover settings blocks, allocations and random windows, where no note may be left
 * sounding.
 */
#include <gtest/gtest.h>

#include "MidiEventList.h"
#include "SettledProcess.h"
#include "sequencer/ChannelsMidiModule.h"

#include <algorithm>
#include <map>

namespace
{
class ChannelsMidiModuleTest : public ::testing::Test
{
protected:
    // Handles one window that starts at startSample and returns the whole buffer, including events
    // outside that window. State in the module carries over from one call to the next, so the
    // order of calls within a test matters.
    MidiRows run (std::initializer_list<MidiRow> input, int numSamples = 512, int startSample = 0)
    {
        auto buffer = makeMidi (input);
        module.process (buffer, numSamples, 0, startSample, false);
        return midiRows (buffer);
    }

    // A channel of 0 turns that output off; the others count from 1, so channel 5 shows up as
    // status 0x94.
    void setOutputs (int mode, std::array<int, 5> channels)
    {
        module.distributionMode = mode;
        module.outputChannels = channels;
    }

    PlaybackInfo info;
    ChannelsMidiModule module { info, nullptr };
};
} // namespace

TEST_F (ChannelsMidiModuleTest, DefaultSendsEverythingToChannelOneAndDropsTheRest)
{
    // The input comes on channel 4 and leaves on channel 1. Controller and pitch bend events are
    // dropped, aftertouch for the sounding note is kept, and the note-off goes out with velocity 0
    // instead of 9.
    EXPECT_EQ (run ({ { 0, 0x93, 60, 100 }, { 1, 0xB3, 7, 1 }, { 2, 0xA3, 60, 20 }, { 3, 0xE3, 0, 64 }, { 4, 0x83, 60, 9 } }),
               (MidiRows { { 0, 0x90, 60, 100 }, { 2, 0xA0, 60, 20 }, { 4, 0x80, 60, 0 } }));
    // A note-off that matches nothing sends nothing.
    EXPECT_EQ (run ({ { 0, 0x83, 60, 0 } }), MidiRows {});
}

// In shift mode a new note starts on the first active output and each earlier note of the chain
// moves one active output on, keeping its own velocity. In the shift chain row, note 60 goes from
// 0x90 to 0x91 at 120 and to 0x92 at 140. Releasing the newest note ends the whole chain, as at
// 130. If the chain still sounds when a new note comes, it is ended 16 samples before it: 100 - 16
// = 84, and 50 - 16 = 34.
TEST_F (ChannelsMidiModuleTest, DistributionScenarios)
{
    // Rows are sample, status and two data bytes. Channels are limited to 1 to 16 when sending: 20
    // becomes 16 and -3 becomes 1, so with a further 16 one note goes out three times, twice on
    // channel 16. With all outputs off, cycle, random and shift fall back to channel 1, while all
    // outputs sends nothing. A note-off or aftertouch has to match a sounding note by its incoming
    // channel as well as its number.
    const struct { const char* name; int mode; std::array<int, 5> channels; MidiRows input; MidiRows expected; } cases[] {
        { "cycle over outputs 1 and 3", ChannelsMidiModule::CYCLE, { 1, 0, 5, 0, 0 },
          { { 0, 0x90, 60, 100 }, { 1, 0x90, 61, 100 }, { 2, 0x90, 62, 100 } },
          { { 0, 0x90, 60, 100 }, { 1, 0x94, 61, 100 }, { 2, 0x90, 62, 100 } } },
        { "channels above 16 and below 1", ChannelsMidiModule::ALL_OUTPUTS, { 20, -3, 0, 16, 0 },
          { { 0, 0x90, 60, 100 }, { 5, 0x80, 60, 0 } },
          { { 0, 0x9F, 60, 100 }, { 0, 0x90, 60, 100 }, { 0, 0x9F, 60, 100 },
            { 5, 0x8F, 60, 0 }, { 5, 0x80, 60, 0 }, { 5, 0x8F, 60, 0 } } },
        { "all off, cycle", ChannelsMidiModule::CYCLE, { 0, 0, 0, 0, 0 },
          { { 0, 0x92, 60, 100 }, { 1, 0x92, 61, 100 }, { 2, 0x82, 60, 0 } },
          { { 0, 0x90, 60, 100 }, { 1, 0x90, 61, 100 }, { 2, 0x80, 60, 0 } } },
        { "all off, random", ChannelsMidiModule::RANDOM, { 0, 0, 0, 0, 0 },
          { { 0, 0x92, 60, 100 }, { 2, 0x82, 60, 0 } }, { { 0, 0x90, 60, 100 }, { 2, 0x80, 60, 0 } } },
        { "all off, all outputs", ChannelsMidiModule::ALL_OUTPUTS, { 0, 0, 0, 0, 0 },
          { { 0, 0x92, 60, 100 }, { 2, 0x82, 60, 0 } }, {} },
        { "all off, shift", ChannelsMidiModule::SHIFT, { 0, 0, 0, 0, 0 },
          { { 0, 0x92, 60, 100 }, { 2, 0x82, 60, 0 } }, { { 0, 0x90, 60, 100 }, { 2, 0x80, 60, 0 } } },
        { "equal notes end oldest first", ChannelsMidiModule::CYCLE, { 1, 2, 0, 0, 0 },
          { { 0, 0x90, 60, 100 }, { 1, 0x90, 60, 90 }, { 2, 0x80, 60, 0 }, { 3, 0x80, 60, 0 }, { 4, 0x80, 60, 0 } },
          { { 0, 0x90, 60, 100 }, { 1, 0x91, 60, 90 }, { 2, 0x80, 60, 0 }, { 3, 0x81, 60, 0 } } },
        { "note-offs match the incoming channel", ChannelsMidiModule::CYCLE, { 1, 2, 0, 0, 0 },
          { { 0, 0x90, 60, 100 }, { 1, 0x85, 60, 0 }, { 2, 0xA5, 60, 3 } }, { { 0, 0x90, 60, 100 } } },
        { "shift chain", ChannelsMidiModule::SHIFT, { 1, 2, 3, 0, 0 },
          { { 100, 0x90, 60, 100 }, { 110, 0x80, 60, 0 }, { 120, 0x90, 62, 90 }, { 130, 0x80, 62, 0 },
            { 140, 0x90, 64, 80 }, { 150, 0xA0, 64, 5 } },
          { { 100, 0x90, 60, 100 }, { 110, 0x80, 60, 0 },
            { 120, 0x91, 60, 100 }, { 120, 0x90, 62, 90 }, { 130, 0x80, 62, 0 }, { 130, 0x81, 60, 0 },
            { 140, 0x92, 60, 100 }, { 140, 0x91, 62, 90 }, { 140, 0x90, 64, 80 }, { 150, 0xA0, 64, 5 } } },
        { "shift ends a sounding chain 16 samples early", ChannelsMidiModule::SHIFT, { 1, 2, 0, 0, 0 },
          { { 10, 0x90, 60, 100 }, { 100, 0x90, 62, 90 } },
          { { 10, 0x90, 60, 100 }, { 84, 0x80, 60, 0 }, { 100, 0x91, 60, 100 }, { 100, 0x90, 62, 90 } } },
        { "shift with output 1 off still moves on", ChannelsMidiModule::SHIFT, { 0, 2, 3, 0, 0 },
          { { 0, 0x90, 60, 100 }, { 50, 0x90, 62, 90 } },
          { { 0, 0x91, 60, 100 }, { 34, 0x81, 60, 0 }, { 50, 0x92, 60, 100 }, { 50, 0x91, 62, 90 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new module for each row, as several rows leave notes sounding that would otherwise
        // reach into the next one.
        ChannelsMidiModule channels { info, nullptr };
        channels.distributionMode = c.mode;
        channels.outputChannels = c.channels;

        juce::MidiBuffer buffer;
        for (const auto& row : c.input)
        {
            const juce::uint8 bytes[3] { (juce::uint8) row[1], (juce::uint8) row[2], (juce::uint8) row[3] };
            buffer.addEvent (bytes, 3, row[0]);
        }
        channels.process (buffer, 512, 0, 0, false);
        EXPECT_EQ (midiRows (buffer), c.expected);
    }
}

TEST_F (ChannelsMidiModuleTest, SeededRandomPicksUniformlyAmongActiveOutputs)
{
    setOutputs (ChannelsMidiModule::RANDOM, { 3, 0, 7, 9, 0 });
    // Seeded before the first note, so that the module and the reference below draw the same
    // numbers.
    module.random.setSeed (42);

    // The same draws from an own generator: output r of the three active ones (1..3).
    juce::Random reference (42);
    const int channelOfActive[] { 3, 7, 9 };
    std::array<int, 3> counts {};
    for (int i = 0; i < 300; ++i)
    {
        // Going through the unsigned 32-bit type keeps a negative draw from being sign-extended.
        // The multiplication then scales the full range to 0 to 2: a draw of 2 to the power of 31
        // gives 1, the second active output.
        const auto u = (juce::uint64) (juce::uint32) reference.nextInt();
        const int r = (int) ((u * 3) >> 32);
        ++counts[(size_t) r];
        ASSERT_EQ (run ({ { 0, 0x90, 60, 100 } }), (MidiRows { { 0, 0x90 + channelOfActive[r] - 1, 60, 100 } })) << i;
        // Ends the note before the next round. A note-off must take no draw, or the reference
        // would fall out of step.
        run ({ { 0, 0x80, 60, 0 } });
    }
    // An even split would be 100 each, and the fixed seed makes the counts the same on every run.
    for (const int count : counts)
        EXPECT_GT (count, 60);
}

TEST_F (ChannelsMidiModuleTest, ResetSendsTheNextCycleNoteToTheFirstOutput)
{
    setOutputs (ChannelsMidiModule::CYCLE, { 1, 2, 3, 0, 0 });
    run ({ { 0, 0x90, 60, 100 } });
    module.resetSequence();
    // Without the reset this note would go to output 2. The reset sends no note-off for note 60,
    // and the cycle goes on from output 1 to output 2 with the next note.
    EXPECT_EQ (run ({ { 0, 0x90, 61, 100 } }), (MidiRows { { 0, 0x90, 61, 100 } }));
    EXPECT_EQ (run ({ { 0, 0x90, 62, 100 } }), (MidiRows { { 0, 0x91, 62, 100 } }));
}

TEST_F (ChannelsMidiModuleTest, PauseInShiftEndsTheChainAtTheWindowStart)
{
    setOutputs (ChannelsMidiModule::SHIFT, { 1, 2, 0, 0, 0 });
    run ({ { 0, 0x90, 60, 100 }, { 40, 0x90, 62, 100 } });

    module.pause();
    // The window covers samples 20 to 119. The controller at 3 lies before it and stays, though a
    // running module would drop one inside its window. The chain ends at 20, the first sample this
    // call may write to: note 62 on output 1 and note 60 on output 2.
    EXPECT_EQ (run ({ { 3, 0xB0, 1, 1 } }, 100, 20), (MidiRows { { 3, 0xB0, 1, 1 }, { 20, 0x80, 62, 0 }, { 20, 0x81, 60, 0 } }));
    EXPECT_EQ (run ({ { 30, 0x90, 64, 100 } }), (MidiRows { { 30, 0x90, 64, 100 } })); // still transparent

    module.runState = MidiModule::running;
    // Running again, the module starts a new chain: neither the notes from before the pause nor
    // the one passed through during it move to output 2.
    EXPECT_EQ (run ({ { 30, 0x90, 64, 100 } }), (MidiRows { { 30, 0x90, 64, 100 } }));
}

TEST_F (ChannelsMidiModuleTest, SplitWindowsMatchOneWholeCall)
{
    setOutputs (ChannelsMidiModule::SHIFT, { 1, 2, 3, 0, 0 });
    const auto input = { MidiRow { 5, 0x90, 60, 100 }, MidiRow { 70, 0x90, 62, 100 }, MidiRow { 72, 0x80, 62, 0 },
                         MidiRow { 130, 0x90, 64, 100 }, MidiRow { 140, 0xB0, 1, 1 } };

    ChannelsMidiModule whole { info, nullptr };
    whole.distributionMode = ChannelsMidiModule::SHIFT;
    whole.outputChannels = module.outputChannels;
    auto wholeBuffer = makeMidi (input);
    whole.process (wholeBuffer, 256, 0, 0, false);

    auto split = makeMidi (input);
    // All four calls work on the same buffer, so each must leave alone what earlier windows have
    // already written.
    for (const int start : { 0, 64, 128, 192 })
        module.process (split, 64, 0, start, false);

    // The shift's early note-off of the second note falls before its window (64) and is held at it.
    auto expected = midiRows (wholeBuffer);
    // The second note comes at 70, so its early note-off is due at 70 - 16 = 54. The third needs
    // none, because the note-off at 72 has already ended the chain.
    for (auto& row : expected)
        if (row[0] == 54)
            row[0] = 64;
    // Stable, because rows at the same sample are compared in the order they were sent.
    std::stable_sort (expected.begin(), expected.end(), [] (const MidiRow& a, const MidiRow& b) { return a[0] < b[0]; });
    EXPECT_EQ (midiRows (split), expected);
    // The three notes sound on one, two and three outputs in turn, 1 + 2 + 3 = 6, which shows that
    // the two results don't agree merely by being empty.
    EXPECT_EQ (rowsOfKind (midiRows (split), { 0x90 }).size(), 6u);
}

TEST_F (ChannelsMidiModuleTest, SettingsBlocks)
{
    // A block is little-endian 32-bit numbers, the mode first and then the channels. Without a
    // complete mode, or with one outside 1 to 4, the whole block is ignored and the defaults stay.
    // After a valid mode, channels that are absent or cut short become 0, as with the single last
    // byte 2. Channel values are stored as they come, even 99 and -1.
    const struct { std::vector<juce::uint8> bytes; int mode; std::array<int, 5> channels; } cases[] {
        { {}, ChannelsMidiModule::CYCLE, { 1, 0, 0, 0, 0 } },
        { { 4, 0, 0 }, ChannelsMidiModule::CYCLE, { 1, 0, 0, 0, 0 } },
        { { 5, 0, 0, 0, 3, 0, 0, 0 }, ChannelsMidiModule::CYCLE, { 1, 0, 0, 0, 0 } },
        { { 0, 0, 0, 0, 3, 0, 0, 0 }, ChannelsMidiModule::CYCLE, { 1, 0, 0, 0, 0 } },
        { { 4, 0, 0, 0 }, ChannelsMidiModule::SHIFT, { 0, 0, 0, 0, 0 } },
        { { 1, 0, 0, 0, 3, 0, 0, 0, 99, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2 }, ChannelsMidiModule::RANDOM, { 3, 99, -1, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes.size());
        ChannelsMidiModule channels { info, nullptr };
        channels.deserializeAndUpdateSettings (juce::MemoryBlock (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (channels.distributionMode, c.mode);
        EXPECT_EQ (channels.outputChannels, c.channels);
        EXPECT_EQ (channels.serializeData().getSize(), ChannelsMidiModule::settingsSize);
    }

    EXPECT_EQ (module.getAcceptedModuleTypes(), juce::Array<MidiModule::MidiModuleType> { MidiModule::MODIFY });
    EXPECT_TRUE (module.getParameterDestinations (true).isEmpty());
}

TEST_F (ChannelsMidiModuleTest, ProcessAllocatesNothingOnceSettled)
{
    // All five outputs are active, so that the modes which send a note to several outputs have the
    // most to keep track of.
    for (const int mode : { 1, 2, 3, 4 })
    {
        SCOPED_TRACE (mode);
        setOutputs (mode, { 1, 2, 3, 4, 5 });
        EXPECT_EQ (allocationsOnceSettled (module, 3, false), 0u);
    }
}

// Random notes go in up to block 37, whose last sample releases the keys still down. stop is
// called before block 38, and blocks 38 and 39 bring no input, which leaves the module time to
// send what it still owes.
TEST_F (ChannelsMidiModuleTest, EveryNoteOnEndsInRandomWindows)
{
    juce::Random random (17);
    for (int run = 0; run < 40; ++run)
    {
        SCOPED_TRACE (run);
        ChannelsMidiModule channels { info, nullptr };
        // Over 40 rounds each of the four modes is met both with output 2 on and with it off.
        channels.distributionMode = 1 + run % 4;
        channels.outputChannels = { 1, run % 3 == 0 ? 0 : 2, 3, 0, 16 };
        channels.random.setSeed (run);
        channels.runState = MidiModule::running;

        std::array<bool, 128> keyDown {};
        std::map<std::pair<int, int>, bool> sounding;
        juce::uint64 position = 0;
        for (int blockIndex = 0; blockIndex < 40; ++blockIndex)
        {
            const int size = 256;
            juce::MidiBuffer buffer;
            std::array<int, 6> times {};
            for (auto& at : times)
                at = random.nextInt (size);
            // keyDown decides between note-on and note-off as the events are added, so they must
            // be added in the order of their time.
            std::sort (times.begin(), times.end());
            for (const int at : times)
            {
                if (blockIndex >= 38)
                    break;
                const int note = 60 + random.nextInt (6);
                const juce::uint8 bytes[3] { (juce::uint8) (keyDown[(size_t) note] ? 0x80 : 0x90), (juce::uint8) note, 100 };
                buffer.addEvent (bytes, 3, at);
                keyDown[(size_t) note] = ! keyDown[(size_t) note];
            }
            if (blockIndex == 37)
                for (int note = 0; note < 128; ++note)
                    if (keyDown[(size_t) note])
                    {
                        const juce::uint8 off[3] { 0x80, (juce::uint8) note, 0 };
                        // At the last sample the release can't come before a note-on of this
                        // block, and at the same sample it is added after it.
                        buffer.addEvent (off, 3, size - 1);
                        keyDown[(size_t) note] = false;
                    }
            if (blockIndex == 38)
                channels.stop();

            for (int start = 0; start < size;)
            {
                // At least one sample, so the loop moves on, and no more than what is left, so the
                // windows cover the block without gap or overlap.
                const int length = juce::jmin (size - start, 1 + random.nextInt (size));
                channels.process (buffer, length, position, start, false);
                start += length;
            }
            for (const auto event : buffer)
            {
                // Keyed by the outgoing channel and note. This is a flag and not a count, so the
                // last event for a key decides whether it still sounds.
                const auto key = std::make_pair (event.data[0] & 0x0F, (int) event.data[1]);
                if ((event.data[0] & 0xF0) == 0x90 && event.data[2] > 0)
                    sounding[key] = true;
                else if ((event.data[0] & 0xF0) == 0x80)
                    sounding[key] = false;
            }
            position += (juce::uint64) size;
        }

        for (const auto& [key, on] : sounding)
            EXPECT_FALSE (on) << "channel " << key.first + 1 << " note " << key.second;
    }
}
