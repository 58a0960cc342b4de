#include "UpdateDownloader.h"

#include "Const.h"
#include "WebRequestCanceller.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The download's file until it is complete: a short hidden name of our own in the target's folder,
// created exclusively so it is unique, whatever the length of the target's name, with the mode a new
// file gets. Removed when it goes, unless it was moved over the target.
class DownloadTemporary
{
public:
    explicit DownloadTemporary (const juce::File& folder)
    {
        juce::Random random;
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto candidate = folder.getChildFile (".tessary-download-" + juce::String::toHexString (random.nextInt()));
            const auto descriptor = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0)
            {
                ::close (descriptor);
                file = candidate;
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }

    ~DownloadTemporary()
    {
        if (file != juce::File())
            file.deleteFile();
    }

    const juce::File& getFile() const noexcept { return file; }

    bool moveOver (const juce::File& target)
    {
        // One rename: an earlier file of the target's name stays whole until the new one replaces it.
        if (file == juce::File() || ::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return false;

        file = juce::File();
        return true;
    }

private:
    juce::File file;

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

    // An error page is not the update.
    const auto status = stream.getStatusCode();
    if (status < 200 || status >= 300)
        return false;

    DownloadTemporary temporary (folder);
    if (temporary.getFile() == juce::File())
        return false;

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk())
            return false;

        juce::HeapBlock<char> buffer (8192);
        juce::int64 received = 0;

        for (;;)
        {
            if (canceller != nullptr && canceller->isCancelled())
                return false;

            const auto bytesRead = stream.read (buffer.get(), 8192);
            if (bytesRead <= 0)
                break;

            if (! out.write (buffer.get(), (size_t) bytesRead))
                return false;
            received += bytesRead;
        }

        // A broken-off transfer, or a body shorter than announced, is not a complete file.
        const auto announced = stream.getTotalLength();
        if (stream.isError() || (announced >= 0 && received != announced))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    // The temporary file is deleted when it goes out of scope unless it was moved.
    return temporary.moveOver (target);
}
