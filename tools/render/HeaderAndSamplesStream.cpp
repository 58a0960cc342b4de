/*
 * Joins a block in memory and a range of a file into one seekable stream. A single position runs
 * across both: below the header's size it indexes the header, above it it maps to an offset in the
 * file. The total length is fixed at construction, and both reading and seeking are held to it.
 */
#include "HeaderAndSamplesStream.h"

namespace
{
// The header's length and the stretch's, or the header's alone when the stretch is empty or its
// length cannot be told: whatever the caller computed, the stream never claims more than that.
juce::int64 lengthOf (const juce::MemoryBlock& header, juce::int64 start, juce::int64 end)
{
    const auto headerSize = (juce::int64) header.getSize();
    juce::int64 stretch = 0, total = 0;
    // The start and order are tested first, then the sums are made with overflow checks, so
    // extreme offsets give the header alone instead of a wrapped length.
    if (start < 0 || end <= start || __builtin_sub_overflow (end, start, &stretch)
        || __builtin_add_overflow (headerSize, stretch, &total))
        return headerSize;
    return total;
}
} // namespace

// The length is computed from the header member, so header must stay declared before length.
HeaderAndSamplesStream::HeaderAndSamplesStream (const juce::File& source, juce::MemoryBlock headerBytes, juce::int64 start,
                                                juce::int64 end)
    : file (source), header (std::move (headerBytes)), from (start), length (lengthOf (header, start, end))
{
}

juce::int64 HeaderAndSamplesStream::getTotalLength()
{
    return length;
}

bool HeaderAndSamplesStream::isExhausted()
{
    return position >= length;
}

int HeaderAndSamplesStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0 || position < 0 || position >= length)
        return 0;

    auto* dest = static_cast<char*> (destBuffer);
    const auto headerSize = (juce::int64) header.getSize();
    auto wanted = (int) juce::jmin ((juce::int64) maxBytesToRead, length - position);
    auto done = 0;

    // A read may straddle the join. With a 44-byte header and position 40, a request for 10 takes
    // 4 bytes here and 6 from the file at from.
    if (position < headerSize)
    {
        const auto fromHeader = (int) juce::jmin ((juce::int64) wanted, headerSize - position);
        std::memcpy (dest, static_cast<const char*> (header.getData()) + position, (size_t) fromHeader);
        done += fromHeader;
        wanted -= fromHeader;
        position += fromHeader;
    }
    if (wanted > 0)
    {
        // Seeks on every read, so setPosition need not touch the file. If the seek fails, the
        // header bytes already copied still count.
        if (! file.setPosition (from + position - headerSize))
            return done;
        const auto got = file.read (dest + done, wanted);
        if (got > 0)
        {
            const auto taken = juce::jmin (got, wanted);
            done += taken;
            position += taken;
        }
    }
    return done;
}

juce::int64 HeaderAndSamplesStream::getPosition()
{
    return position;
}

bool HeaderAndSamplesStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit ((juce::int64) 0, length, newPosition);
    return true;
}
