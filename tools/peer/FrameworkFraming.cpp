/*
 * Builds and takes apart length-prefixed messages: wrap puts the magic number and the body's size
 * before a body, and split walks a captured stream by the same layout, collecting bodies until a
 * header is bad or a message is incomplete.
 */
#include "FrameworkFraming.h"

juce::MemoryBlock FrameworkFraming::wrap (const juce::MemoryBlock& body, juce::uint32 magic)
{
    juce::MemoryOutputStream out (headerBytes + body.getSize());
    out.writeInt ((int) magic);
    out.writeInt ((int) (juce::uint32) body.getSize());
    out.write (body.getData(), body.getSize());
    return out.getMemoryBlock();
}

FrameworkFraming::Split FrameworkFraming::split (const juce::MemoryBlock& stream, juce::uint32 magic, size_t maxBodyBytes)
{
    Split result;
    const auto* bytes = static_cast<const juce::uint8*> (stream.getData());
    const auto size = stream.getSize();
    size_t position = 0;

    while (size - position >= headerBytes)
    {
        const auto header = juce::ByteOrder::littleEndianInt (bytes + position);
        const auto signedLength = (int) juce::ByteOrder::littleEndianInt (bytes + position + 4);

        if (header != magic || signedLength < 0 || (size_t) signedLength > maxBodyBytes)
        {
            result.stoppedOnBadHeader = true;
            break;
        }

        // A body of length 0 is skipped.
        const auto length = (size_t) signedLength;

        // position stays at this message's header, so bytesConsumed counts whole messages only: a
        // 5-byte body followed by 6 stray bytes gives 13.
        if (size - position - headerBytes < length)
            break;

        if (length > 0)
            result.bodies.emplace_back (bytes + position + headerBytes, length);

        position += headerBytes + length;
    }

    result.bytesConsumed = position;
    return result;
}
