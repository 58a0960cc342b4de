#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <string>

#include "common/BoundedFileReader.h"
#include <vector>

// The shared text files of the link (registry and lock file): one entry per line, read split at LF,
// CR LF or CR, written with CR LF between lines and none after the last. Other products write them
// too, so lines are handled as bytes: a line this product does not change is written back exactly
// as it was read, whatever its bytes. Other instances in this process and the peer product rewrite
// the same files, so each rewrite goes through a unique sibling temporary file and an atomic rename,
// and every read-change-rename in this process holds one lock (and, between processes of this
// product, the folder's lock: LinkFolderLock).
class LinkTextFile
{
public:
    using Lines = std::vector<std::string>;

    static constexpr juce::int64 maxFileBytes = 1024 * 1024;

    // The lock that every read, change and rename of a link file in this process holds.
    static juce::CriticalSection& getLock();

    // False when the file cannot be read or is larger than maxBytes; such a file must not be
    // rewritten, since its lines would be lost. A missing file reads as no lines. A refusal is logged.
    static bool readLines (const juce::File& file, Lines& lines, juce::int64 maxBytes = maxFileBytes);

    // As readLines, without logging: the reader's result tells whether and why the file was refused
    // (its bytes are not kept).
    static BoundedFileReader::Result read (const juce::File& file, Lines& lines, juce::int64 maxBytes = maxFileBytes);

    static std::string join (const Lines& lines);

    // Joins the lines with CR LF and replaces the file through "<name><temporarySuffix><unique>".
    // Not flushed to disk: the files describe pipes that live only as long as their processes, and a
    // flush on a slow disk holds the writer for seconds.
    static bool writeLines (const juce::File& file, const Lines& lines, const juce::String& temporarySuffix);

    // Test seam: every write first sleeps this long, standing in for a slow disk.
    static std::atomic<int> writeDelayMsForTests;

    // The line's first word: its bytes up to the first space or tab (empty when it starts with one).
    static std::string firstWord (const std::string& line);
};
