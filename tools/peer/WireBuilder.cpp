/*
 * Appends each value to one growing block and returns the builder, so calls chain in the order the
 * bytes appear. Multi-byte numbers are split by shifts, which gives the same layout whatever the
 * machine's own byte order.
 */
#include "WireBuilder.h"

WireBuilder& WireBuilder::int32 (juce::int64 value)
{
    // Keeps the low 32 bits, so the wide parameter takes signed and unsigned values alike: -1 and
    // 4294967295 both give ff ff ff ff.
    const auto bits = (juce::uint32) value;
    const juce::uint8 b[] { (juce::uint8) bits, (juce::uint8) (bits >> 8), (juce::uint8) (bits >> 16), (juce::uint8) (bits >> 24) };
    data.append (b, sizeof (b));
    return *this;
}

WireBuilder& WireBuilder::int16 (int value)
{
    const juce::uint8 b[] { (juce::uint8) value, (juce::uint8) (value >> 8) };
    data.append (b, sizeof (b));
    return *this;
}

WireBuilder& WireBuilder::byte (int value)
{
    const auto b = (juce::uint8) value;
    data.append (&b, 1);
    return *this;
}

WireBuilder& WireBuilder::float64 (double value)
{
    juce::uint64 bits;
    // Copies the bit pattern rather than converting the value: 1.0 becomes 00 00 00 00 00 00 f0
    // 3f.
    std::memcpy (&bits, &value, sizeof (bits));
    for (int i = 0; i < 8; ++i)
        byte ((int) ((bits >> (8 * i)) & 0xff));
    return *this;
}

WireBuilder& WireBuilder::text (const juce::String& value)
{
    const auto utf8 = value.toUTF8();
    data.append (utf8.getAddress(), utf8.sizeInBytes());
    return *this;
}

WireBuilder& WireBuilder::bytes (const void* source, size_t size)
{
    data.append (source, size);
    return *this;
}

WireBuilder& WireBuilder::bytes (const juce::MemoryBlock& block)
{
    return bytes (block.getData(), block.getSize());
}

WireBuilder& WireBuilder::block (const juce::MemoryBlock& source)
{
    int32 ((juce::int64) source.getSize());
    return bytes (source);
}
