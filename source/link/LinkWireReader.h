#pragma once

#include <juce_core/juce_core.h>

// Reads the link's little-endian wire values from bytes that came from another process. Every read
// stays inside the bytes; a value whose bytes are not all present reads as zero (and uses up what is
// left). Lengths are checked against the bytes present before anything is allocated for them.
class LinkWireReader
{
public:
    LinkWireReader (const void* data, size_t size) noexcept;
    explicit LinkWireReader (const juce::MemoryBlock& block) noexcept;

    int readInt() noexcept;
    bool readBool() noexcept;
    double readDouble() noexcept;

    // A 32-bit length and that many bytes. A length of zero or less gives an empty block; a length
    // larger than the bytes left fails (false) and leaves the block empty.
    bool readBlock (juce::MemoryBlock& block);

    // UTF-8 text up to its zero byte or to the end of the data.
    juce::String readString();

    size_t getPosition() const noexcept { return position; }
    void setPosition (size_t newPosition) noexcept { position = juce::jmin (newPosition, size); }
    size_t getNumBytesRemaining() const noexcept { return size - position; }
    const juce::uint8* getCurrentData() const noexcept { return bytes + position; }

private:
    const juce::uint8* bytes;
    size_t size;
    size_t position = 0;
};
