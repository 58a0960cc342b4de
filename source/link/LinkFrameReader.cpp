/*
 * Cuts a byte stream into length-prefixed bodies, keeping a partial header or body between calls
 * so that chunks may end anywhere. feed alternates between the header and body states and copies
 * at most bytesWanted bytes per turn. A bad header moves it to stopped, a state that no method
 * leaves.
 */
#include "LinkFrameReader.h"

LinkFrameReader::LinkFrameReader (juce::uint32 magicNumber, size_t maxBody) noexcept
    : magic (magicNumber), maxBodyBytes (maxBody)
{
}

size_t LinkFrameReader::bytesWanted() const noexcept
{
    switch (state)
    {
        case State::header: return headerBytes - received;
        case State::body:   return body.getSize() - received;
        case State::stopped: break;
    }
    return 0;
}

void LinkFrameReader::abandonMessage()
{
    if (state == State::stopped)
        return;

    state = State::header;
    received = 0;
    body.reset();
}

juce::String LinkFrameReader::getStopReason() const
{
    if (state != State::stopped)
        return {};
    // A wrong magic number is reported first, even when the length is bad too.
    if (stoppingMagic != magic)
        return "a message header with magic number 0x" + juce::String::toHexString ((int) stoppingMagic).paddedLeft ('0', 8)
               + " instead of 0x" + juce::String::toHexString ((int) magic).paddedLeft ('0', 8);
    if (stoppingLength < 0)
        return "a message header with a negative length (" + juce::String (stoppingLength) + ")";
    return "a message length of " + juce::String (stoppingLength) + " bytes, above the limit of "
           + juce::String ((juce::uint64) maxBodyBytes);
}

size_t LinkFrameReader::feed (const void* data, size_t size, const std::function<void (const juce::MemoryBlock&)>& onBody)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    size_t used = 0;

    while (used < size && state != State::stopped)
    {
        // Never crosses the end of the current part: with 3 header bytes held and 20 given, this
        // takes 5.
        const auto count = juce::jmin (bytesWanted(), size - used);

        if (state == State::header)
        {
            std::memcpy (header + received, bytes + used, count);
            used += count;
            received += count;

            if (received < headerBytes)
                continue;

            // Reset before the checks, so a length of 0 leaves the reader ready for the next
            // header.
            received = 0;
            const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (header + 4);

            if (juce::ByteOrder::littleEndianInt (header) != magic || length < 0 || (size_t) length > maxBodyBytes)
            {
                stoppingMagic = juce::ByteOrder::littleEndianInt (header);
                stoppingLength = length;
                state = State::stopped;
                break;
            }

            if (length > 0)
            {
                // Sized in full here because copyFrom does not grow the block.
                body.setSize ((size_t) length);
                state = State::body;
            }
        }
        else
        {
            body.copyFrom (bytes + used, (int) received, count);
            used += count;
            received += count;

            if (received == body.getSize())
            {
                // The state is reset and the body moved out before the callback, so onBody may
                // call abandonMessage without destroying the block it was given.
                state = State::header;
                received = 0;
                const auto complete = std::move (body);
                body = juce::MemoryBlock();
                onBody (complete);
            }
        }
    }

    return used;
}
