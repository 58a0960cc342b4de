#pragma once

#include <juce_core/juce_core.h>

// The shared text files of the link (registry and lock file): one entry per line, read split at LF,
// CR LF or CR, written with CR LF between lines and none after the last. Other instances in this
// process and the peer product rewrite the same files, so each rewrite goes through a unique sibling
// temporary file and an atomic rename, and every read-change-rename in this process holds one lock.
class LinkTextFile
{
public:
    static constexpr juce::int64 maxFileBytes = 1024 * 1024;

    // The lock that every read, change and rename of a link file in this process holds.
    static juce::CriticalSection& getLock();

    // False when the file cannot be read or is larger than maxFileBytes; such a file must not be
    // rewritten, since its lines would be lost. A missing file reads as no lines.
    static bool readLines (const juce::File& file, juce::StringArray& lines);

    // Joins the lines with CR LF and replaces the file through "<name><temporarySuffix><unique>".
    static bool writeLines (const juce::File& file, const juce::StringArray& lines, const juce::String& temporarySuffix);

    // The line's first word: its text up to the first space, tab, CR or LF, after any leading ones.
    static juce::String firstWord (const juce::String& line);
};
