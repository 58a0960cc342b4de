/*
 * Reads a whole file into memory under a byte limit and reports the outcome as a value instead of
 * throwing. The path is checked first, then opened without blocking, then the open descriptor is
 * checked again, and only then are bytes read. The size found by those checks is just a starting
 * guess: the read loop grows its buffer and enforces the limit itself. The remaining functions
 * turn an outcome into text for messages and the log.
 */
#include "BoundedFileReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace BoundedFileReader
{
namespace
{
// The result's bytes stay empty. With an error of 0 systemError stays empty too, and describe then
// says just "unreadable".
Result refused (Outcome outcome, int error = 0)
{
    Result result;
    result.outcome = outcome;
    if (error != 0)
        result.systemError = std::strerror (error);
    return result;
}

// After open the name may point elsewhere than when it was checked: judge what was opened.
Outcome judgeOpened (int descriptor, size_t maxBytes)
{
    struct stat info {};
    if (::fstat (descriptor, &info) != 0)
        return Outcome::unreadable;
    if (! S_ISREG (info.st_mode))
        return Outcome::notRegularFile;
    // The bound is inclusive: with maxBytes 100 a file of 100 bytes passes and one of 101 does
    // not.
    if (info.st_size < 0 || (unsigned long long) info.st_size > (unsigned long long) maxBytes)
        return Outcome::tooLarge;
    return Outcome::read;
}
} // namespace

Result read (const juce::File& file, size_t maxBytes)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return refused (Outcome::missing);

    // stat follows symbolic links, so a link to a regular file is accepted; the lstat below looks
    // at the link itself.
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
    {
        // Saved at once, since the lstat that follows may overwrite errno.
        const auto error = errno;
        struct stat linkInfo {};
        // A symbolic link whose target is gone is something the user put there, not an empty place.
        if (error == ENOENT && ::lstat (path.toRawUTF8(), &linkInfo) == 0)
            return refused (Outcome::notRegularFile);
        // ENOTDIR means that a parent in the path is not a folder, so nothing can stand under the
        // name.
        return error == ENOENT || error == ENOTDIR ? refused (Outcome::missing) : refused (Outcome::unreadable, error);
    }

    // Checked before the open as well, because merely opening some devices has side effects.
    if (! S_ISREG (info.st_mode))
        return refused (Outcome::notRegularFile);
    if (info.st_size < 0 || (unsigned long long) info.st_size > (unsigned long long) maxBytes)
        return refused (Outcome::tooLarge);

    // Non-blocking, so that a FIFO slipped in after the check cannot make the open wait for a writer.
    const int descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
    {
        const auto error = errno;
        return error == ENOENT ? refused (Outcome::missing) : refused (Outcome::unreadable, error);
    }

    Result result;
    result.outcome = judgeOpened (descriptor, maxBytes);

    if (result.wasRead())
    {
        // The file may grow while it is read: one byte past the bound tells.
        const auto limit = maxBytes < std::numeric_limits<size_t>::max() ? maxBytes + 1 : maxBytes;
        // One byte more than the reported size lets the end of the file show without growing the
        // buffer: a 100-byte file gets 101 bytes, the first read usually fills 100, and the next
        // returns 0.
        result.bytes.setSize (juce::jmin (limit, (size_t) info.st_size + 1));
        size_t total = 0;

        for (;;)
        {
            if (total == result.bytes.getSize())
            {
                // A buffer filled up to the limit already holds the byte that proves the file too
                // large, so reading on would tell nothing new.
                if (total >= limit)
                    break;
                // Covers files that grow or report too small a size: from a reported 0 the buffer
                // goes from 1 byte to 1 * 2 + 4096 = 4098, or to the limit if that is less.
                result.bytes.setSize (juce::jmin (limit, total * 2 + 4096));
            }

            const auto got = ::read (descriptor, static_cast<char*> (result.bytes.getData()) + total,
                                     result.bytes.getSize() - total);
            if (got == 0)
                break;
            if (got < 0)
            {
                // A signal interrupted the read before any byte arrived; the same read is tried
                // again.
                if (errno == EINTR)
                    continue;
                result.outcome = Outcome::unreadable;
                result.systemError = std::strerror (errno);
                break;
            }
            total += (size_t) got;
        }

        if (result.wasRead() && total > maxBytes)
            result.outcome = Outcome::tooLarge;

        // Trims the spare room after a full read, and drops partial content after a failure so
        // that no caller can take it for the file.
        result.bytes.setSize (result.wasRead() ? total : 0);
    }

    ::close (descriptor);
    return result;
}

juce::String describe (const Result& result, size_t maxBytes)
{
    switch (result.outcome)
    {
        case Outcome::read:           return {};
        case Outcome::missing:        return "it does not exist";
        case Outcome::notRegularFile: return "not a regular file";
        case Outcome::tooLarge:       return "larger than " + juce::String ((juce::uint64) maxBytes) + " bytes";
        case Outcome::unreadable:     return result.systemError.isEmpty() ? juce::String ("unreadable")
                                                                         : "unreadable (" + result.systemError + ")";
    }
    return {};
}

juce::String logRefusal (const juce::String& who, const juce::File& file, const Result& result, size_t maxBytes)
{
    return logRefusal (who, file, describe (result, maxBytes));
}

juce::String logRefusal (const juce::String& who, const juce::File& file, const juce::String& reason)
{
    const auto line = who + ": refused " + file.getFullPathName() + ": " + reason;
    juce::Logger::writeToLog (line);
    return line;
}
} // namespace BoundedFileReader
