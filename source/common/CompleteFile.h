#pragma once

#include <juce_core/juce_core.h>

// Writing a file that must be whole before it replaces another. The framework's file stream drops
// a short write unreported (in its flush on a seek, in flush() and in its destructor), so a full
// disk or a file-size limit would leave a cut-short file that looks written. These write through
// a descriptor, check every call and then the file's size on disk.
namespace CompleteFile
{
// Writes every byte at the descriptor's position, going on after a short write. 0, or the errno
// of the write that failed.
int writeAll (int descriptor, const void* data, size_t size);

// The same at a position of the file, leaving the descriptor's own position alone.
int writeAllAt (int descriptor, const void* data, size_t size, juce::int64 position);

// Once every write succeeded: flushes the file to disk and compares its size with the bytes
// written. Empty when it holds them, else the system's reason (or, when the system said nothing,
// how many bytes the file holds).
juce::String whyNotWhole (int descriptor, juce::int64 bytesWritten);
} // namespace CompleteFile
