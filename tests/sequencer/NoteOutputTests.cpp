/*
 * Checks the MIDI a step module writes: which notes start, where they end, and which input events
 * pass through, change or disappear. The fixture holds one module with 100-sample steps; a test
 * either sends whole blocks through host.run, which can split them into windows, or calls process
 * on a buffer directly. Output is read back as Event values of sample, status byte, note and
 * velocity, so expectations can be exact lists. The module carries its step clock, run state and
 * active notes from one call to the next, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "MidiHostStandIn.h"
#include "TestStepMidiModule.h"
#include "sequencer/PerThreadRandom.h"
#include "support/AllocationGuard.h"

#include <map>

namespace
{
using Event = MidiHostStandIn::Event;

// Events given for the same sample keep their list order, because MidiBuffer inserts a new event
// after those already at that position.
juce::MidiBuffer midi (std::initializer_list<std::pair<int, juce::MidiMessage>> events)
{
    juce::MidiBuffer buffer;
    for (const auto& [sample, message] : events)
        buffer.addEvent (message, sample);
    return buffer;
}

juce::MidiMessage on (int channel, int note, int velocity = 100)
{
    // The cast selects the JUCE overload taking a velocity of 0 to 127; the other one takes a
    // float from 0 to 1.
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

juce::MidiMessage off (int channel, int note)
{
    // Without a velocity argument the message carries 0, so a note-off that passes through is
    // expected with 0 as its last value.
    return juce::MidiMessage::noteOff (channel, note);
}

// A module stepping every 100 samples (48 kHz), its voices walking 0, 2, 4, 7.
class NoteOutput : public ::testing::Test
{
protected:
    NoteOutput()
    {
        module.progression.synced = false;
        module.progression.seconds = 100.0 / 48000.0;
    }

    void useMidiSteps()
    {
        module.progression.style = MidiModule::MIDI;
        module.progression.channels.fill (0);
    }

    // Declared first because the host and the module are both constructed from it, and members are
    // built in declaration order and destroyed in reverse.
    PlaybackInfo info;
    MidiHostStandIn host { info };
    TestStepMidiModule module { info, nullptr };
};
} // namespace

TEST_F (NoteOutput, GeneratesAStepNoteWithItsGate)
{
    module.runState = MidiModule::running;
    module.keepOriginalNotes = false;

    const auto first = MidiHostStandIn::events (host.run (module, {}, 256));
    // Gate 1.0 of a 100-sample step ends 16 samples before the next step; velocity 0.8 gives 101.
    const std::vector<Event> expected { { 0, 0x90, 0, 101 },  { 84, 0x80, 0, 0 },   { 100, 0x90, 2, 101 },
                                        { 184, 0x80, 2, 0 }, { 200, 0x90, 4, 101 } };
    EXPECT_EQ (first, expected);

    // The third note starts at 200 and ends at 284, which is sample 28 of this block, so its
    // pending end must survive the block boundary.
    const auto second = MidiHostStandIn::events (host.run (module, {}, 100));
    ASSERT_FALSE (second.empty());
    EXPECT_EQ (second.front(), (Event { 28, 0x80, 4, 0 }));
}

TEST_F (NoteOutput, ChannelParameterZeroOrMissingMakesNoNotes)
{
    module.runState = MidiModule::running;
    // At 100 samples a step, 512 samples would hold six steps, at 0 to 500, so an empty result
    // means each one was silenced.
    host.setChannel (0);
    EXPECT_TRUE (MidiHostStandIn::events (host.run (module, {}, 512)).empty());

    info.channelParameters[0] = nullptr;
    EXPECT_TRUE (MidiHostStandIn::events (host.run (module, {}, 512)).empty());
}

TEST_F (NoteOutput, WindowEdgesAndModifyRules)
{
    module.setModuleType (MidiModule::MODIFY, false, true);
    module.setModifyMode (MidiModule::SEMITONES, false, true);
    module.steps[0] = 2.0;

    struct Case
    {
        const char* name;
        juce::MidiBuffer input;
        std::vector<Event> output;
    };
    // Polyphonic aftertouch on channel 1 for note 60 with pressure 77, added as raw bytes after
    // the note-on so that the note is already transposed when it arrives.
    const juce::uint8 aftertouch[] { 0xA0, 60, 77 };
    juce::MidiBuffer withAftertouch = midi ({ { 3, on (1, 60) } });
    withAftertouch.addEvent (aftertouch, 3, 5);

    // The window is samples 0 to 63 and the first step adds 2 semitones: 61 at sample 63 becomes
    // 63, while 70 at sample 64 lies outside and stays as it came.
    const Case cases[] {
        { "transposed on the listening channel", midi ({ { 10, on (1, 60) } }), { { 10, 0x90, 62, 100 } } },
        { "other channels and controllers removed", midi ({ { 10, on (2, 60) }, { 12, juce::MidiMessage::controllerEvent (1, 7, 9) } }), {} },
        { "last sample handled, next window's first kept", midi ({ { 63, on (1, 61) }, { 64, on (1, 70) } }),
          { { 63, 0x90, 63, 100 }, { 64, 0x90, 70, 100 } } },
        { "unmatched note-off passes", midi ({ { 4, off (1, 50) } }), { { 4, 0x80, 50, 0 } } },
        { "aftertouch follows the transposed note", withAftertouch, { { 3, 0x90, 62, 100 }, { 5, 0xA0, 62, 77 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Some cases leave a note sounding, and a leftover would change how a later case's
        // note-off or aftertouch is matched. The input is copied because process rewrites the
        // buffer in place.
        module.activeNotes.clear();
        auto buffer = c.input;
        module.process (buffer, 64, 0, 0, false);
        EXPECT_EQ (MidiHostStandIn::events (buffer), c.output);
    }

    // A matching note-off ends the transposed note.
    module.activeNotes.clear();
    // The note-off names 60 but the sounding note is 62, so the module must find the note it
    // started from that source and end it under its new number.
    auto buffer = midi ({ { 1, on (1, 60) }, { 9, off (1, 60) } });
    module.process (buffer, 64, 0, 0, false);
    EXPECT_EQ (MidiHostStandIn::events (buffer), (std::vector<Event> { { 1, 0x90, 62, 100 }, { 9, 0x80, 62, 0 } }));
    EXPECT_TRUE (module.activeNotes.empty());
}

TEST_F (NoteOutput, PauseEndsNotesAndStopRewinds)
{
    module.runState = MidiModule::running;
    module.keepOriginalNotes = false;
    host.run (module, {}, 150); // notes at 0 and 100; the second still sounds

    module.pause();
    // The split at 10 makes two windows. The first carries out the pause and ends the note at 0;
    // the second must not end it again.
    const auto paused = MidiHostStandIn::events (host.run (module, {}, 64, { 10 }));
    EXPECT_EQ (paused, (std::vector<Event> { { 0, 0x80, 2, 0 } }));
    EXPECT_EQ (module.runState.load(), MidiModule::idle);

    // Play continues from the step it was on; stop then play starts at the first step.
    module.runState = MidiModule::running;
    const auto resumed = MidiHostStandIn::events (host.run (module, {}, 100));
    ASSERT_FALSE (resumed.empty());
    EXPECT_EQ (resumed.front().note, 4);

    module.stop();
    // Stopping is a request that the next run carries out, so one block has to pass before the
    // module is set running again.
    host.run (module, {}, 64);
    module.runState = MidiModule::running;
    const auto restarted = MidiHostStandIn::events (host.run (module, {}, 64));
    ASSERT_FALSE (restarted.empty());
    EXPECT_EQ (restarted.front(), (Event { 0, 0x90, 0, 101 }));
}

TEST_F (NoteOutput, MidiStepsLegatoAndGateFour)
{
    useMidiSteps();
    module.keepOriginalNotes = false;

    struct Case
    {
        const char* name;
        int gateType;
        std::vector<int> splits;
        juce::MidiBuffer input;
        std::vector<Event> output;
    };
    // A legato end falls 16 samples before the next note-on: 40 - 16 = 24. With the split at 30,
    // 35 - 16 = 19 is in a window already written, so the end moves to 30.
    const Case cases[] {
        { "legato at 0 and at 40", 5, {}, midi ({ { 0, on (1, 60) }, { 40, on (1, 61) } }),
          { { 0, 0x90, 0, 101 }, { 24, 0x80, 0, 0 }, { 40, 0x90, 2, 101 } } },
        // A legato end before a later window's start goes to that start, never lost.
        { "legato in a window starting later", 5, { 30 }, midi ({ { 0, on (1, 60) }, { 35, on (1, 61) } }),
          { { 0, 0x90, 0, 101 }, { 30, 0x80, 0, 0 }, { 35, 0x90, 2, 101 } } },
        { "gate four ends at the note-off", 4, {}, midi ({ { 0, on (1, 60) }, { 20, off (1, 60) } }),
          { { 0, 0x90, 0, 101 }, { 20, 0x80, 0, 0 } } },
        { "gate four forwards an unmatched note-off", 4, {}, midi ({ { 20, off (1, 60) } }), { { 20, 0x80, 60, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        module.activeNotes.clear();
        // Each case expects voice 0 first, so the position left by the previous case has to be
        // reset.
        module.rewindSequence();
        module.gateLengthType = c.gateType;
        EXPECT_EQ (MidiHostStandIn::events (host.run (module, c.input, 64, c.splits)), c.output);
    }
}

TEST_F (NoteOutput, AddingStartsASubInstancePerNote)
{
    module.setModuleType (MidiModule::ADDING, false, true);
    module.progression.synced = false;
    module.progression.seconds = 100.0 / 48000.0;
    module.addingProbability = 1.0;
    module.length = 2;

    const auto out = MidiHostStandIn::events (host.run (module, midi ({ { 10, on (3, 60, 90) } }), 256));
    // The sub-instance plays the two-step sequence from the note, on its channel and velocity; the
    // original note is not kept, as the first step repeats it.
    std::vector<Event> noteOns;
    for (const auto& e : out)
        if ((e.status & 0xF0) == 0x90)
            noteOns.push_back (e);
    // With steps of 100 samples a third note at 210 would still fit in the 256-sample block, so a
    // count of two also shows that the sub-instance stops after its length.
    ASSERT_EQ (noteOns.size(), 2u);
    EXPECT_EQ (noteOns[0], (Event { 10, 0x92, 60, 90 }));
    EXPECT_EQ (noteOns[1].note, 62);
}

TEST_F (NoteOutput, InvariantEveryNoteEndsAndStaysInItsWindow)
{
    // Both generators get fixed seeds, the thread's own and the local one that shapes the input,
    // so a failing run can be repeated.
    PerThreadRandom::seedThisThreadForTesting (99);
    juce::Random random (2024);

    for (const auto mode : { MidiModule::GENERATE, MidiModule::MODIFY })
    {
        SCOPED_TRACE (mode);
        TestStepMidiModule subject (info, nullptr);
        subject.progression.synced = false;
        // Gives a step of 20 to 219 samples, so a block of up to 300 may hold many steps or none.
        subject.progression.seconds = (20.0 + random.nextInt (200)) / 48000.0;
        subject.setModuleType (mode, false, true);
        subject.keepOriginalNotes = false;
        subject.runState = MidiModule::running;

        // Note-ons minus note-offs for each channel and note, kept across all blocks of one mode
        // because a note may end in a later block than it started.
        std::map<std::pair<int, int>, int> sounding;
        const auto account = [&sounding] (const juce::MidiBuffer& buffer, int numSamples)
        {
            for (const auto metadata : buffer)
            {
                EXPECT_GE (metadata.samplePosition, 0);
                EXPECT_LT (metadata.samplePosition, numSamples);
                const auto status = metadata.data[0] & 0xF0;
                const auto key = std::make_pair (metadata.data[0] & 0x0F, (int) metadata.data[1]);
                // A note-on with velocity 0 is a note-off in MIDI, so it falls through to the
                // decrement.
                if (status == 0x90 && metadata.data[2] > 0)
                    ++sounding[key];
                else if (status == 0x80 || status == 0x90)
                    --sounding[key];
            }
        };

        for (int block = 0; block < 300; ++block)
        {
            const int numSamples = 1 + random.nextInt (300);
            juce::MidiBuffer input;
            for (int n = random.nextInt (6); n > 0; --n)
            {
                const int sample = random.nextInt (numSamples);
                const int note = 60 + random.nextInt (4);
                input.addEvent (random.nextBool() ? on (1, note) : off (1, note), sample);
                if (random.nextInt (4) == 0)
                    input.addEvent (on (1, note + 1), sample); // sharing a sample
            }

            std::vector<int> splits;
            // Split points strictly increase and stay inside the block, as each advance is at
            // least 1. At most three are taken, giving up to four windows.
            for (int s = 1 + random.nextInt (numSamples); s < numSamples && splits.size() < 3; s += 1 + random.nextInt (numSamples))
                splits.push_back (s);

            // The call that carries out a pause or stop leaves its window's input as it came; this
            // run judges the module's own notes, so such blocks bring none.
            if (random.nextInt (20) == 0)
            {
                subject.pause();
                input.clear();
            }
            else if (random.nextInt (30) == 0)
            {
                subject.stop();
                input.clear();
            }
            else if (subject.runState.load() == MidiModule::idle)
            {
                subject.runState = MidiModule::running;
            }

            account (host.run (subject, input, numSamples, splits), numSamples);
        }

        subject.stop();
        // The first block carries out the stop and the second collects anything still written
        // afterwards; both count towards the balance.
        account (host.run (subject, {}, 64), 64);
        account (host.run (subject, {}, 64), 64);

        // Input note-offs that match nothing pass through, so a count may fall below zero; what
        // must never happen is a note left sounding.
        for (const auto& [key, count] : sounding)
            EXPECT_LE (count, 0) << "channel " << key.first + 1 << " note " << key.second;
    }
}

TEST_F (NoteOutput, ProcessAllocatesNothingOnceGrown)
{
    module.runState = MidiModule::running;
    module.keepOriginalNotes = false;
    const auto input = midi ({ { 3, on (1, 60) }, { 40, off (1, 60) }, { 41, juce::MidiMessage::controllerEvent (1, 1, 2) } });

    // The host's buffer has room of its own, as a host's does.
    juce::MidiBuffer buffer;
    buffer.ensureSize (4096);
    // Clearing keeps the buffer's storage, and a sample count of -1 copies all the input events.
    const auto refill = [&buffer, &input]
    {
        buffer.clear();
        buffer.addEvents (input, 0, -1, 0);
    };

    // These 2560 samples cover about 25 steps, enough for the module's containers to reach their
    // working size before anything is counted.
    for (int i = 0; i < 20; ++i)
    {
        refill();
        module.process (buffer, 128, host.position, 0, false);
        host.position += 128;
    }

    for (const auto mode : { MidiModule::GENERATE, MidiModule::MODIFY })
    {
        module.setModuleType (mode, false, true);
        refill();
        // An uncounted pass in the new mode, so that growth caused by the switch does not show up
        // in the count.
        module.process (buffer, 128, host.position, 0, false);
        refill();
        // Counting begins after the refill, so only the two process calls below are measured. They
        // cover samples 0 to 63 and 64 to 127 of the same buffer.
        const ScopedAllocationCount allocations;
        module.process (buffer, 64, host.position, 0, false);
        module.process (buffer, 64, host.position, 64, false);
        EXPECT_EQ (allocations.count(), 0u) << mode;
    }
}
