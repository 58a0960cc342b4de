/*
 * Checks LinkFrameReader, which cuts a byte stream into messages, against FrameworkFraming as the
 * reference. The first test builds a random, partly damaged stream, has FrameworkFraming split it
 * whole, then feeds the same bytes to the reader in small chunks and compares bodies, stop state
 * and leftover. The second sets up a half-received message by hand and checks that the reader can
 * drop it and go on.
 */
#include <gtest/gtest.h>

#include "link/IpcManager.h"
#include "link/LinkFrameReader.h"
#include "peer/FrameworkFraming.h"
#include "peer/WireBuilder.h"

namespace
{
constexpr juce::uint32 magic = IpcManager::messageMagic;
constexpr size_t cap = 64; // small, so that random lengths often cross it

// A stream of messages, some with hostile headers, then mutated byte by byte.
juce::MemoryBlock randomStream (juce::Random& random)
{
    WireBuilder stream;
    const auto numMessages = random.nextInt (8);
    for (int i = 0; i < numMessages; ++i)
    {
        const auto roll = random.nextInt (20);
        // The size runs from 0 to 64, both included, so empty bodies and bodies of exactly the cap
        // occur.
        juce::MemoryBlock body ((size_t) random.nextInt ((int) cap + 1));
        random.fillBitsRandomly (body.getData(), body.getSize());

        // Rolls 0, 1 and 2 of 20 give the bad headers: random values, a length of -1 to -1000, or
        // one of 65 to 100064, just past the cap and up.
        if (roll == 0)
            stream.int32 (random.nextInt()).int32 (random.nextInt()).bytes (body); // any header
        else if (roll == 1)
            stream.int32 (magic).int32 (-random.nextInt (1000) - 1);
        else if (roll == 2)
            stream.int32 (magic).int32 ((juce::int64) cap + 1 + random.nextInt (100000));
        else
            stream.bytes (FrameworkFraming::wrap (body, magic));
    }

    juce::MemoryBlock bytes = stream.get();
    const auto numMutations = random.nextInt (3);
    // The size check also keeps nextInt from being given an empty range.
    for (int i = 0; i < numMutations && bytes.getSize() > 0; ++i)
        bytes[random.nextInt ((int) bytes.getSize())] = (char) random.nextInt (256);

    // A cut-off end: half a message.
    if (random.nextBool() && bytes.getSize() > 0)
        bytes.setSize ((size_t) random.nextInt ((int) bytes.getSize()));
    return bytes;
}
} // namespace

TEST (LinkFrameReader, RandomStreamsInRandomChunksGiveExactlyTheFramedMessages)
{
    // The fixed seed repeats the same streams each time, but all runs draw from this one
    // generator, so a failing run can't be replayed without those before it.
    juce::Random random (20240611);

    for (int run = 0; run < 10000; ++run)
    {
        SCOPED_TRACE (run);
        const auto stream = randomStream (random);
        const auto expected = FrameworkFraming::split (stream, magic, cap);

        LinkFrameReader reader (magic, cap);
        std::vector<juce::MemoryBlock> bodies;
        size_t position = 0;

        while (position < stream.getSize() && ! reader.isStopped())
        {
            // Chunks as the pipe delivers them: from single bytes to the whole rest.
            const auto chunk = juce::jmin (stream.getSize() - position, (size_t) 1 + (size_t) random.nextInt (40));
            const auto used = reader.feed (static_cast<const char*> (stream.getData()) + position, chunk,
                                           [&] (const juce::MemoryBlock& body)
                                           {
                                               // A failed ASSERT here leaves only the lambda;
                                               // feeding goes on without that body.
                                               ASSERT_LE (body.getSize(), cap);
                                               ASSERT_GT (body.getSize(), 0u);
                                               bodies.push_back (body);
                                           });
            ASSERT_LE (used, chunk);
            position += used;
            // Using less than the chunk is allowed only on a stop. This also ends the test if the
            // reader takes nothing, which would otherwise loop forever.
            ASSERT_TRUE (used == chunk || reader.isStopped());
        }

        ASSERT_EQ (bodies.size(), expected.bodies.size());
        for (size_t i = 0; i < bodies.size(); ++i)
            ASSERT_TRUE (bodies[i] == expected.bodies[i]);
        EXPECT_EQ (reader.isStopped(), expected.stoppedOnBadHeader);
        // Bytes the reference left unconsumed must show as a message in progress.
        if (! reader.isStopped())
            EXPECT_EQ (reader.isMidMessage(), expected.bytesConsumed < stream.getSize());
    }
}

TEST (LinkFrameReader, AnAbandonedMessageLeavesTheNextHeaderReadable)
{
    LinkFrameReader reader (magic, cap);
    std::vector<juce::MemoryBlock> bodies;
    auto collect = [&] (const juce::MemoryBlock& body) { bodies.push_back (body); };

    const auto half = WireBuilder().int32 (magic).int32 (10).bytes ("abc", 3).get();
    reader.feed (half.getData(), half.getSize(), collect);
    EXPECT_TRUE (reader.isMidMessage());
    // The header announced 10 bytes and 3 came, so 7 are owed.
    EXPECT_EQ (reader.bytesWanted(), 7u);

    // Without this, the next frame's first 7 bytes would be taken as the rest of the old body.
    reader.abandonMessage();
    EXPECT_FALSE (reader.isMidMessage());
    const auto next = FrameworkFraming::wrap (juce::MemoryBlock ("xy", 2), magic);
    reader.feed (next.getData(), next.getSize(), collect);
    ASSERT_EQ (bodies.size(), 1u);
    EXPECT_TRUE (bodies[0] == juce::MemoryBlock ("xy", 2));
}
