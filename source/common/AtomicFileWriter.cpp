#include "AtomicFileWriter.h"

#include "CompleteFile.h"
#include "Utf8Text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFileWriter
{
namespace
{
// The longest file name the file systems here take, in bytes.
constexpr size_t maxFileNameBytes = 255;

juce::File uniqueSibling (const juce::File& target, const juce::String& tempStem)
{
    static std::atomic<juce::uint32> counter { 0 };
    const auto suffix = juce::String ((int) ::getpid()) + "_" + juce::String (++counter) + "_"
                        + juce::String::toHexString (juce::Random().nextInt());

    // A target whose name nearly fills a file name gets a temporary one with a shortened copy of
    // its name (still ending in its extension, so a later write still finds a leftover of it).
    auto name = target.getFileName();
    const auto added = (tempStem + suffix).getNumBytesAsUTF8();
    if (name.getNumBytesAsUTF8() + added > maxFileNameBytes)
    {
        const auto extension = target.getFileExtension();
        const auto room = maxFileNameBytes - added - juce::jmin (extension.getNumBytesAsUTF8(), maxFileNameBytes - added);
        name = Utf8Text::startWithin (target.getFileNameWithoutExtension(), room) + extension;
    }
    // Joined by hand: getSiblingFile would take a name starting with "~" for a home folder's path.
    return juce::File (target.getParentDirectory().getFullPathName() + juce::File::getSeparatorString() + name + tempStem + suffix);
}

bool isAllDigits (const juce::String& text, const char* allowed)
{
    return text.isNotEmpty() && text.containsOnly (allowed);
}

// The process id in a name that uniqueSibling would give a file in the target's folder (for the
// target itself or another file with its extension), or 0 when the name is not of that form.
int writerOfTemporaryName (const juce::String& name, const juce::File& target, const juce::String& tempStem)
{
    const auto stemAt = name.lastIndexOf (tempStem);
    if (tempStem.isEmpty() || stemAt <= 0)
        return 0;

    const auto base = name.substring (0, stemAt);
    const auto extension = target.getFileExtension();
    if (base != target.getFileName() && (extension.isEmpty() || ! base.endsWith (extension)))
        return 0;

    const auto parts = juce::StringArray::fromTokens (name.substring (stemAt + tempStem.length()), "_", "");
    if (parts.size() != 3 || ! isAllDigits (parts[0], "0123456789") || ! isAllDigits (parts[1], "0123456789")
        || ! isAllDigits (parts[2], "0123456789abcdef") || parts[0].length() > 9)
        return 0;

    return parts[0].getIntValue();
}

bool processIsGone (int pid)
{
    return pid > 0 && ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH;
}

// Temporary files that a write killed half-way left behind. Only regular files of our own naming
// whose writer process is gone and which have not changed for a while: a live writer, in this
// process or another one (even one whose process ids we cannot see), is never disturbed.
void removeLeftovers (const juce::File& target, const juce::String& tempStem)
{
    constexpr int leftoverAgeSeconds = 60;
    const auto folder = target.getParentDirectory().getFullPathName();

    auto* listing = ::opendir (folder.toRawUTF8());
    if (listing == nullptr)
        return;

    const auto now = ::time (nullptr);
    while (const auto* entry = ::readdir (listing))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);
        const auto writer = writerOfTemporaryName (name, target, tempStem);
        if (writer == 0 || writer == (int) ::getpid())
            continue;

        const auto path = folder + juce::File::getSeparatorString() + name;
        struct stat info {};
        if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
            && now - info.st_mtime > leftoverAgeSeconds && processIsGone (writer))
            ::unlink (path.toRawUTF8());
    }
    ::closedir (listing);
}

// Makes the rename itself survive a power loss; the file's content is already on disk.
void syncFolder (const juce::File& folder)
{
    const int descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0)
    {
        ::fsync (descriptor);
        ::close (descriptor);
    }
}
} // namespace

bool writeBytes (const juce::File& target, const void* data, size_t size, const juce::String& tempStem, Flush flush)
{
    if (target.getFullPathName().isEmpty() || target.isDirectory() || (data == nullptr && size > 0))
        return false;

    removeLeftovers (target, tempStem);

    const auto temp = uniqueSibling (target, tempStem);
    const auto tempPath = temp.getFullPathName();

    // Exclusive: never into whatever may already stand under the name, a link included.
    const int descriptor = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;

    // On disk before the rename, so a power loss leaves the old file or the new one, never an empty one.
    auto written = CompleteFile::writeAll (descriptor, data, size) == 0
                   && (flush == Flush::no || ::fsync (descriptor) == 0);
    written = ::close (descriptor) == 0 && written;

    if (written && std::rename (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
    {
        if (flush == Flush::yes)
            syncFolder (target.getParentDirectory());
        return true;
    }

    ::unlink (tempPath.toRawUTF8());
    return false;
}

bool writeText (const juce::File& target, const juce::String& text, const juce::String& tempStem)
{
    const auto utf8 = text.toUTF8();
    return writeBytes (target, utf8.getAddress(), utf8.sizeInBytes() - 1, tempStem);
}
} // namespace AtomicFileWriter
