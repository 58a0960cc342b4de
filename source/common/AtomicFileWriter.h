#pragma once

#include <juce_core/juce_core.h>

// Replaces a file only once its new content is completely on disk: the text goes to a unique
// sibling temporary file, is checked, and is renamed over the target in one step, so a failed or
// interrupted write never leaves the old file deleted or half written. Unless told otherwise, the
// data is flushed to disk before the rename. A temporary file that an interrupted write of ours left in the folder is
// removed by a later write there, once its writer process is gone.
namespace AtomicFileWriter
{
// Without a flush a power loss may leave an empty file; the write never waits for the disk itself.
enum class Flush { yes, no };

// tempStem is appended to the target's name before the unique suffix (for example "_tmp").
bool writeText (const juce::File& target, const juce::String& text, const juce::String& tempStem = ".tmp");

bool writeBytes (const juce::File& target, const void* data, size_t size, const juce::String& tempStem = ".tmp",
                 Flush flush = Flush::yes);
} // namespace AtomicFileWriter
