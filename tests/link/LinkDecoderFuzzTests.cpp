/*
 * Feeds 120000 random or damaged frames to the frame reader and, for Data frames, to the message
 * reader, and checks that whatever they accept is consistent. Each round builds its bytes from
 * noise or a seed message, reads the frame, then the message in its payload, and hands the result
 * to checkDecodedMessage. One generator with a fixed seed drives all the choices, so a failing
 * round number stands for the same bytes in the next run.
 */
#include <gtest/gtest.h>

#include "LinkTestBytes.h"
#include "link/IpcManager.h"
#include "link/TandemMessage.h"

using LinkTestBytes::toHex;

namespace
{
// The same fields are filled whatever the kind; only the kind differs between the 14 seeds, from
// -1 to 12.
std::vector<juce::MemoryBlock> seedPayloads()
{
    std::vector<juce::MemoryBlock> seeds;
    for (int kind = -1; kind <= 12; ++kind)
    {
        TandemMessage message;
        message.kind = kind;
        message.address = 2;
        message.data.setSize (24, true);
        message.stateTypes = { 3, 1, 0, 7, 2 };
        message.stateData[0].setSize (5, true);
        message.stateData[3].setSize (3, true);
        message.looperCount = 3;
        message.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        message.midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64), 10);
        message.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 10);
        message.reverse.modes = { 2, 1, 0, 2, 1, 0, 2 };
        message.glideSeconds = 1.5;
        message.pitchClasses = { 0, 4, 7 };
        message.parameterXml = "<NRVTessary><PARAM id=\"a\" value=\"1.0\"/></NRVTessary>";
        message.presetName = "Preset";
        message.presetXml = "<NRVTessary/>";
        seeds.push_back (message.toMemoryBlock());
    }
    return seeds;
}

juce::MemoryBlock wrapInFrame (const juce::MemoryBlock& payload, juce::Random& random)
{
    IpcManager::IpcMessage frame;
    // Mostly Data frames, so that most of the work reaches the message reader.
    frame.kind = random.nextInt (4) != 0 ? IpcManager::IpcMessage::data : random.nextInt (8);
    frame.senderId = random.nextInt();
    // One frame in five gets client type 4, which ends the reading of the frame and leaves its
    // payload empty.
    frame.clientType = random.nextInt (5);
    frame.value = random.nextInt();
    frame.payload.replaceAll (payload.getData(), payload.getSize());
    return frame.toMemoryBlock();
}

void mutate (juce::MemoryBlock& bytes, juce::Random& random)
{
    static const juce::int64 extremes[] = { 0, 1, -1, 2, 3, 4, 7, 9, 64, 0x7fffffff, (juce::int64) 0x80000000, 0x40000000, 0xffff, 1 << 20 };

    const auto rounds = 1 + random.nextInt (4);
    for (int r = 0; r < rounds; ++r)
    {
        const auto size = (int) bytes.getSize();
        switch (random.nextInt (5))
        {
            case 0:
                if (size > 0)
                    bytes[(size_t) random.nextInt (size)] = (char) random.nextInt (256);
                break;
            case 1:
                if (size >= 4)
                {
                    const auto value = (juce::uint32) extremes[random.nextInt ((int) std::size (extremes))];
                    // The last possible start is size - 4, so all four bytes fit: with size 4,
                    // nextInt (1) gives 0.
                    const auto at = (size_t) random.nextInt (size - 3);
                    for (size_t i = 0; i < 4; ++i)
                        bytes[at + i] = (char) (value >> (8 * i));
                }
                break;
            case 2:
                // Cuts the block to any length from empty to unchanged; the + 1 also keeps the
                // argument of nextInt above 0 for an empty block.
                bytes.setSize ((size_t) random.nextInt (size + 1));
                break;
            case 3:
            {
                const auto extra = random.nextInt (16);
                for (int i = 0; i < extra; ++i)
                {
                    const auto b = (char) random.nextInt (256);
                    bytes.append (&b, 1);
                }
                break;
            }
            default:
                // The start is at most size - 5 and at most four bytes go, so the range stays
                // inside: with size 9, the furthest is bytes 4 to 7.
                if (size > 8)
                    bytes.removeSection ((size_t) random.nextInt (size - 4), (size_t) (1 + random.nextInt (4)));
                break;
        }
    }
}

juce::MemoryBlock randomBytes (juce::Random& random)
{
    juce::MemoryBlock bytes ((size_t) random.nextInt (160));
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

// Everything a decoded message holds can be walked safely, and writing it gives bytes that read
// back to the same message.
void checkDecodedMessage (const TandemMessage& message)
{
    size_t midiBytes = 0;
    for (const auto metadata : message.midi)
    {
        ASSERT_GT (metadata.numBytes, 0);
        // A MidiBuffer stores each event behind a 4-byte position and a 2-byte length, so a
        // three-byte note-on takes 9. The sum must match the buffer's size, or the walk did not
        // cover all of its bytes.
        midiBytes += (size_t) metadata.numBytes + 6;
        juce::ignoreUnused (metadata.getMessage());
    }
    ASSERT_EQ (midiBytes, (size_t) message.midi.data.size());

    const auto written = message.toMemoryBlock();
    // The second writing is compared with the first and not with the input, since a damaged
    // payload may be read in part and written back differently.
    const auto again = TandemMessage::tryFromMemoryBlock (written);
    ASSERT_TRUE (again.has_value());
    ASSERT_EQ (toHex (again->toMemoryBlock()), toHex (written));
}
} // namespace

TEST (LinkDecoderFuzz, RandomAndMutatedFramesAreReadSafely)
{
    juce::Random random (0x7e55a7);
    const auto seeds = seedPayloads();
    int framesRead = 0, messagesRead = 0;

    for (int i = 0; i < 120000; ++i)
    {
        juce::MemoryBlock frameBytes;
        switch (i % 4)
        {
            case 0: frameBytes = randomBytes (random); break;
            case 1: frameBytes = wrapInFrame (randomBytes (random), random); break;
            default:
            {
                auto payload = seeds[(size_t) random.nextInt ((int) seeds.size())];
                if (i % 4 == 2)
                    mutate (payload, random);
                frameBytes = wrapInFrame (payload, random);
                if (i % 4 == 3)
                    mutate (frameBytes, random);
                break;
            }
        }

        const auto frame = IpcManager::IpcMessage::fromMemoryBlock (frameBytes);
        if (! frame)
            continue;

        ++framesRead;
        ASSERT_GE (frame->kind, 0);
        ASSERT_LE (frame->kind, 6);
        // Missing integers read as 0, so a frame of three bytes is accepted although it is shorter
        // than a header; the 20 allows for that case.
        ASSERT_LE (frame->payload.getSize() + IpcManager::IpcMessage::headerBytes, juce::jmax ((size_t) 20, frameBytes.getSize()));

        if (frame->kind != IpcManager::IpcMessage::data)
            continue;

        if (const auto message = TandemMessage::tryFromMemoryBlock (frame->payload))
        {
            ++messagesRead;
            checkDecodedMessage (*message);
            // An ASSERT in checkDecodedMessage only leaves that function, so the loop has to stop
            // here; the output gives the round and the frame's bytes.
            if (::testing::Test::HasFatalFailure())
                FAIL() << "frame " << i << ": " << juce::String::toHexString (frameBytes.getData(), (int) frameBytes.getSize()).toStdString();
        }
    }

    // The mix reaches deep into the readers, not only their first checks.
    EXPECT_GT (framesRead, 60000) << framesRead;
    EXPECT_GT (messagesRead, 40000) << messagesRead;
}
