/*
 * Checks the binary form of a progression, from writing through reading to the repair of bad
 * fields. A helper writes the fields one by one without validation, so tests can produce records
 * that toStream would not be asked for, and another reads one record back. A bad style or division
 * discards the whole record, while bad seconds or channels are corrected on their own. Reading
 * past the end yields zeros, not defaults.
 */
#include <gtest/gtest.h>

#include "sequencer/ModulatorProgression.h"

#include <cmath>
#include <limits>

namespace
{
// A stream form with the given fields, written as the peer writes it.
juce::MemoryBlock streamOf (int style, bool synced, int division, double seconds, std::array<int, 7> channels = {},
                            bool reservedA = true, bool reservedB = true)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (style);
    out.writeBool (synced);
    out.writeInt (division);
    out.writeDouble (seconds);
    for (const auto c : channels)
        out.writeInt (c);
    out.writeBool (reservedA);
    out.writeBool (reservedB);
    // The stream may enlarge the block beyond what was written; flushing trims it to the real 47
    // bytes: 4 + 1 + 4 + 8 + 28 + 2.
    out.flush();
    return block;
}

ModulatorProgression read (const juce::MemoryBlock& block)
{
    // The stream refers to the block without copying it, so the block has to outlive the read.
    juce::MemoryInputStream in (block, false);
    return ModulatorProgression::fromStream (in);
}
} // namespace

TEST (ModulatorProgression, RoundTripIsFortySevenBytes)
{
    ModulatorProgression p;
    p.style = ModulatorProgression::MIDI;
    p.synced = false;
    p.division = 22;
    p.seconds = 12.25;
    p.channels = { 1, 0, 16, 3, 0, 0, 9 };
    p.reservedA = false;

    juce::MemoryBlock block;
    {
        // The inner scope ends the stream before the block is measured, which trims spare space
        // from it.
        juce::MemoryOutputStream out (block, false);
        p.toStream (out);
    }
    ASSERT_EQ (block.getSize(), (size_t) ModulatorProgression::streamSize);
    // Compares with bytes written independently, so a mistake made alike in toStream and
    // fromStream cannot hide in the round trip.
    EXPECT_EQ (block, streamOf (3, false, 22, 12.25, { 1, 0, 16, 3, 0, 0, 9 }, false, true));
    EXPECT_EQ (read (block), p);
}

TEST (ModulatorProgression, FieldChecks)
{
    // Rows expecting these defaults carry a valid 7.0 seconds as well, which shows that nothing
    // from a refused record is kept.
    const ModulatorProgression defaults;
    const struct { const char* name; juce::MemoryBlock block; ModulatorProgression expected; } cases[] {
        { "style 4", streamOf (4, false, 3, 7.0), defaults },
        { "style -1", streamOf (-1, false, 3, 7.0), defaults },
        { "division 23", streamOf (1, false, 23, 7.0), defaults },
        { "division -1", streamOf (1, false, -1, 7.0), defaults },
        { "seconds -3", streamOf (1, true, 3, -3.0), [] { ModulatorProgression p; p.style = ModulatorProgression::PER_PASS; p.division = 3; p.seconds = 0.0; return p; }() },
        { "seconds 75", streamOf (1, true, 3, 75.0), [] { ModulatorProgression p; p.style = ModulatorProgression::PER_PASS; p.division = 3; p.seconds = 60.0; return p; }() },
        { "seconds NaN", streamOf (1, true, 3, std::nan ("")), [] { ModulatorProgression p; p.style = ModulatorProgression::PER_PASS; p.division = 3; p.seconds = 0.5; return p; }() },
        { "seconds inf", streamOf (1, true, 3, std::numeric_limits<double>::infinity()), [] { ModulatorProgression p; p.style = ModulatorProgression::PER_PASS; p.division = 3; p.seconds = 60.0; return p; }() },
        { "channels", streamOf (2, true, 9, 0.5, { 17, 16, -1, 5, 0, 99, 1 }), [] { ModulatorProgression p; p.channels = { 0, 16, 0, 5, 0, 0, 1 }; return p; }() },
        { "empty", juce::MemoryBlock(), [] { ModulatorProgression p; p.style = ModulatorProgression::NONE; p.synced = false; p.division = 0; p.seconds = 0.0; p.reservedA = p.reservedB = false; return p; }() },
    };

    // Seconds are limited to 0 to 60 and NaN becomes 0.5; channels outside 0 to 16 become 0. An
    // empty block is accepted as a record of zeros, since style 0 and division 0 are both valid.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (read (c.block), c.expected);
    }
}

TEST (ModulatorProgression, ShortStreamReadsZerosInItsTail)
{
    auto block = streamOf (2, true, 5, 1.5, { 4, 4, 4, 4, 4, 4, 4 });
    block.setSize (20); // style, synced, division, seconds and two channel bytes
    const auto p = read (block);
    EXPECT_EQ (p.style, ModulatorProgression::REGULAR);
    EXPECT_EQ (p.division, 5);
    EXPECT_EQ (p.seconds, 1.5);
    // The fields before the channels take 17 bytes, so the first channel is cut after three of its
    // four. An incomplete integer reads as 0, not as the 4 that was written.
    EXPECT_EQ (p.channels, (std::array<int, 7> {}));
    EXPECT_FALSE (p.reservedA);
}

TEST (ModulatorProgression, ARejectedRecordStillConsumesItsFullSize)
{
    // Two records back to back: the first is refused at its first field, the second must still
    // be read from the right place.
    juce::MemoryBlock both;
    both.append (streamOf (9, true, 1, 1.0).getData(), 47);
    both.append (streamOf (1, false, 4, 2.0, { 3, 0, 0, 0, 0, 0, 0 }).getData(), 47);

    juce::MemoryInputStream in (both, false);
    EXPECT_EQ (ModulatorProgression::fromStream (in), ModulatorProgression());
    // Stopping after the four-byte style would make the next read begin at byte 4, in the middle
    // of the refused record.
    EXPECT_EQ (in.getPosition(), 47);

    const auto second = ModulatorProgression::fromStream (in);
    EXPECT_EQ (second.style, ModulatorProgression::PER_PASS);
    EXPECT_EQ (second.division, 4);
    EXPECT_EQ (second.seconds, 2.0);
    EXPECT_EQ (second.channels[0], 3);
    EXPECT_EQ (in.getPosition(), 94);
}
