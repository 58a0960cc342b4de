#pragma once

#include <gtest/gtest.h>

#include "processor/Const.h"
#include "processor/DesktopServices.h"
#include "processor/PluginProcessor.h"
#include "support/LoopbackHttpServer.h"

#include <string>
#include <vector>

// What the update tests share: a processor's update jobs waited for, a version reply, and the fixture.
namespace UpdateTesting
{
using Response = LoopbackHttpServer::Response;

inline bool waitForUpdateJobs (CairnV1AudioProcessor& processor)
{
    return waitUntil ([&processor] { return processor.updateRequests.isIdle(); });
}

inline std::string versionReply (const std::string& versionJson, const std::string& macAddressJson = "\"https://example.invalid/mac.pkg\"")
{
    return R"({"version": )" + versionJson + R"(, "macos_url": )" + macAddressJson
           + R"(, "windows_url": "https://example.invalid/win.exe"})";
}
} // namespace UpdateTesting

// Points every processor built in the test at a loopback server, and answers the folder chooser
// with a temporary folder (or cancels it).
class UpdateTest : public ::testing::Test
{
protected:
    using Response = UpdateTesting::Response;

    void SetUp() override
    {
        folder = juce::File::createTempFile ("download");
        ASSERT_TRUE (folder.createDirectory());

        DesktopServices::setChooserHandlerForTesting (
            [this] (const DesktopServices::ChooserRequest& request, DesktopServices::ChooserCompletion completion)
            {
                chooserRequests.push_back (request);
                completion (cancelChooser ? juce::Array<juce::File>() : juce::Array<juce::File> { folder });
            });
    }

    void TearDown() override
    {
        DesktopServices::setChooserHandlerForTesting (nullptr);
        Const::overrideUpdateServiceHost (juce::String());
        folder.deleteRecursively();
    }

    static void useServer (const LoopbackHttpServer& server)
    {
        Const::overrideUpdateServiceHost (server.getBaseUrl());
    }

    juce::Array<juce::File> filesInFolder() const
    {
        return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    }

    // Makes an update available without a check, with the given download address.
    static void offerUpdate (CairnV1AudioProcessor& processor, const juce::String& address)
    {
        {
            const std::lock_guard<std::mutex> lock (processor.downloadUrlMutex);
            processor.macDownloadUrl = juce::URL (address);
        }
        processor.updateAvailable = true;
    }

    // Downloads from a server that gives the one reply, into a folder that holds only the older
    // download or nothing; the processor's download status.
    int downloadAnswered (const Response& reply, bool olderThere)
    {
        for (const auto& file : filesInFolder())
            if (! file.deleteFile())
                return -1;

        LoopbackHttpServer server ([&reply] (const LoopbackHttpServer::Request&) { return reply; });
        if (olderThere && ! olderDownload().replaceWithText (olderText))
            return -1;

        CairnV1AudioProcessor processor;
        offerUpdate (processor, server.getBaseUrl() + "/dl/Update.pkg");
        if (! processor.startDownloadingUpdate() || ! UpdateTesting::waitForUpdateJobs (processor))
            return -1;
        EXPECT_EQ (server.getRequests().size(), 1u);
        return processor.downloadStatus.load();
    }

    juce::File olderDownload() const { return folder.getChildFile ("Update.pkg"); }
    static constexpr const char* olderText = "the earlier download";

    juce::File folder;
    bool cancelChooser = false;
    std::vector<DesktopServices::ChooserRequest> chooserRequests;
};
