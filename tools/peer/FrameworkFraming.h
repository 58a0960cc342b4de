#pragma once

#include <juce_core/juce_core.h>
#include <vector>

// The framework's own framing of every message on a link pipe: the magic number and the body's
// length, both 32-bit little-endian, then the body. The peer must speak it too.
class FrameworkFraming
{
public:
    static constexpr size_t headerBytes = 8;

    static juce::MemoryBlock wrap (const juce::MemoryBlock& body, juce::uint32 magic);

    // Splits a captured byte stream the way the link's reader does: a body of length 0 is skipped,
    // a header with another magic number, a negative length or one above maxBodyBytes stops the
    // reading, and an incomplete message at the end is left over.
    struct Split
    {
        std::vector<juce::MemoryBlock> bodies;
        bool stoppedOnBadHeader = false;
        size_t bytesConsumed = 0;
    };

    static Split split (const juce::MemoryBlock& stream, juce::uint32 magic, size_t maxBodyBytes);
};
