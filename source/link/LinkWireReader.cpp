/*
 * Values are decoded one after another from borrowed bytes by moving a single position that never
 * passes the size. A number that is cut short moves the position to the end, so later reads give
 * zero, false or empty instead of picking up bytes out of step. The bytes are not copied and must
 * outlive the reader.
 */
#include "LinkWireReader.h"

#include "common/Utf8Text.h"

// A null pointer counts as zero bytes whatever size is given, so the checks on the bytes left stop
// each read before the pointer is used.
LinkWireReader::LinkWireReader (const void* data, size_t numBytes) noexcept
    : bytes (static_cast<const juce::uint8*> (data)), size (data != nullptr ? numBytes : 0)
{
}

LinkWireReader::LinkWireReader (const juce::MemoryBlock& block) noexcept
    : LinkWireReader (block.getData(), block.getSize())
{
}

int LinkWireReader::readInt() noexcept
{
    if (getNumBytesRemaining() < 4)
    {
        position = size;
        return 0;
    }

    const auto value = (int) juce::ByteOrder::littleEndianInt (bytes + position);
    position += 4;
    return value;
}

bool LinkWireReader::readBool() noexcept
{
    if (position >= size)
        return false;

    return bytes[position++] != 0;
}

double LinkWireReader::readDouble() noexcept
{
    if (getNumBytesRemaining() < 8)
    {
        position = size;
        return 0.0;
    }

    const auto bits = juce::ByteOrder::littleEndianInt64 (bytes + position);
    position += 8;
    double value;
    static_assert (sizeof (value) == sizeof (bits));
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

bool LinkWireReader::readBlock (juce::MemoryBlock& block)
{
    block.reset();
    const auto length = readInt();

    if (length <= 0)
        return true;

    // On failure the four length bytes are already used up, and the position stays just behind
    // them.
    if ((juce::int64) length > (juce::int64) getNumBytesRemaining())
        return false;

    block.replaceAll (bytes + position, (size_t) length);
    position += (size_t) length;
    return true;
}

juce::String LinkWireReader::readString()
{
    const auto remaining = getNumBytesRemaining();
    if (remaining == 0)
        return {};

    const auto* start = bytes + position;
    const auto* zero = static_cast<const juce::uint8*> (std::memchr (start, 0, remaining));
    const auto length = zero != nullptr ? (size_t) (zero - start) : remaining;
    // The zero byte is stepped over but not decoded: for 'a', 'b', 0, 'c' the length is 2 and the
    // position moves by 3.
    position += zero != nullptr ? length + 1 : length;

    if (length == 0)
        return {};

    return Utf8Text::decode (start, length);
}
