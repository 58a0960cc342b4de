#include "UpdateDownloader.h"

#include "Const.h"
#include "WebRequestCanceller.h"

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
    const auto scheme = address.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && fileNameFor (address).isNotEmpty();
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

    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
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

    // The temporary file is deleted when it goes out of scope, whether or not it was moved.
    return temporary.overwriteTargetFileWithTemporary();
}
