#pragma once

#include <juce_core/juce_core.h>

// A file the tool writes (a render, a snapshot, the shown window's parameters): written to a
// temporary beside it, then renamed over it. What the name already holds is replaced only when it
// is a regular file, or a link to one: a folder, a FIFO or a device named by mistake is kept.
namespace OutputFile
{
// Why `target` cannot be written, or empty: it exists and, once links are followed, is no regular
// file, or the system will not look at it (a name too long, a file where a folder should be).
juce::String whyRefused (const juce::File& target);

// The same for a target named on the command line: an argument that ends in a separator names a
// folder, whether one stands there or not. Its File has dropped the separator, so the text is asked.
juce::String whyRefused (const juce::String& argument, const juce::File& target);

// The file a writer fills before it replaces the target: a short name of the tool's own in the
// target's folder, made exclusively so that it is unique whatever the length of the target's name.
// Removed when it goes unless it was moved over the target, and when the tool is ended by SIGINT or
// SIGTERM while it exists. One at a time.
class Temporary
{
public:
    explicit Temporary (const juce::File& target);
    ~Temporary();

    // The file to fill; an empty File when none could be made (see getError).
    const juce::File& getFile() const noexcept { return file; }
    // What the system said when no temporary could be made, or empty.
    const juce::String& getError() const noexcept { return error; }

    // Renames the filled temporary over the target, unless that is refused; the temporary is
    // removed if it does not get there. An error message, or empty.
    juce::String moveOver();

private:
    const juce::File target;
    juce::File file;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (Temporary)
};
} // namespace OutputFile
