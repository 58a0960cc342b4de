#pragma once

#include <juce_core/juce_core.h>

// Reads a file that the user, another program or another instance may have put in place, where
// anything can stand under the name: a FIFO with no writer, a device, a link to one, a huge file.
// The target of a symbolic link is read only when it is a regular file; it is opened without
// blocking and never read past the caller's bound, so a read always ends at once.
namespace BoundedFileReader
{
enum class Outcome
{
    read,           // the bytes are the whole file
    missing,        // nothing stands under the name
    notRegularFile, // a FIFO, a device, a folder, a socket or a link to nothing
    tooLarge,       // more bytes than the bound
    unreadable      // the system refused to open or read it
};

struct Result
{
    Outcome outcome = Outcome::missing;
    juce::MemoryBlock bytes;
    juce::String systemError; // what the system said, for an unreadable file

    bool wasRead() const noexcept { return outcome == Outcome::read; }

    // A file that exists but was not read: the caller must neither trust nor replace it.
    bool wasRefused() const noexcept { return outcome != Outcome::read && outcome != Outcome::missing; }
};

Result read (const juce::File& file, size_t maxBytes);

// Why the file was not read, for the log and for messages: "not a regular file", "larger than
// 1048576 bytes", ... Empty for a file that was read.
juce::String describe (const Result& result, size_t maxBytes);

// Writes "<who>: refused <path>: <reason>" to the log and returns that line.
juce::String logRefusal (const juce::String& who, const juce::File& file, const Result& result, size_t maxBytes);
juce::String logRefusal (const juce::String& who, const juce::File& file, const juce::String& reason);
} // namespace BoundedFileReader
