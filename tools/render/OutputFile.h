#pragma once

#include <juce_core/juce_core.h>

// A file the tool writes (a render, a snapshot, the shown window's parameters): written to a
// temporary beside it, then renamed over it. What the name already holds is replaced only when it
// is a regular file, or a link to one: a folder, a FIFO or a device named by mistake is kept.
namespace OutputFile
{
// Why `target` cannot be written, or empty: it exists and, once links are followed, is no regular file.
juce::String whyRefused (const juce::File& target);

// The temporary beside `target` that a writer fills first.
juce::File temporaryFor (const juce::File& target);

// Renames the filled temporary over `target`, unless that is refused; the temporary is removed if
// it does not get there. An error message, or empty.
juce::String moveOver (const juce::File& temporary, const juce::File& target);
} // namespace OutputFile
