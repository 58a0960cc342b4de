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

    updateJobPool.addJob ([this, address]
    {
        using Answer = std::pair<juce::String, int>; // body and status code
        const auto [reply, status] = updateRequests.runUntilCancelled<Answer> ([address] (WebRequestCanceller* canceller)
        {
            int code = 0;
            auto body = Const::readReplyFromWebserver (juce::URL (address), canceller, &code);
            return Answer { std::move (body), code };
        }, Answer { {}, 0 });

        // An error page that happens to parse is no answer, and an update the download would
        // refuse is no offer: the user could only click and fail.
        juce::var parsed;
        if (updateRequests.isCancelled() || status < 200 || status >= 300 || ! Const::parseJson (reply, parsed))
            return;

        const auto& version = parsed[juce::Identifier (versionKey)];
        if (! version.isString() || ! Const::isNewerVersion (version.toString(), JucePlugin_VersionString))
            return;

        const juce::URL macAddress (parsed[juce::Identifier (macUrlKey)].toString());
        if (! UpdateDownloader::acceptsAddress (macAddress))
            return;

        {
            const std::lock_guard<std::mutex> lock (downloadUrlMutex);
            macDownloadUrl = juce::URL (macAddress);
            windowsDownloadUrl = juce::URL (parsed[juce::Identifier (windowsUrlKey)].toString());
        }
        updateAvailable.store (true, std::memory_order_release);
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
        updateJobPool.addJob ([this, address, folder]
        {
            downloadStatus = 1;
            const auto done = updateRequests.runUntilCancelled<bool> ([address, folder] (WebRequestCanceller* canceller)
            {
                return UpdateDownloader::download (address, folder, canceller);
            }, false);
            downloadStatus = done ? 2 : 3;
            downloadUnderway = false;
        });
    });
    return true;
}

void CairnV1AudioProcessor::stopUpdateJobs()
{
    // Aborts a blocking connect or read at once; the jobs see the flag between reads, so the wait is short.
    updateRequests.cancelAll();
    if (! updateJobPool.removeAllJobs (true, shutdownWaitMs))
        juce::Logger::writeToLog ("Tessary: an update job was still running at shutdown");
}
