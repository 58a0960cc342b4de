#include "HeaderAndSamplesStream.h"

HeaderAndSamplesStream::HeaderAndSamplesStream (const juce::File& source, juce::MemoryBlock headerBytes, juce::int64 start,
                                                juce::int64 end)
    : file (source), header (std::move (headerBytes)), from (start), length ((juce::int64) header.getSize() + juce::jmax ((juce::int64) 0, end - start))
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
    auto* dest = static_cast<char*> (destBuffer);
    const auto headerSize = (juce::int64) header.getSize();
    auto wanted = (int) juce::jlimit ((juce::int64) 0, length - position, (juce::int64) juce::jmax (0, maxBytesToRead));
    auto done = 0;

    if (position < headerSize && wanted > 0)
    {
        const auto fromHeader = (int) juce::jmin ((juce::int64) wanted, headerSize - position);
        std::memcpy (dest, static_cast<const char*> (header.getData()) + position, (size_t) fromHeader);
        done += fromHeader;
        wanted -= fromHeader;
        position += fromHeader;
    }
    if (wanted > 0)
    {
        if (! file.setPosition (from + position - headerSize))
            return done;
        const auto got = file.read (dest + done, wanted);
        if (got > 0)
        {
            done += got;
            position += got;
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
