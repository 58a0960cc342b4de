/*
 * Exercises a module that delays note-ons by swing, by a random amount or by a delay per step, and
 * keeps note-offs in line with them. The fixture sets 120 beats per minute at 48000 samples per
 * second, so a millisecond is 48 samples and a beat 24000. Input rows hold an absolute time and
 * three bytes; block passes one window of them through process, which rewrites the buffer in
 * place, and turns the times back to absolute. The module carries waiting and sounding notes from
 * call to call, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "MidiEventList.h"
#include "SettledProcess.h"
#include "sequencer/TimingMidiModule.h"

#include <limits>
#include <algorithm>
#include <map>

namespace
{
class TimingMidiModuleTest : public ::testing::Test
{
protected:
    TimingMidiModuleTest()
    {
        info.tempo = 120.0;
        info.sampleRate = 48000.0;
    }

    // Feeds events given at absolute sample times through consecutive blocks and returns what
    // came out, at absolute times.
    MidiRows runBlocks (const MidiRows& input, juce::int64 totalSamples, int blockSize = 512)
    {
        MidiRows out;
        // Positions start at 0 on each call of runBlocks, while the module keeps its state from
        // the call before. The last block is full size, so 20000 samples in blocks of 512 run to
        // 20480.
        for (juce::int64 start = 0; start < totalSamples; start += blockSize)
            out = append (out, block (input, start, blockSize));
        return out;
    }

    MidiRows block (const MidiRows& input, juce::int64 start, int blockSize)
    {
        juce::MidiBuffer buffer;
        for (const auto& row : input)
        {
            // Buffer times count from the block's start: absolute 6100 goes into the block at 5632
            // as 468.
            if (row[0] >= start && row[0] < start + blockSize)
            {
                const juce::uint8 bytes[3] { (juce::uint8) row[1], (juce::uint8) row[2], (juce::uint8) row[3] };
                buffer.addEvent (bytes, 3, (int) (row[0] - start));
            }
        }
        module.process (buffer, blockSize, (juce::uint64) start, 0, false);
        auto rows = midiRows (buffer);
        for (auto& row : rows)
            row[0] += (int) start;
        return rows;
    }

    static MidiRows append (MidiRows a, const MidiRows& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    PlaybackInfo info;
    // Declared after info, which it is built from, because members are constructed in declaration
    // order.
    TimingMidiModule module { info, nullptr };
};
} // namespace

TEST_F (TimingMidiModuleTest, SwingDelaysOffBeatNotesAndKeepsReleasedLengths)
{
    module.applyParameterChange (0, 1.0f, 0);
    EXPECT_DOUBLE_EQ (module.swingAmount, (double) (1.0f * 0.8f));
    EXPECT_DOUBLE_EQ (module.getSwingCell(), 6000.0);
    module.runState = MidiModule::running;

    // The cast drops the small excess of the float 0.8f, whose product with 6000 is slightly above
    // 4800.
    const auto delay = (int) (6000.0 * module.swingAmount);
    ASSERT_EQ (delay, 4800);

    // On the beat at once; off the beat 4800 samples late. Released before its note-on, the note
    // keeps its length; held longer, it ends where its key was released.
    const auto out = runBlocks ({ { 100, 0x90, 60, 100 }, { 300, 0x80, 60, 0 },
                                  { 6100, 0x91, 62, 90 }, { 6300, 0x81, 62, 0 },
                                  { 7000, 0x90, 64, 80 }, { 12500, 0x80, 64, 0 },
                                  { 12100, 0xB0, 1, 2 } },
                                20000);
    // 6100 and 7000 lie in the second cell, 6000 to 12000. Note 62 is released before its delayed
    // start at 10900, so its end moves to 11100 and it still lasts 200 samples. Note 64 starts at
    // 11800 with its key still down, so its end stays at 12500. The controller is not delayed.
    EXPECT_EQ (out, (MidiRows { { 100, 0x90, 60, 100 }, { 300, 0x80, 60, 0 },
                                { 6100 + delay, 0x91, 62, 90 }, { 6300 + delay, 0x81, 62, 0 },
                                { 7000 + delay, 0x90, 64, 80 }, { 12100, 0xB0, 1, 2 }, { 12500, 0x80, 64, 0 } }));
}

TEST_F (TimingMidiModuleTest, SwingClockStandsStillWhileIdle)
{
    module.swingAmount = 0.5;
    // Idle: the clock does not move, so a note at 6100 is on the beat and a zero delay never happens.
    EXPECT_EQ (runBlocks ({ { 6100, 0x90, 60, 100 } }, 8192), (MidiRows { { 6100, 0x90, 60, 100 } }));

    // Running with amount 0: an off-beat note is held with no delay and sounds at the next window.
    module.swingAmount = 0.0;
    module.runState = MidiModule::running;
    // This also shows that the idle run did not move the clock. Had it counted those 8192 samples,
    // the note would sit at 14292, in the third cell and on the beat, and come out at 6100.
    // Instead it waits for 6144, which is 12 * 512.
    EXPECT_EQ (runBlocks ({ { 6100, 0x90, 60, 100 } }, 8192), (MidiRows { { 6144, 0x90, 60, 100 } }));
}

TEST_F (TimingMidiModuleTest, HumanizeUsesTheModulesOwnSeededGenerator)
{
    module.timingMode = TimingMidiModule::HUMANIZE;
    module.humanizeMs = 10;
    // With equal seeds the reference repeats the module's draws only if the module draws once per
    // note-on, in order; an extra draw would shift the expected times after it.
    module.random.setSeed (5);
    juce::Random reference (5);

    MidiRows input, expected;
    for (int i = 0; i < 8; ++i)
    {
        const int at = 1000 * i + 7;
        input.push_back ({ at, 0x90, 40 + i, 100 });
        // A draw of 0 is no delay: the note waits for the next window.
        const int d = reference.nextInt (10) * 48;
        // Draws run from 0 to 9 ms at 48 samples each. With a draw of 0 the note at 1007 waits for
        // 1024, the next multiple of 256.
        expected.push_back ({ d > 0 ? at + d : (at / 256 + 1) * 256, 0x90, 40 + i, 100 });
    }
    std::stable_sort (expected.begin(), expected.end(), [] (const MidiRow& a, const MidiRow& b) { return a[0] < b[0]; });
    EXPECT_EQ (runBlocks (input, 9000, 256), expected);

    // A bound of 0 or below delays by nothing, held to the start of the next window.
    for (const int bound : { 0, -1 })
    {
        SCOPED_TRACE (bound);
        // juce::Random::nextInt needs a bound above 0, so these values have to bypass the draw.
        module.humanizeMs = bound;
        EXPECT_EQ (runBlocks ({ { 10, 0x90, 60, 100 } }, 1024), (MidiRows { { 512, 0x90, 60, 100 } }));
    }
}

TEST_F (TimingMidiModuleTest, StepDelaysFollowTheStepIndex)
{
    module.timingMode = TimingMidiModule::STEP_DELAYS;
    // The step delays start at parameter 2, so parameter 4 reaches entry 2. A value of 1 would
    // mean 250 ms.
    module.applyParameterChange (4, 0.5f, 0); // "Step 3 delay"
    EXPECT_EQ (module.stepDelaysMs[2], 125);
    module.stepDelaysMs[1] = 10;
    module.delayStepCount = 3;

    EXPECT_EQ (runBlocks ({ { 5, 0x90, 60, 100 } }, 512), (MidiRows { { 5, 0x90, 60, 100 } }));
    module.advance (0);
    EXPECT_EQ (block ({ { 5, 0x90, 61, 100 } }, 0, 1024), (MidiRows { { 485, 0x90, 61, 100 } }));
    module.advance (0);
    // 125 ms are 6000 samples, so the note has to be carried through several blocks before it
    // sounds at 6005.
    EXPECT_EQ (runBlocks ({ { 5, 0x90, 62, 100 } }, 8192), (MidiRows { { 6005, 0x90, 62, 100 } }));
    module.advance (0);
    EXPECT_EQ (module.delayStepIndex, 0);

    // An index past the count (or past the sixteen steps) starts again at the first step.
    module.delayStepIndex = 20;
    EXPECT_EQ (block ({ { 5, 0x90, 63, 100 } }, 0, 512), (MidiRows { { 5, 0x90, 63, 100 } }));
    // Processing writes the corrected index back, so the next advance counts on from 0.
    EXPECT_EQ (module.delayStepIndex, 0);

    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::REGULAR));
    EXPECT_TRUE (module.isProgressionStylePermitted (MidiModule::MIDI));
    EXPECT_FALSE (module.isProgressionStylePermitted (MidiModule::NONE));
}

TEST_F (TimingMidiModuleTest, TimedStepsMoveTheStepIndexInsideTheBlock)
{
    module.timingMode = TimingMidiModule::STEP_DELAYS;
    module.progression.style = MidiModule::REGULAR;
    module.progression.synced = false;
    module.progression.seconds = 1000.0 / 48000.0; // 1000-sample steps
    module.stepDelaysMs = { 0, 1 };
    module.delayStepCount = 2;
    module.runState = MidiModule::running;
    // With no step start pending, the first boundary comes at 1000, in the middle of the block,
    // and must take effect there. With one index for the whole block, the note at 1500 would come
    // out with no delay.
    module.stepStartPending = false;

    // Step 0 until 1000, step 1 (48 samples late) after it.
    EXPECT_EQ (block ({ { 500, 0x90, 60, 100 }, { 1500, 0x90, 62, 100 } }, 0, 2048),
               (MidiRows { { 500, 0x90, 60, 100 }, { 1548, 0x90, 62, 100 } }));
}

TEST_F (TimingMidiModuleTest, RestartedNoteEndsTheSoundingCopyFirst)
{
    module.timingMode = TimingMidiModule::STEP_DELAYS;
    module.stepDelaysMs[0] = 10; // 480 samples

    // Released before its delayed note-on: the copy sounds at 480 and waits for its note-off at 880.
    EXPECT_EQ (block ({ { 0, 0x90, 60, 100 }, { 400, 0x80, 60, 0 } }, 0, 512), (MidiRows { { 480, 0x90, 60, 100 } }));

    // The same note at once at 600: the sounding copy ends 16 samples before it, and only once.
    module.stepDelaysMs[0] = 0;
    // The restart also cancels the old note-off due at 880, which lies in this block and would
    // otherwise end the new note early.
    EXPECT_EQ (block ({ { 600, 0x90, 60, 90 } }, 512, 512), (MidiRows { { 584, 0x80, 60, 0 }, { 600, 0x90, 60, 90 } }));
}

TEST_F (TimingMidiModuleTest, RestartAtTheWindowStartMovesTheNewNoteLater)
{
    module.timingMode = TimingMidiModule::STEP_DELAYS;
    module.stepDelaysMs[0] = 1;
    EXPECT_EQ (block ({ { 0, 0x90, 60, 100 }, { 10, 0x80, 60, 0 } }, 0, 64), (MidiRows { { 48, 0x90, 60, 100 } }));

    module.stepDelaysMs[0] = 0;
    // Sixteen samples before 64 belongs to the block already finished, so the note-off takes this
    // window's first sample and the new note moves 8 samples later to stay behind it.
    EXPECT_EQ (block ({ { 64, 0x90, 60, 90 } }, 64, 64), (MidiRows { { 64, 0x80, 60, 0 }, { 72, 0x90, 60, 90 } }));
}

TEST_F (TimingMidiModuleTest, EachNoteOffEndsItsOwnNote)
{
    module.timingMode = TimingMidiModule::STEP_DELAYS;
    module.stepDelaysMs[0] = 10; // 480 samples

    // The first note's own end would come at 200 + 480 = 680, inside the second note, so it must
    // vanish once that note is cut at 580 - 16 = 564. The second note ends at 300 + 480 = 780.
    const auto out = runBlocks ({ { 0, 0x90, 60, 100 }, { 100, 0x90, 60, 90 }, { 200, 0x80, 60, 0 }, { 300, 0x80, 60, 0 } },
                                2048, 128);
    // The second note-off belongs to the second note: the first note is cut when the same note
    // starts again, and the second still ends, each note-off after its note-on.
    EXPECT_EQ (out, (MidiRows { { 480, 0x90, 60, 100 }, { 564, 0x80, 60, 0 }, { 580, 0x90, 60, 90 }, { 780, 0x80, 60, 0 } }));
}

TEST_F (TimingMidiModuleTest, PauseKeepsDueNotesAndStopDropsThem)
{
    module.timingMode = TimingMidiModule::STEP_DELAYS;
    module.stepDelaysMs[0] = 10;

    for (const bool stopping : { false, true })
    {
        SCOPED_TRACE (stopping);
        TimingMidiModule timing { info, nullptr };
        timing.timingMode = TimingMidiModule::STEP_DELAYS;
        timing.stepDelaysMs[0] = 10;
        timing.delayStepIndex = 0;

        juce::MidiBuffer first = makeMidi ({ { 0, 0x90, 60, 100 }, { 1, 0x90, 62, 100 }, { 5, 0x80, 62, 0 } });
        timing.process (first, 483, 0, 0, false); // 62 sounds at 481 and waits for its note-off at 485
        EXPECT_EQ (midiRows (first), (MidiRows { { 480, 0x90, 60, 100 }, { 481, 0x90, 62, 100 } }));

        // A fresh note still waiting when the transport stops or pauses.
        juce::MidiBuffer second = makeMidi ({ { 0, 0x90, 64, 100 } });
        // A window of one sample at position 483, which makes note 64 due at 483 + 480 = 963.
        timing.process (second, 1, 483, 0, false);

        stopping ? timing.stop() : timing.pause();
        juce::MidiBuffer third = makeMidi ({ { 3, 0xB0, 1, 1 } });
        // The window begins at offset 20 of the buffer, so the controller at 3 passes untouched
        // and the note-off for 62 lands on the window's first sample. Note 60 gets no note-off
        // here, as its key has not been released.
        timing.process (third, 64, 484, 20, false);
        EXPECT_EQ (midiRows (third), (MidiRows { { 3, 0xB0, 1, 1 }, { 20, 0x80, 62, 0 } }));
        EXPECT_EQ (timing.runState.load(), MidiModule::idle);

        juce::MidiBuffer fourth;
        timing.process (fourth, 2048, 800, 0, false);
        // After a pause, note 64 is still due at 963, which is offset 163 in the block at 800.
        const MidiRows expectedAfter = stopping ? MidiRows {} : MidiRows { { 163, 0x90, 64, 100 } };
        EXPECT_EQ (midiRows (fourth), expectedAfter);
    }
}

TEST_F (TimingMidiModuleTest, SettingsBlocks)
{
    auto block = module.serializeData();
    ASSERT_EQ (block.getSize(), TimingMidiModule::settingsSize);

    TimingMidiModule other { info, nullptr };
    other.timingMode = TimingMidiModule::HUMANIZE;
    other.swingGrid = 3;
    other.swingAmount = 0.25;
    other.stepDelaysMs[15] = 77;
    other.delayStepCount = 12;
    module.deserializeAndUpdateSettings (other.serializeData());
    EXPECT_EQ (module.serializeData(), other.serializeData());

    // Short blocks: mode and grid stay unless whole and valid, the rest read 0.
    const struct { size_t size; int mode; int grid; } cases[] { { 0, 2, 3 }, { 3, 2, 3 }, { 6, 2, 3 }, { 8, 2, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        // Filled with zeros, so amount, count and delays read 0 whether their bytes are present or
        // lie past the end.
        juce::MemoryBlock shortBlock (c.size, true);
        module.deserializeAndUpdateSettings (shortBlock);
        EXPECT_EQ (module.timingMode, c.mode);
        EXPECT_EQ (module.swingGrid, c.grid);
        EXPECT_EQ (module.swingAmount, 0.0);
        EXPECT_EQ (module.delayStepCount, 0);
        EXPECT_EQ (module.stepDelaysMs[15], 0);
    }

    // Values above 1 are not cut off: 2.0 times 250 ms gives 500. NaN leaves the setting alone,
    // and 1e30 stops at the int limit, since converting it directly would be undefined.
    module.applyParameterChange (1, 2.0f, 0);
    EXPECT_EQ (module.humanizeMs, 500);
    module.applyParameterChange (1, std::numeric_limits<float>::quiet_NaN(), 0);
    EXPECT_EQ (module.humanizeMs, 500);
    module.applyParameterChange (17, 1e30f, 0);
    EXPECT_EQ (module.stepDelaysMs[15], std::numeric_limits<int>::max());
    EXPECT_EQ (module.getParameterDestinations (false).size(), 18);
}

TEST_F (TimingMidiModuleTest, HostileSettingsStaySound)
{
    // At this tempo a beat lasts 0.00288 samples, so swing cells are far shorter than one sample.
    info.tempo = 1e9;
    module.runState = MidiModule::running;

    const struct { int mode; int humanize; double swing; int delay; } cases[] {
        { TimingMidiModule::HUMANIZE, -1, 0.0, 0 },
        { TimingMidiModule::SWING, 0, std::numeric_limits<double>::quiet_NaN(), 0 },
        { TimingMidiModule::SWING, 0, std::numeric_limits<double>::infinity(), 0 },
        { TimingMidiModule::STEP_DELAYS, 0, 0.0, std::numeric_limits<int>::max() },
        { TimingMidiModule::STEP_DELAYS, 0, 0.0, std::numeric_limits<int>::min() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        module.timingMode = c.mode;
        module.humanizeMs = c.humanize;
        module.swingAmount = c.swing;
        module.stepDelaysMs.fill (c.delay);
        // Far more than the sixteen delays there are, so the count alone cannot keep the index
        // inside the array.
        module.delayStepCount = std::numeric_limits<int>::max();

        MidiRows input;
        for (int i = 0; i < 40; ++i)
            input.push_back ({ 37 * i, i % 2 == 0 ? 0x90 : 0x80, 60 + (i / 2) % 5, 100 });
        const auto out = runBlocks (input, 4096, 128);
        for (const auto& row : out)
            EXPECT_GE (row[0], 0);
        // Drops what is still waiting, such as notes delayed by the largest int in milliseconds,
        // before the next case begins.
        module.stop();
        block ({}, 8192, 128);
    }
}

TEST_F (TimingMidiModuleTest, StressEveryNoteOnGetsANoteOffInRandomWindows)
{
    juce::Random random (99);
    for (int run = 0; run < 30; ++run)
    {
        SCOPED_TRACE (run);
        TimingMidiModule timing { info, nullptr };
        timing.timingMode = 1 + run % 3;
        timing.random.setSeed (run);
        timing.swingAmount = random.nextDouble();
        timing.humanizeMs = random.nextInt (50);
        for (auto& d : timing.stepDelaysMs)
            d = random.nextInt (30);
        timing.runState = MidiModule::running;

        std::map<std::pair<int, int>, int> sounding;
        std::array<int, 128> keyDown {};
        juce::uint64 position = 0;
        for (int blockIndex = 0; blockIndex < 60; ++blockIndex)
        {
            const int size = 256;
            juce::MidiBuffer buffer;
            std::array<int, 6> times {};
            for (auto& at : times)
                at = random.nextInt (size);
            // keyDown picks note-on or note-off in loop order, so the times must rise; unsorted, a
            // note-off could land in the buffer ahead of its note-on.
            std::sort (times.begin(), times.end());
            for (const int at : times)
            {
                if (blockIndex >= 58)
                    break;
                const int note = 60 + random.nextInt (6);
                const juce::uint8 on[3] { 0x90, (juce::uint8) note, 100 };
                const juce::uint8 off[3] { 0x80, (juce::uint8) note, 0 };
                if (keyDown[(size_t) note] == 0) { buffer.addEvent (on, 3, at); keyDown[(size_t) note] = 1; }
                else { buffer.addEvent (off, 3, at); keyDown[(size_t) note] = 0; }
            }
            // The keys are up by now, but a humanize delay can reach 49 ms, or 2352 samples, and
            // only 512 samples remain. stop has to settle the rest by dropping waiting notes and
            // ending released ones that still sound.
            if (blockIndex == 58)
                timing.stop();
            // Lifting the held keys on the last sample of this block gives each note-on its
            // note-off before stop is called.
            if (blockIndex == 57)
                for (int note = 0; note < 128; ++note)
                    if (keyDown[(size_t) note] != 0)
                    {
                        const juce::uint8 off[3] { 0x80, (juce::uint8) note, 0 };
                        buffer.addEvent (off, 3, size - 1);
                        keyDown[(size_t) note] = 0;
                    }

            // Random windows covering the block.
            int start = 0;
            while (start < size)
            {
                // Windows are 1 to 256 samples long, cut to what is left of the block. position
                // stays at the block's start and only the offset moves, so a later window must not
                // disturb what earlier ones wrote to the same buffer.
                const int length = juce::jmin (size - start, 1 + random.nextInt (size));
                timing.process (buffer, length, position, start, false);
                start += length;
            }
            for (const auto event : buffer)
            {
                // The key joins channel and note number. Below, a note-on with velocity 0 counts
                // as a note-off, as MIDI defines it.
                const auto key = std::make_pair ((event.data[0] & 0x0F), (int) event.data[1]);
                // A receiver ends a note number on its channel with the next note-off, so what
                // must hold is that no key's last word is a note-on.
                if ((event.data[0] & 0xF0) == 0x90 && event.data[2] > 0)
                    sounding[key] = 1;
                else if ((event.data[0] & 0xF0) == 0x80 || (event.data[0] & 0xF0) == 0x90)
                    sounding[key] = 0;
            }
            position += (juce::uint64) size;
        }

        for (const auto& [key, count] : sounding)
            EXPECT_EQ (count, 0) << "note " << key.second;
    }
}

TEST_F (TimingMidiModuleTest, ProcessAllocatesNothingOnceSettled)
{
    for (const int mode : { 1, 2, 3 })
    {
        SCOPED_TRACE (mode);
        module.timingMode = mode;
        // A delay on each step keeps notes waiting in step mode whatever the index is.
        module.stepDelaysMs.fill (1);
        module.random.setSeed (mode);
        module.runState = MidiModule::running;
        // Allocating in an audio callback can block and cause dropouts, so a settled module must
        // get by with the memory it already holds.
        EXPECT_EQ (allocationsOnceSettled (module, 8, true), 0u);
    }
}
