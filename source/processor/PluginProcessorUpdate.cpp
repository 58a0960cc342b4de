#include "PluginProcessor.h"

#include "Const.h"
#include "DesktopServices.h"
#include "UpdateDownloader.h"

// The version check and the download of an update.

void CairnV1AudioProcessor::checkForUpdate()
{
    const auto address = versionCheckUrl;
    if (address.isEmpty())
        return;

    // Copies: the request may outlive the processor.
    updateRequests.start ([address, versionId = juce::Identifier (versionKey), macId = juce::Identifier (macUrlKey),
                           windowsId = juce::Identifier (windowsUrlKey)] (UpdateRequests::Outcome& outcome)
    {
        int status = 0;
        const auto reply = Const::readReplyFromWebserver (juce::URL (address), &outcome.canceller, &status);

        if (outcome.beforeReport)
            outcome.beforeReport();

        // An error page that happens to parse is no answer, a redirect not followed to its end is
        // none either, and an update the download would refuse is no offer: the user could only
        // click and fail.
        juce::var parsed;
        if (outcome.canceller.isCancelled() || status < 200 || status >= 300 || ! Const::parseJson (reply, parsed))
            return;

        const auto& version = parsed[versionId];
        if (! version.isString() || ! Const::isNewerVersion (version.toString(), JucePlugin_VersionString))
            return;

        const juce::URL macAddress (parsed[macId].toString());
        if (! UpdateDownloader::acceptsAddress (macAddress))
            return;

        {
            const std::lock_guard<std::mutex> lock (outcome.urlLock);
            outcome.macUrl = juce::URL (macAddress);
            outcome.windowsUrl = juce::URL (parsed[windowsId].toString());
        }
        outcome.available.store (true, std::memory_order_release);
    });
}

bool CairnV1AudioProcessor::isDownloadBusy() const
{
    return downloadChooserOpen || downloadUnderway.load() || downloadStatus.load() == 1;
}

bool CairnV1AudioProcessor::startDownloadingUpdate (std::function<void()> onDismissed)
{
    if (! updateAvailable.load (std::memory_order_acquire))
        return false;

    // One download at a time, whichever window asks: a second one would write the same file.
    if (isDownloadBusy())
        return false;

    // Copied by construction: the framework's copy assignment of an address trips over empty post data.
    const auto address = [this]
    {
        const std::lock_guard<std::mutex> lock (downloadUrlMutex);
        return juce::URL (macDownloadUrl);
    }();

    DesktopServices::ChooserRequest request;
    request.title = "Choose destination folder to save.";
    request.initialLocation = FileManager::getDesktopFolder();
    request.pattern = "*";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    downloadChooserOpen = true;
    DesktopServices::launchChooser (downloadChooser, request, [this, address, onDismissed] (const juce::Array<juce::File>& chosen)
    {
        downloadChooserOpen = false;
        if (chosen.isEmpty() || chosen.getFirst() == juce::File() || ! chosen.getFirst().isDirectory())
        {
            if (onDismissed)
                onDismissed();
            return;
        }

        const auto folder = chosen.getFirst();
        downloadFolder = folder.getFullPathName();

        downloadUnderway = true;
        const auto queued = updateRequests.start ([address, folder] (UpdateRequests::Outcome& outcome)
        {
            outcome.downloadStatus = 1;
            const auto done = UpdateDownloader::download (address, folder, &outcome.canceller);

            if (outcome.beforeReport)
                outcome.beforeReport();

            outcome.downloadStatus = done ? 2 : 3;
            outcome.downloadUnderway = false;
        });

        if (! queued)
        {
            downloadStatus = 3;
            downloadUnderway = false;
        }
    });
    return true;
}

void CairnV1AudioProcessor::stopUpdateJobs()
{
    // Only raises the requests' flag here; their streams are aborted on a thread of their own, and
    // the requests end by themselves, never waited for.
    updateRequests.cancelAll();
}
