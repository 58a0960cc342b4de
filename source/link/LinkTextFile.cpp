/*
 * Turns a link file into lines and back: read splits the bytes, join rebuilds the text, and
 * writeLines replaces the file with it. Lines are kept without their line ends, so a rewrite turns
 * every kind into CR LF. No function here takes getLock itself; the caller must hold it from the
 * read to the write.
 */
#include "LinkTextFile.h"

#include "common/AtomicFileWriter.h"
#include "common/BoundedFileReader.h"

#include <thread>

juce::CriticalSection& LinkTextFile::getLock()
{
    static juce::CriticalSection lock;
    return lock;
}

bool LinkTextFile::readLines (const juce::File& file, Lines& lines, juce::int64 maxBytes)
{
    const auto result = read (file, lines, maxBytes);
    if (! result.wasRefused())
        return true;

    BoundedFileReader::logRefusal ("Tessary link", file, result, (size_t) juce::jmax ((juce::int64) 0, maxBytes));
    return false;
}

BoundedFileReader::Result LinkTextFile::read (const juce::File& file, Lines& lines, juce::int64 maxBytes)
{
    lines.clear();

    // A negative limit becomes 0, since the cast would otherwise turn it into a huge size.
    auto result = BoundedFileReader::read (file, (size_t) juce::jmax ((juce::int64) 0, maxBytes));
    if (! result.wasRead())
        return result;

    // Moved out so that the returned result carries no bytes.
    const auto bytes = std::move (result.bytes);
    result.bytes = juce::MemoryBlock();
    const auto* text = static_cast<const char*> (bytes.getData());
    const auto length = bytes.getSize();
    size_t start = 0;

    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '\n' && text[i] != '\r')
            continue;

        // For example, "a\r\n\nb" gives "a", an empty line and "b": the CR ends "a" and its LF is
        // skipped below.
        lines.emplace_back (text + start, i - start);
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }

    // A line end after the last line closes that line; it does not open an empty one.
    if (start < length)
        lines.emplace_back (text + start, length - start);

    return result;
}

std::string LinkTextFile::join (const Lines& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

std::atomic<int> LinkTextFile::writeDelayMsForTests { 0 };

bool LinkTextFile::writeLines (const juce::File& file, const Lines& lines, const juce::String& temporarySuffix)
{
    if (const auto delayMs = writeDelayMsForTests.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));

    const auto text = join (lines);
    return AtomicFileWriter::writeBytes (file, text.data(), text.size(), temporarySuffix, AtomicFileWriter::Flush::no);
}

std::string LinkTextFile::firstWord (const std::string& line)
{
    // Without a space or tab, find_first_of returns npos and the whole line is the word.
    return line.substr (0, line.find_first_of (" \t"));
}
