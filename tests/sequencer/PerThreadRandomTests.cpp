/*
 * Checks that each thread draws from its own generator, that seeding makes its draws repeatable,
 * and that an ActiveNote gets an id in range and takes its fields from a MIDI message. Seeding
 * affects just the calling thread, so a test seeds on the thread that later draws.
 */
#include <gtest/gtest.h>

#include "sequencer/ActiveNote.h"
#include "sequencer/PerThreadRandom.h"

#include <thread>

TEST (PerThreadRandom, SeedingRepeatsTheSequenceOnThisThreadOnly)
{
    PerThreadRandom::seedThisThreadForTesting (42);
    std::vector<int> first;
    for (int i = 0; i < 8; ++i)
        first.push_back (PerThreadRandom::get().nextInt (1000000));

    // Draws on another thread neither share this generator nor disturb it.
    juce::Random* otherGenerator = nullptr;
    std::thread other ([&otherGenerator] {
        otherGenerator = &PerThreadRandom::get();
        for (int i = 0; i < 100; ++i)
            PerThreadRandom::get().nextInt();
    });
    other.join();
    // Only the addresses are compared, since the other thread has ended and its generator may no
    // longer exist.
    EXPECT_NE (otherGenerator, &PerThreadRandom::get());

    PerThreadRandom::seedThisThreadForTesting (42);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (PerThreadRandom::get().nextInt (1000000), first[(size_t) i]);
}

TEST (ActiveNote, IdsAreDrawnInRange)
{
    PerThreadRandom::seedThisThreadForTesting (3);
    for (int i = 0; i < 2000; ++i)
    {
        const ActiveNote note;
        ASSERT_GE (note.noteId, 0);
        ASSERT_LE (note.noteId, 99999);
    }
}

TEST (ActiveNote, FromMessage)
{
    // A note-on status for channel 4 without its data bytes: the channel is still read, while note
    // and velocity must come out as 0.
    const unsigned char shortMessage[] { 0x93 };
    // For a controller the first data byte, 7, lands in the note number, but its value of 99 is
    // not taken as a velocity. A clock message has no channel, hence 0.
    const struct { const char* name; juce::MidiMessage message; int note; int channel; int velocity; } cases[] {
        { "note-on", juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), 60, 3, 100 },
        { "note-off", juce::MidiMessage::noteOff (16, 127, (juce::uint8) 64), 127, 16, 64 },
        { "controller", juce::MidiMessage::controllerEvent (2, 7, 99), 7, 2, 0 },
        { "clock", juce::MidiMessage::midiClock(), 0, 0, 0 },
        { "one byte", juce::MidiMessage (shortMessage, 1), 0, 4, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ActiveNote note (c.message);
        EXPECT_EQ (note.source.noteNumber, c.note);
        EXPECT_EQ (note.source.channel, c.channel);
        EXPECT_EQ (note.source.velocity, c.velocity);
        EXPECT_EQ (note.current.noteNumber, c.note);
        EXPECT_EQ (note.current.startTime, 0u);
        EXPECT_EQ (note.relativeGateLength, 1.0);
    }
}
