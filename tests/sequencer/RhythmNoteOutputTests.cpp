/*
 * Plays the rhythm module through its process call and compares the MIDI that comes out, as rows
 * of sample time, status byte and two data bytes. The fixture sets the timing so that a step lasts
 * 1000 samples, and the block runner splits input into buffers and turns output positions back
 * into absolute times. The tests cover generated notes, gating, quantising, pausing, allocation
 * and step values that are not finite. A module keeps its position and held notes between calls,
 * so blocks must be fed in time order and independent runs need their own module.
 */
#include <gtest/gtest.h>

#include "MidiEventList.h"
#include "SettledProcess.h"
#include "sequencer/RecordFields.h"
#include "sequencer/RhythmMidiModule.h"

#include <limits>

namespace
{
// A rhythm stepping every 1000 samples, played through consecutive 512-sample blocks, sending on
// channel 1.
class RhythmMidiModuleNoteOutput : public ::testing::Test
{
protected:
    RhythmMidiModuleNoteOutput()
    {
        info.sampleRate = 48000.0;
        info.channelParameters[0] = &channel;
        module.progression.synced = false;
        // Step times are free-running seconds here, not synced: 1000 / 48000 s at 48000 Hz is 1000
        // samples. The expected times in the tests rest on this and on the sample rate above.
        module.progression.seconds = 1000.0 / 48000.0;
        module.runState = MidiModule::running;
    }

    MidiRows runBlocks (const MidiRows& input, juce::int64 total, int blockSize = 512) { return runBlocks (module, input, total, blockSize); }

    // Total is rounded up to whole blocks: 9000 samples in blocks of 512 run to 9216, so rows
    // after the total can appear in the result. Input rows need not be sorted, as each block picks
    // those that fall inside it.
    MidiRows runBlocks (RhythmMidiModule& rhythm, const MidiRows& input, juce::int64 total, int blockSize = 512)
    {
        MidiRows out;
        for (juce::int64 start = 0; start < total; start += blockSize)
        {
            juce::MidiBuffer buffer;
            for (const auto& row : input)
                if (row[0] >= start && row[0] < start + blockSize)
                {
                    const juce::uint8 bytes[3] { (juce::uint8) row[1], (juce::uint8) row[2], (juce::uint8) row[3] };
                    // Positions in a buffer count from its own start: a row at 1100 lands in the
                    // block starting at 1024, at position 76. The output loop below adds the start
                    // back.
                    buffer.addEvent (bytes, 3, (int) (row[0] - start));
                }
            rhythm.process (buffer, blockSize, (juce::uint64) start, 0, false);
            for (auto row : midiRows (buffer))
            {
                row[0] += (int) start;
                out.push_back (row);
            }
        }
        return out;
    }

    // The playback info keeps a pointer to this parameter. Being declared first it is destroyed
    // last, after the info and the module.
    juce::AudioParameterInt channel { "channel", "Channel", 0, 16, 1 };
    PlaybackInfo info;
    RhythmMidiModule module { info, nullptr };
};
} // namespace

TEST_F (RhythmMidiModuleNoteOutput, GenerateSoundsTheOnStepsOfEveryPass)
{
    // Steps 0, 3 and 6 of 8: a note at each, ended 16 samples before the next step.
    const auto out = runBlocks ({}, 9000);
    // The row at 8000 is step 0 of the second pass. The next on-step would be at 11000, past the
    // end of the run.
    EXPECT_EQ (out, (MidiRows { { 0, 0x90, 0, 101 }, { 984, 0x80, 0, 0 }, { 3000, 0x90, 0, 101 }, { 3984, 0x80, 0, 0 },
                                { 6000, 0x90, 0, 101 }, { 6984, 0x80, 0, 0 }, { 8000, 0x90, 0, 101 }, { 8984, 0x80, 0, 0 } }));
}

TEST_F (RhythmMidiModuleNoteOutput, GenerateWithTheLastNoteReceived)
{
    module.useLastNote = true;
    // With original notes off, the received note-on at 100 must not appear in the output itself.
    module.keepOriginalNotes = false;
    const auto out = runBlocks ({ { 100, 0x91, 64, 90 } }, 4000);
    // Before any note-on the module's own note; then the received one on its channel.
    EXPECT_EQ (rowsOfKind (out, { 0x90 }), (MidiRows { { 0, 0x90, 0, 101 }, { 3000, 0x91, 64, 90 } }));
}

TEST_F (RhythmMidiModuleNoteOutput, GateDropsNotesOnOffSteps)
{
    module.setModuleType (MidiModule::MODIFY, false, true);
    // Step 0 (on) until 1000, step 1 (off) until 2000.
    const auto out = runBlocks ({ { 100, 0x90, 60, 100 }, { 200, 0x80, 60, 0 }, { 1100, 0x90, 62, 100 }, { 1200, 0x80, 62, 0 },
                                  { 1300, 0xB0, 7, 1 } },
                                2048);
    // Note 62 arrives during step 1, so its note-on and its note-off are both removed. The
    // controller message at 1300 falls in the same off step and still passes, since gating
    // concerns notes alone.
    EXPECT_EQ (out, (MidiRows { { 100, 0x90, 60, 100 }, { 200, 0x80, 60, 0 }, { 1300, 0xB0, 7, 1 } }));
}

TEST_F (RhythmMidiModuleNoteOutput, QuantiseLastOrAll)
{
    for (const int mode : { RhythmMidiModule::QUANTIZE_LAST, RhythmMidiModule::QUANTIZE_ALL })
    {
        SCOPED_TRACE (mode);
        RhythmMidiModule rhythm { info, nullptr };
        // A module built here has none of the fixture's set-up, so it takes over the timing and is
        // set running by hand.
        rhythm.progression = module.progression;
        rhythm.runState = MidiModule::running;
        rhythm.setModuleType (MidiModule::MODIFY, false, true);
        rhythm.rhythmMode = mode;

        // Held between steps 0 and 3, then sounded at step 3 (3000); 60 pressed twice is queued once.
        MidiRows out;
        for (int start = 0; start < 4096; start += 512)
        {
            // In absolute time the presses come at 1100, 1110 and 1200, all within off step 1.
            // They wait through step 2 as well, and step 3 starts at 3000 in the block beginning
            // at 2560.
            auto buffer = start == 1024 ? makeMidi ({ { 76, 0x90, 60, 100 }, { 86, 0x90, 60, 100 }, { 176, 0x90, 62, 90 } })
                                        : makeMidi ({});
            rhythm.process (buffer, 512, (juce::uint64) start, 0, false);
            for (auto row : midiRows (buffer))
                out.push_back ({ row[0] + start, row[1], row[2], row[3] });
        }

        // Quantising the last note keeps just the newest press, 62. Quantising all releases the
        // waiting notes together in the order they were pressed.
        const MidiRows expected = mode == RhythmMidiModule::QUANTIZE_LAST
                                      ? MidiRows { { 3000, 0x90, 62, 90 } }
                                      : MidiRows { { 3000, 0x90, 60, 100 }, { 3000, 0x90, 62, 90 } };
        EXPECT_EQ (rowsOfKind (out, { 0x90 }), expected);
    }
}

TEST_F (RhythmMidiModuleNoteOutput, PauseEndsNotesAtTheWindowStart)
{
    juce::MidiBuffer first;
    module.process (first, 512, 0, 0, false);
    ASSERT_EQ (midiRows (first), (MidiRows { { 0, 0x90, 0, 101 } }));

    module.pause();
    juce::MidiBuffer second;
    // The window is 100 samples long and starts at position 200 of the buffer. The note would have
    // ended at 984, position 472 here, so an end at 200 comes from the pause. The module turns
    // idle in this call.
    module.process (second, 100, 512, 200, false);
    EXPECT_EQ (midiRows (second), (MidiRows { { 200, 0x80, 0, 0 } }));
    EXPECT_EQ (module.runState.load(), MidiModule::idle);
}

TEST_F (RhythmMidiModuleNoteOutput, ProcessAllocatesNothingOnceSettled)
{
    module.setModuleType (MidiModule::MODIFY, false, true);
    // This mode can hold several waiting notes at once, so its storage is the most likely to grow
    // while processing.
    module.rhythmMode = RhythmMidiModule::QUANTIZE_ALL;
    EXPECT_EQ (allocationsOnceSettled (module, 40, true), 0u);
}

// Gates and velocities that are not numbers, from a settings block or set on the steps, sound the
// steps as the defaults do: every note ends, so the list of held notes does not grow.
TEST_F (RhythmMidiModuleNoteOutput, NonFiniteGatesAndVelocitiesSoundAsTheDefaults)
{
    const auto expected = runBlocks ({}, 9000);
    ASSERT_EQ (expected.size(), 8u);

    const double inf = std::numeric_limits<double>::infinity();
    for (const bool fromBlock : { true, false })
    {
        for (const double value : { std::numeric_limits<double>::quiet_NaN(), inf, -inf })
        {
            SCOPED_TRACE (std::to_string (value) + (fromBlock ? " from a settings block" : " set on the steps"));
            const auto make = [&]
            {
                auto rhythm = std::make_unique<RhythmMidiModule> (info, nullptr);
                rhythm->progression = module.progression;
                rhythm->runState = MidiModule::running;
                if (fromBlock)
                {
                    auto block = rhythm->serializeData();
                    for (size_t step = 0; step < (size_t) RhythmMidiModule::maxSteps; ++step)
                    {
                        // A step record is 24 bytes with its two doubles at 8 and 16, so step 1 is
                        // written at 32 and 40. Both get the same value.
                        RecordFields::writeDouble (block, 24 * step + 8, value);
                        RecordFields::writeDouble (block, 24 * step + 16, value);
                    }
                    rhythm->deserializeAndUpdateSettings (block);
                }
                else
                {
                    for (auto& step : rhythm->rhythm.steps)
                        step.gateLength = step.velocity = value;
                }
                return rhythm;
            };

            // Each run gets a new module, since position and held notes left by an earlier run
            // would shift the output.
            EXPECT_EQ (runBlocks (*make(), {}, 9000), expected);

            // Fifty passes later at most the note of the current step is held.
            auto longRun = make();
            // Fifty passes hold 150 on-steps, so notes that never ended would pile up in the list.
            // The last block runs to 400384, just after step 0 begins again at 400000, which is
            // why one held note is allowed.
            runBlocks (*longRun, {}, 50 * 8000);
            EXPECT_LE (longRun->activeNotes.size(), 1u);
        }
    }

    // A velocity far beyond 1 gives the loudest note, not an overflow.
    RhythmMidiModule loud { info, nullptr };
    loud.progression = module.progression;
    loud.runState = MidiModule::running;
    // Scaled to the MIDI range this is far outside an int, so it has to be limited before it is
    // converted.
    loud.rhythm.steps[0].velocity = 1.0e300;
    EXPECT_EQ (rowsOfKind (runBlocks (loud, {}, 512), { 0x90 }), (MidiRows { { 0, 0x90, 0, 127 } }));
}
