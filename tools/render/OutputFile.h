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
// Removed when it goes unless it was moved over the target, and when the tool is ended by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT while it exists. One at a time.
//
// It is filled through checked writes only (the framework's file stream drops a short write
// unreported), and replaces the target only once the file on disk holds every byte written.
class Temporary
{
public:
    explicit Temporary (const juce::File& target);
    ~Temporary();

    // The file to fill; an empty File when none could be made (see getError).
    const juce::File& getFile() const noexcept { return file; }
    // What the system said when no temporary could be made, or empty.
    const juce::String& getError() const noexcept { return error; }

    // A stream that fills the temporary, for a writer that seeks (the WAV writer goes back for its
    // header). Each write is checked; the first that fails is kept, and later ones are not tried.
    // It must be gone before the Temporary is.
    std::unique_ptr<juce::OutputStream> createStream();

    // Fills the temporary with a file made in memory.
    void write (const void* data, size_t size);

    // Why what was written is not the whole file: the first failed write named with the system's
    // reason, or the bare refusal when none failed (its writer stopped of itself).
    juce::String whyNotWritten() const;

    // Renames the filled temporary over the target once every byte written is on disk, unless that
    // is refused; the temporary is removed if it does not get there. An error message, or empty.
    juce::String moveOver();

private:
    friend class TemporaryStream;
    // Writes at a position of the file, unless an earlier write failed; false when this one did.
    bool writeAt (juce::int64 position, const void* data, size_t size);
    juce::String removeAndRefuse (const juce::String& refusal);

    const juce::File target;
    juce::File file;
    juce::String error;
    int descriptor = -1;
    int writeError = 0;      // the errno of the first write that failed
    juce::int64 written = 0; // the end of the furthest write

    JUCE_DECLARE_NON_COPYABLE (Temporary)
};
} // namespace OutputFile
