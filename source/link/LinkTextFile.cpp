#include "LinkTextFile.h"

#include "common/Utf8Text.h"
#include "common/AtomicFileWriter.h"

juce::CriticalSection& LinkTextFile::getLock()
{
    static juce::CriticalSection lock;
    return lock;
}

bool LinkTextFile::readLines (const juce::File& file, juce::StringArray& lines)
{
    lines.clear();

    if (! file.existsAsFile())
        return ! file.exists();

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    const auto size = in.getTotalLength();
    if (size < 0 || size > maxFileBytes)
        return false;

    juce::MemoryBlock bytes;
    if (size > 0 && in.readIntoMemoryBlock (bytes, (ssize_t) size) != (size_t) size)
        return false;

    // Bytes that are not well-formed UTF-8 (a zero byte included) would not survive a rewrite:
    // such a file counts as unreadable and is left as it is.
    if (! Utf8Text::isWellFormed (bytes.getData(), bytes.getSize()))
        return false;

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    lines.addLines (text);

    // A line end after the last line closes that line; it does not open an empty one.
    if (text.endsWithChar ('\n') || text.endsWithChar ('\r'))
        lines.remove (lines.size() - 1);

    return true;
}

bool LinkTextFile::writeLines (const juce::File& file, const juce::StringArray& lines, const juce::String& temporarySuffix)
{
    return AtomicFileWriter::writeText (file, lines.joinIntoString ("\r\n"), temporarySuffix);
}

juce::String LinkTextFile::firstWord (const juce::String& line)
{
    auto isSeparator = [] (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };

    auto start = line.getCharPointer();
    while (! start.isEmpty() && isSeparator (*start))
        ++start;

    auto end = start;
    while (! end.isEmpty() && ! isSeparator (*end))
        ++end;

    return juce::String (start, end);
}
