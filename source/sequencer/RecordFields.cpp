/*
 * Moves single values between memory and a byte record whose order is little-endian on every
 * platform. The typed functions turn a value into raw bits, swap them on big-endian machines, and
 * go through one bounds-checked byte copy for reading and one for writing. Writing never enlarges
 * a block, so makeRecord has to come first with the full size.
 */
#include "RecordFields.h"

#include <cmath>

bool RecordFields::readBytes (const juce::MemoryBlock& block, size_t offset, void* dest, size_t numBytes) noexcept
{
    // The offset is tested first so that the subtraction can't wrap below zero. Reading 8 bytes at
    // offset 8 of a 12-byte block finds only 4 left, and the whole field becomes zero, not half a
    // value.
    if (offset > block.getSize() || block.getSize() - offset < numBytes)
    {
        std::memset (dest, 0, numBytes);
        return false;
    }

    std::memcpy (dest, static_cast<const char*> (block.getData()) + offset, numBytes);
    return true;
}

void RecordFields::writeBytes (juce::MemoryBlock& block, size_t offset, const void* source, size_t numBytes) noexcept
{
    if (offset > block.getSize() || block.getSize() - offset < numBytes)
        return;
    // Copying bytes puts no demand on alignment, so a double may sit at an offset such as 4.
    std::memcpy (static_cast<char*> (block.getData()) + offset, source, numBytes);
}

juce::int32 RecordFields::readInt (const juce::MemoryBlock& block, size_t offset) noexcept
{
    juce::uint32 raw = 0;
    readBytes (block, offset, &raw, sizeof (raw));
    return (juce::int32) juce::ByteOrder::swapIfBigEndian (raw);
}

double RecordFields::readDouble (const juce::MemoryBlock& block, size_t offset) noexcept
{
    // The bits stay in an integer until the swap is done, then memcpy turns them into a double
    // without breaking the aliasing rules.
    juce::uint64 raw = 0;
    readBytes (block, offset, &raw, sizeof (raw));
    raw = juce::ByteOrder::swapIfBigEndian (raw);
    double value = 0;
    std::memcpy (&value, &raw, sizeof (value));
    return value;
}

double RecordFields::readFiniteDouble (const juce::MemoryBlock& block, size_t offset, double fallback) noexcept
{
    const double value = readDouble (block, offset);
    // A field past the end reads as 0.0, which is finite, so it gives 0.0 and not the fallback.
    return std::isfinite (value) ? value : fallback;
}

float RecordFields::readFloat (const juce::MemoryBlock& block, size_t offset) noexcept
{
    juce::uint32 raw = 0;
    readBytes (block, offset, &raw, sizeof (raw));
    raw = juce::ByteOrder::swapIfBigEndian (raw);
    float value = 0;
    std::memcpy (&value, &raw, sizeof (value));
    return value;
}

bool RecordFields::readBool (const juce::MemoryBlock& block, size_t offset) noexcept
{
    juce::uint8 raw = 0;
    readBytes (block, offset, &raw, sizeof (raw));
    return raw != 0;
}

void RecordFields::writeInt (juce::MemoryBlock& block, size_t offset, juce::int32 value) noexcept
{
    // The cast to unsigned keeps the bit pattern, so negative values survive the round trip
    // through readInt.
    const auto raw = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    writeBytes (block, offset, &raw, sizeof (raw));
}

void RecordFields::writeDouble (juce::MemoryBlock& block, size_t offset, double value) noexcept
{
    juce::uint64 raw = 0;
    std::memcpy (&raw, &value, sizeof (raw));
    raw = juce::ByteOrder::swapIfBigEndian (raw);
    writeBytes (block, offset, &raw, sizeof (raw));
}

void RecordFields::writeFloat (juce::MemoryBlock& block, size_t offset, float value) noexcept
{
    juce::uint32 raw = 0;
    std::memcpy (&raw, &value, sizeof (raw));
    raw = juce::ByteOrder::swapIfBigEndian (raw);
    writeBytes (block, offset, &raw, sizeof (raw));
}

void RecordFields::writeBool (juce::MemoryBlock& block, size_t offset, bool value) noexcept
{
    // A flag is stored as exactly one byte, 0 or 1; the bytes after it are left untouched.
    const juce::uint8 raw = value ? 1 : 0;
    writeBytes (block, offset, &raw, sizeof (raw));
}

juce::MemoryBlock RecordFields::makeRecord (size_t size)
{
    // The second argument asks for zeroed memory, which gives gaps between fields a fixed content,
    // so equal settings produce equal records.
    return juce::MemoryBlock (size, true);
}
