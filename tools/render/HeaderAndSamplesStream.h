#pragma once

#include <juce_core/juce_core.h>

// A header held in memory followed by one stretch of a file, read as one stream: what the
// framework's reader of an uncompressed file is given in place of the whole file. Its end is the
// stretch's end, so the reader can walk no further.
class HeaderAndSamplesStream : public juce::InputStream
{
public:
    HeaderAndSamplesStream (const juce::File& file, juce::MemoryBlock header, juce::int64 from, juce::int64 to);

    bool failedToOpen() const { return file.failedToOpen(); }

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

private:
    juce::FileInputStream file;
    const juce::MemoryBlock header;
    const juce::int64 from, length;
    juce::int64 position = 0;
};
