#include "UpdateDownloader.h"

#include "Const.h"
#include "WebRequestCanceller.h"
#include "common/CompleteFile.h"
#include "common/Utf8Text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

std::atomic<juce::int64> UpdateDownloader::temporarySeedForTests { 0 };
std::atomic<bool> UpdateDownloader::renameWithoutReplacingUnsupportedForTests { false };

namespace
{
// Successes whose body is not the file asked for: a request to clear the form (205), a part of the
// file (206, though no range was asked for), or changes to apply to a copy we do not have (226).
bool isNotTheFile (int status)
{
    return status == 205 || status == 206 || status == 226;
}

juce::File inFolder (const juce::File& folder, const juce::String& name)
{
    // Joined by hand: getChildFile would take a name starting with "~" for a home folder's path.
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

// The name with " (n)" before its extension, its start shortened to keep within a file name.
juce::String numberedName (const juce::String& name, int number)
{
    const auto mark = " (" + juce::String (number) + ")";
    const auto room = (size_t) UpdateDownloader::maxFileNameBytes - mark.getNumBytesAsUTF8();
    const auto dot = name.lastIndexOfChar ('.');
    auto extension = dot > 0 ? name.substring (dot) : juce::String();
    if (extension.getNumBytesAsUTF8() > room / 2)
        extension = {};
    const auto stem = name.dropLastCharacters (extension.length());
    return Utf8Text::startWithin (stem, room - extension.getNumBytesAsUTF8()) + mark + extension;
}

// Moves a file to a name where nothing stands yet; false when something stands there (errno EEXIST).
bool moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto fromPath = from.getFullPathName().toRawUTF8();
    const auto toPath = to.getFullPathName().toRawUTF8();
    if (UpdateDownloader::renameWithoutReplacingUnsupportedForTests.load())
        errno = EINVAL;
    else if (::renameat2 (AT_FDCWD, fromPath, AT_FDCWD, toPath, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // A file system without that rename: a new link fails as well where a name is taken.
    if (::link (fromPath, toPath) != 0)
        return false;
    ::unlink (fromPath);
    return true;
}

// The download's file until it is complete: a short hidden name of our own in the target's folder,
// created exclusively so it is unique, whatever the length of the target's name, with the mode a new
// file gets. Removed when it goes, unless it was moved over the target.
class DownloadTemporary
{
public:
    explicit DownloadTemporary (const juce::File& folder)
    {
        juce::Random random;
        if (const auto seed = UpdateDownloader::temporarySeedForTests.load(); seed != 0)
            random.setSeed (seed);
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto candidate = inFolder (folder, ".tessary-download-" + juce::String::toHexString (random.nextInt()));
            descriptor = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0)
            {
                file = candidate;
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }

    ~DownloadTemporary()
    {
        if (descriptor >= 0)
            ::close (descriptor);
        if (file != juce::File())
            file.deleteFile();
    }

    const juce::File& getFile() const noexcept { return file; }

    // Every byte, or false.
    bool write (const void* data, size_t size)
    {
        if (descriptor < 0 || CompleteFile::writeAll (descriptor, data, size) != 0)
            return false;
        written += (juce::int64) size;
        return true;
    }

    // True once the file on disk holds every byte written, and is closed.
    bool finish()
    {
        const auto whole = descriptor >= 0 && CompleteFile::whyNotWhole (descriptor, written).isEmpty();
        const auto closed = descriptor >= 0 && ::close (descriptor) == 0;
        descriptor = -1;
        return whole && closed;
    }

    bool moveOver (const juce::File& target)
    {
        // One rename: an earlier file of the target's name stays whole until the new one replaces it.
        if (file == juce::File() || descriptor >= 0 || ::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return false;

        file = juce::File();
        return true;
    }

    // Under the target's name when nothing stands there, else under the first free numbered one;
    // whatever stands in the folder stays as it is.
    bool moveBeside (const juce::File& target)
    {
        const auto folder = target.getParentDirectory();
        const auto name = target.getFileName();
        constexpr int maxNumber = 1000;
        for (int number = 0; number <= maxNumber && file != juce::File() && descriptor < 0; ++number)
        {
            if (moveWithoutReplacing (file, number == 0 ? target : inFolder (folder, numberedName (name, number))))
            {
                file = juce::File();
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

private:
    juce::File file;
    int descriptor = -1;
    juce::int64 written = 0;

    JUCE_DECLARE_NON_COPYABLE (DownloadTemporary)
};
} // namespace

juce::String UpdateDownloader::fileNameFor (const juce::URL& address)
{
    // The path after the host, without query or anchor ("" when there is no path at all).
    const auto segment = address.getSubPath (false).fromLastOccurrenceOf ("/", false, false);

    if (segment.isEmpty() || segment == "." || segment == "..")
        return {};

    return segment.replace ("%20", " ");
}

bool UpdateDownloader::acceptsAddress (const juce::URL& address)
{
    // Only the web: an address from the service must not copy local files around.
    // A name longer than a file name may be could be offered but never saved.
    const auto scheme = address.getScheme().toLowerCase();
    const auto fileName = fileNameFor (address);
    return (scheme == "http" || scheme == "https") && fileName.isNotEmpty()
           && fileName.getNumBytesAsUTF8() <= maxFileNameBytes;
}

bool UpdateDownloader::download (const juce::URL& address, const juce::File& folder, WebRequestCanceller* canceller)
{
    const auto fileName = fileNameFor (address);
    if (! acceptsAddress (address) || ! folder.isDirectory())
        return false;

    const juce::File target (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);
    if (target.getParentDirectory() != folder || target.isDirectory())
        return false;

    juce::WebInputStream stream (address, false);
    stream.withConnectionTimeout (Const::webRequestTimeoutMs).withNumRedirectsToFollow (3);

    const WebRequestCanceller::Registration registration (canceller, stream);
    if (! registration.isActive() || ! stream.connect (nullptr))
        return false;

    // An error page is not the update, and neither is a part of it: the request asks for no range,
    // so a partial reply would stand for the whole file with only a piece of it.
    const auto status = stream.getStatusCode();
    if (status < 200 || status >= 300 || isNotTheFile (status))
        return false;

    DownloadTemporary temporary (folder);
    if (temporary.getFile() == juce::File())
        return false;

    {
        // Written through checked calls, not the framework's file stream, which drops a short write
        // (a full disk) in its flush unreported: the file would be cut short and taken as done.
        juce::HeapBlock<char> buffer (8192);
        juce::int64 received = 0;

        for (;;)
        {
            if (canceller != nullptr && canceller->isCancelled())
                return false;

            const auto bytesRead = stream.read (buffer.get(), 8192);
            if (bytesRead <= 0)
                break;

            if (! temporary.write (buffer.get(), (size_t) bytesRead))
                return false;
            received += bytesRead;
        }

        // A broken-off transfer, or a body shorter than announced, is not a complete file; and no
        // byte at all (a 204, a length of 0, a body without a length that ends at once) is no update.
        const auto announced = stream.getTotalLength();
        if (stream.isError() || (announced >= 0 && received != announced) || received == 0)
            return false;

        if (! temporary.finish())
            return false;
    }

    // The temporary file is deleted when it goes out of scope unless it was moved. Without an
    // announced length a cut connection looks like the end of the body, so such a file never
    // replaces an older one.
    if (stream.getTotalLength() < 0)
        return temporary.moveBeside (target);
    return temporary.moveOver (target);
}
