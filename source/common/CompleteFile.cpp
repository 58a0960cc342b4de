#include "CompleteFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace CompleteFile
{
namespace
{
juce::String whatTheSystemSaid (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}
} // namespace

int writeAll (int descriptor, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0) // a regular file takes at least a byte unless it says why not
            return EIO;
        bytes += written;
        size -= (size_t) written;
    }
    return 0;
}

int writeAllAt (int descriptor, const void* data, size_t size, juce::int64 position)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::pwrite (descriptor, bytes, size, (off_t) position);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        bytes += written;
        size -= (size_t) written;
        position += written;
    }
    return 0;
}

juce::String whyNotWhole (int descriptor, juce::int64 bytesWritten)
{
    // A file system that reports a write's failure only when the data reaches the disk tells it here.
    if (::fsync (descriptor) != 0)
        return whatTheSystemSaid (errno);
    struct stat status {};
    if (::fstat (descriptor, &status) != 0)
        return whatTheSystemSaid (errno);
    if ((juce::int64) status.st_size != bytesWritten)
        return "it holds " + juce::String ((juce::int64) status.st_size) + " of the " + juce::String (bytesWritten) + " bytes written";
    return {};
}
} // namespace CompleteFile
