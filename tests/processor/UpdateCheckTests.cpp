/*
 * Runs the update check and the installer download against a loopback HTTP server, and tests
 * version parsing, address building and file naming on their own. A typical case starts a server
 * with a prepared reply, makes it the service host, builds a processor, starts a job and waits
 * until the update requests are idle before it reads the results. The host has to be set before
 * the processor is built, since the processor holds its check address from then on. Most download
 * cases plant the offer directly instead of running a check. Status 2 stands for a saved file, 3
 * for a failed download.
 */
#include <gtest/gtest.h>

#include "processor/Const.h"
#include "processor/PluginProcessor.h"
#include "processor/UpdateDownloader.h"
#include "support/LoopbackHttpServer.h"
#include "UpdateTestFixture.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace UpdateTesting;

TEST (UpdateVersion, ReadsThreeNumbersLikeScanfWithSaturation)
{
    struct Case
    {
        const char* text;
        std::array<int, 3> expected;
    };
    // Reading stops at the first thing that does not fit, and the numbers not reached stay 0: "2
    // .3.4" gives 2, 0, 0 because a space stands where the dot must be. A fourth part is ignored.
    // A number too large for an int is clamped to the nearest limit and does not stop the reading,
    // so the 1 and 2 after it still arrive.
    const Case cases[] = {
        { "1.5.3", { 1, 5, 3 } },
        { "1.6", { 1, 6, 0 } },
        { "1.5.10", { 1, 5, 10 } },
        { " 2. 3.4", { 2, 3, 4 } },  // each number may follow white space ...
        { "2 .3.4", { 2, 0, 0 } },   // ... but the dots must follow the numbers directly
        { "+1.-2.3", { 1, -2, 3 } },
        { "v1.6.0", { 0, 0, 0 } },
        { "1.x.3", { 1, 0, 0 } },
        { "1.5.3.9", { 1, 5, 3 } },
        { "", { 0, 0, 0 } },
        { "99999999999999999999.1.2", { std::numeric_limits<int>::max(), 1, 2 } },
        { "-99999999999999999999.1.2", { std::numeric_limits<int>::min(), 1, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (Const::parseVersion (c.text), c.expected);
    }
}

TEST_F (UpdateTest, OffersOnlyANewerVersionFromASuccessfulAnswerWithAUsableAddress)
{
    struct Case
    {
        const char* name;
        std::string reply;
        bool newer;
        // Rows that name no status get a plain success, so that only the body decides them.
        int status = 200;
    };
    // The running version counts as 1.5.3 here, as the "equal" row shows. "1.5.10" has to win over
    // it although it sorts lower as text, and "0.9.9" has to lose although its 9 is larger than
    // the 5, because the major number decides first. The long reply is valid JSON with a newer
    // version, so its size alone rules it out. The long file name is 252 letters plus ".pkg", 256
    // bytes, one more than fits.
    const Case cases[] = {
        { "equal", versionReply ("\"1.5.3\""), false },
        { "newer patch", versionReply ("\"1.5.4\""), true },
        { "newer minor, two parts", versionReply ("\"1.6\""), true },
        { "newer major", versionReply ("\"2.0.0\""), true },
        { "numbers, not text", versionReply ("\"1.5.10\""), true },
        { "older", versionReply ("\"1.4.9\""), false },
        { "older major, larger minor", versionReply ("\"0.9.9\""), false },
        { "saturated major", versionReply ("\"99999999999999999999.0.0\""), true },
        { "leading letter", versionReply ("\"v2.0.0\""), false },
        { "a number, not a string", versionReply ("1.6"), false },
        { "not JSON", "<html>1.6.0</html>", false },
        { "empty reply", "", false },
        { "an array", R"(["2.0.0"])", false },
        { "no version member", R"({"macos_url": "https://example.invalid/mac.pkg"})", false },
        { "nested too deep", std::string (5000, '[') + std::string (5000, ']'), false },
        { "longer than 64 KiB", R"({"version": "9.0.0", "pad": ")" + std::string (70000, 'x') + "\"}", false },
        // Only a successful answer counts, whatever its body says.
        { "a 404 page that parses", versionReply ("\"2.0.0\""), false, 404 },
        { "a server error that parses", versionReply ("\"2.0.0\""), false, 500 },
        { "a 201 answer", versionReply ("\"2.0.0\""), true, 201 },
        // A redirect the client did not follow to its end (here one without a target) is no answer.
        { "a final 302 answer that parses", versionReply ("\"2.0.0\""), false, 302 },
        { "a final 300 answer that parses", versionReply ("\"2.0.0\""), false, 300 },
        // Only an address the download would take.
        { "a file: address", versionReply ("\"2.0.0\"", "\"file:///etc/hostname\""), false },
        { "no download address", R"({"version": "2.0.0", "windows_url": "https://example.invalid/win.exe"})", false },
        { "an address without a file name", versionReply ("\"2.0.0\"", "\"https://example.invalid/files/\""), false },
        { "another scheme", versionReply ("\"2.0.0\"", "\"ftp://example.invalid/mac.pkg\""), false },
        { "plain http", versionReply ("\"2.0.0\"", "\"http://example.invalid/mac.pkg\""), true },
        // A file name no file system here can hold could never be saved.
        { "a file name of 256 bytes", versionReply ("\"2.0.0\"", "\"https://example.invalid/" + std::string (252, 'n') + ".pkg\""), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The handler holds the row by reference, which is fine because the server is gone before
        // the loop moves to the next row.
        LoopbackHttpServer server ([&c] (const LoopbackHttpServer::Request&) { Response r; r.status = c.status; r.body = c.reply; return r; });
        useServer (server);

        // A new processor for each row, because an offer once made stays: a shared one would carry
        // a newer version into the rows that expect none.
        CairnV1AudioProcessor processor;
        processor.checkForUpdate();
        // Ends the test if the job does not finish, as the values below are settled only once it
        // has.
        ASSERT_TRUE (waitForUpdateJobs (processor));

        // A refused reply must not lead to a second try, and the redirect without a target must
        // not lead to another request.
        EXPECT_EQ (server.getRequests().size(), 1u);
        EXPECT_EQ (processor.updateAvailable.load(), c.newer);

        // The same mutex that offerUpdate takes to write the address.
        const std::lock_guard<std::mutex> lock (processor.downloadUrlMutex);
        // The scheme is cut off so that the plain http row and the https rows can share one
        // expected value. An empty address has no "://" and gives an empty string, which is what
        // the refused rows expect.
        EXPECT_EQ (processor.macDownloadUrl.toString (true).fromFirstOccurrenceOf ("://", false, false),
                   c.newer ? "example.invalid/mac.pkg" : "");
        // Both addresses are taken together or not at all: the row without a macos_url does bring
        // a usable windows_url, and still this one has to stay empty.
        EXPECT_EQ (processor.windowsDownloadUrl.toString (true), c.newer ? "https://example.invalid/win.exe" : "");
    }
}

TEST_F (UpdateTest, AsksTheVersionPathOnTheConfiguredHost)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { Response r; r.body = versionReply ("\"1.5.3\""); return r; });
    useServer (server);

    CairnV1AudioProcessor processor;
    // Read before any check has run, so the address must be complete once the constructor returns.
    EXPECT_EQ (processor.versionCheckUrl, server.getBaseUrl() + "/api/version?product=0&platform=mac");

    processor.checkForUpdate();
    ASSERT_TRUE (waitForUpdateJobs (processor));

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    // The whole request line is compared, so the method and the query count too: a query moved
    // into a POST body would fail here.
    EXPECT_EQ (requests[0].requestLine, "GET /api/version?product=0&platform=mac HTTP/1.1");
}

TEST_F (UpdateTest, NoHostOrNoServerMeansNoUpdate)
{
    {
        // The test processes' default: no host, so no request at all.
        CairnV1AudioProcessor processor;
        EXPECT_TRUE (processor.versionCheckUrl.isEmpty());
        processor.checkForUpdate();
        // Asked without waiting first: with an empty address the check must not even leave a job
        // behind.
        EXPECT_TRUE (processor.updateRequests.isIdle());
    }
    {
        // Nothing listens on this port, so the connection fails, which has to end the job quietly
        // and leave no offer.
        Const::overrideUpdateServiceHost ("http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort()));
        CairnV1AudioProcessor processor;
        processor.checkForUpdate();
        ASSERT_TRUE (waitForUpdateJobs (processor));
        EXPECT_FALSE (processor.updateAvailable.load());
        EXPECT_TRUE (processor.macDownloadUrl.isEmpty());
    }
}

TEST (UpdateAddress, EnvironmentOverridesTheBuildAndTheProcessOverridesBoth)
{
    // Taking the process's own override away with nullopt is what lets the environment variable
    // count. An empty string would not do, as that is itself an override, meaning no service.
    Const::overrideUpdateServiceHost (std::nullopt);
    ::setenv ("TESSARY_UPDATE_SERVICE_URL", "http://127.0.0.1:9/", 1);
    // The slash at the end of the variable's value is dropped, so there is one slash before "api",
    // not two.
    EXPECT_EQ (Const::getVersionCheckUrl(), "http://127.0.0.1:9/api/version?product=0&platform=mac");
    ::setenv ("TESSARY_UPDATE_SERVICE_URL", "", 1);
    // A variable that is set but empty switches the service off; it does not fall back to the
    // address of the build.
    EXPECT_EQ (Const::getVersionCheckUrl(), "");

    ::setenv ("TESSARY_UPDATE_SERVICE_URL", "http://127.0.0.1:9", 1);
    // Both are set now, to ports 9 and 10, so the port in the result tells which of them won.
    Const::overrideUpdateServiceHost ("http://127.0.0.1:10");
    EXPECT_EQ (Const::getVersionCheckUrl(), "http://127.0.0.1:10/api/version?product=0&platform=mac");

    // Back to no service, as every test starts.
    ::setenv ("TESSARY_UPDATE_SERVICE_URL", "", 1);
    // This test does not use the fixture, whose TearDown would do this, so it has to put the
    // override back itself.
    Const::overrideUpdateServiceHost (juce::String());
}

TEST_F (UpdateTest, ALaterCheckWithoutNewsKeepsTheOffer)
{
    std::atomic<int> replyIndex { 0 };
    LoopbackHttpServer server ([&replyIndex] (const LoopbackHttpServer::Request&)
    {
        Response r;
        // The increment comes after the comparison, so the first request sees 0 and gets the newer
        // version, and the second gets the version already running.
        r.body = replyIndex++ == 0 ? versionReply ("\"1.6.0\"") : versionReply ("\"1.5.3\"");
        return r;
    });
    useServer (server);

    CairnV1AudioProcessor processor;
    processor.checkForUpdate();
    // Started without waiting for the first check. Neither call may swallow the other, which the
    // count of two requests below confirms.
    processor.checkForUpdate();
    ASSERT_TRUE (waitForUpdateJobs (processor));

    EXPECT_EQ (server.getRequests().size(), 2u);
    // The second reply offers nothing newer, but it must not take back what the first one found.
    EXPECT_TRUE (processor.updateAvailable.load());
    EXPECT_EQ (processor.macDownloadUrl.toString (true), "https://example.invalid/mac.pkg");
}

TEST (UpdateDownloadName, IsTheLastPathSegmentWithSpacesDecoded)
{
    struct Case
    {
        const char* address;
        const char* expected;
    };
    // The query and the fragment go first, then what follows the last slash is the name. In the
    // first row "Setup%20File.pkg" is left and only its %20 is decoded; "%2B" in the second row
    // stays as written. A lone dot or two dots would name a folder, not a file, so they give an
    // empty name like an address that ends in a slash.
    const Case cases[] = {
        { "https://host/files/Setup%20File.pkg?token=a%20b&x=1", "Setup File.pkg" },
        { "https://host/files/Tessary%2B1.5.4.pkg", "Tessary%2B1.5.4.pkg" },
        { "https://host/a.pkg#part", "a.pkg" },
        { "https://host/files/", "" },
        { "https://host/files/.", "" },
        { "https://host/files/..", "" },
        { "https://host", "" },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (UpdateDownloader::fileNameFor (juce::URL (c.address)), c.expected);
    }
}

TEST_F (UpdateTest, CheckThenDownloadSavesTheFileInTheChosenFolder)
{
    // The line break and the 0x7f bytes have to reach the disk unchanged, so any text conversion
    // on the way would show in the comparison at the end.
    const std::string installer = "installer bytes\r\n" + std::string (100000, '\x7f');
    // The handler uses the server it is being passed to. That works because it runs only when a
    // request arrives, and by then the server is built and its base address is known.
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request& request)
    {
        Response r;
        // A search from position 0 that must match at 0 is a test for the prefix; the query after
        // it does not matter. Any other target gets the installer.
        if (request.target.rfind ("/api/version", 0) == 0)
            r.body = R"({"version": "1.5.4", "macos_url": ")" + server.getBaseUrl().toStdString()
                     + R"(/dl/Setup%20File.pkg?token=abc", "windows_url": ""})";
        else
        {
            r.body = installer;
            r.chunkBytes = 16384;
        }
        return r;
    });
    useServer (server);

    CairnV1AudioProcessor processor;
    processor.checkForUpdate();
    ASSERT_TRUE (waitForUpdateJobs (processor));
    // The windows_url in the reply is empty, which must not hold back the offer: on this platform
    // the macOS address decides.
    ASSERT_TRUE (processor.updateAvailable.load());

    processor.startDownloadingUpdate();
    // The fixture's handler answers inside the call, so the dialog's request and the chosen folder
    // can be checked before waiting for the download.
    ASSERT_EQ (chooserRequests.size(), 1u);
    EXPECT_EQ (chooserRequests[0].title, "Choose destination folder to save.");
    EXPECT_EQ (chooserRequests[0].initialLocation, juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
    EXPECT_EQ (chooserRequests[0].pattern, "*");
    EXPECT_TRUE ((chooserRequests[0].flags & juce::FileBrowserComponent::canSelectDirectories) != 0);
    EXPECT_EQ (processor.downloadFolder, folder.getFullPathName());

    ASSERT_TRUE (waitForUpdateJobs (processor));
    EXPECT_EQ (processor.downloadStatus.load(), 2);

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 2u);
    // The request keeps the address as it was offered, with the %20 and the token. Only the name
    // of the saved file is decoded and cut.
    EXPECT_EQ (requests[1].target, "/dl/Setup%20File.pkg?token=abc");

    const auto saved = folder.getChildFile ("Setup File.pkg");
    juce::MemoryBlock content;
    ASSERT_TRUE (saved.loadFileAsData (content));
    // The body is plain ASCII without a zero byte, so nothing is lost by comparing it as a string.
    EXPECT_EQ (content.toString().toStdString(), installer);
    EXPECT_EQ (filesInFolder().size(), 1); // no temporary file left behind
}

TEST_F (UpdateTest, AFailedDownloadEndsInStatusThreeAndLeavesTheFolderAlone)
{
    const std::string body (200000, 'n');
    struct Case
    {
        const char* name;
        const char* path;
        // Spoils one thing in a reply that would otherwise be good.
        std::function<void (Response&)> misbehave;
    };
    // The first two rows lose part of the body: 50000 of 200000 bytes arrive, or 200000 of the
    // 300000 announced. The last three send a good reply, so they can fail only because the
    // address gives no file name.
    const Case cases[] = {
        { "drops mid-body", "/dl/Update.pkg", [] (Response& r) { r.chunkBytes = 8192; r.dropAfterBytes = 50000; } },
        { "Content-Length larger than the body", "/dl/Update.pkg", [] (Response& r) { r.announcedLength = 300000; } },
        { "error status", "/dl/Update.pkg", [] (Response& r) { r.status = 404; } },
        { "empty last segment", "/dl/", [] (Response&) {} },
        { "dot segment", "/dl/.", [] (Response&) {} },
        { "dot-dot segment", "/dl/..", [] (Response&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&)
        {
            Response r;
            r.body = body;
            c.misbehave (r);
            return r;
        });

        // An earlier download of the same name must survive a failed one.
        const auto existing = folder.getChildFile ("Update.pkg");
        ASSERT_TRUE (existing.replaceWithText ("the earlier download"));

        CairnV1AudioProcessor processor;
        // The offer is planted because a check would refuse an address without a file name, and
        // the download has to refuse it by itself as well.
        offerUpdate (processor, server.getBaseUrl() + c.path);
        processor.startDownloadingUpdate();
        ASSERT_TRUE (waitForUpdateJobs (processor));

        EXPECT_EQ (processor.downloadStatus.load(), 3);
        EXPECT_EQ (existing.loadFileAsString(), "the earlier download");
        // The earlier file is the only entry, so nothing half-written is left beside it.
        EXPECT_EQ (filesInFolder().size(), 1);
        // A dot-dot segment must not lead the download out of the chosen folder into its parent.
        EXPECT_TRUE (folder.getParentDirectory().getChildFile ("Update.pkg").existsAsFile() == false);
    }
}

TEST_F (UpdateTest, AReplyWithNoBodyIsAFailedDownload)
{
    // Whether the reply says there is nothing or only ends at once, there is no update to save.
    struct Case
    {
        const char* name;
        int status;
        // Without a length the closed connection ends the body, so an empty body looks like a
        // complete one and must be recognised by its size.
        bool withoutLength;
    };
    const Case cases[] = {
        { "204 No Content", 204, true },
        { "200 with Content-Length: 0", 200, false },
        { "200 without a length, closed at once", 200, true },
    };

    for (const auto& c : cases)
    {
        for (const bool older : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (older ? ", an older file there" : ", no older file"));
            Response r;
            r.status = c.status;
            r.withoutLength = c.withoutLength;

            // The helper returns -1 when its own preparation or the wait fails, so a broken set-up
            // cannot pass for the expected failure.
            EXPECT_EQ (downloadAnswered (r, older), 3);
            EXPECT_EQ (filesInFolder().size(), older ? 1 : 0) << "no empty file and no temporary file";
            if (older)
                EXPECT_EQ (olderDownload().loadFileAsString(), olderText);
        }
    }
}

TEST_F (UpdateTest, OnlyAWholeReplyIsTheFile)
{
    // The request asks for no range, so a partial reply holds only a piece of the installer.
    const std::string body (60000, 'p');
    struct Case
    {
        const char* name;
        int status;
        std::string extraHeaders;
        // Whether the body is the complete file, and so has to be saved.
        bool whole;
    };
    // The 206 row is received intact: bytes 0 to 59999 are just the 60000 sent. It still has to
    // fail, since the range says the file has 120000. The success class alone is therefore not
    // enough, yet 203 shows that 200 is not the only status accepted.
    const Case cases[] = {
        { "206 with a Content-Range", 206, "Content-Range: bytes 0-59999/120000\r\n", false },
        // A request to clear the form, and changes to apply to a copy: neither body is the file.
        { "205 with a body", 205, "", false },
        { "226 with a body", 226, "IM: feed\r\n", false },
        { "203, another success", 203, "", true },
    };

    for (const auto& c : cases)
    {
        for (const bool older : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (older ? ", an older file there" : ", no older file"));
            Response r;
            r.status = c.status;
            r.body = body;
            r.extraHeaders = c.extraHeaders;

            EXPECT_EQ (downloadAnswered (r, older), c.whole ? 2 : 3);
            // Loading a file that does not exist gives an empty string, so this can be read before
            // the cases part.
            const auto saved = olderDownload().loadFileAsString();
            if (c.whole)
                EXPECT_TRUE (saved.toStdString() == body) << "the file holds " << saved.length() << " bytes";
            else if (older)
                EXPECT_TRUE (saved == olderText) << "the older file holds " << saved.length() << " bytes";
            else
                EXPECT_FALSE (olderDownload().exists());
            // One file is expected if the download was saved or an older one was there, and still
            // one if both hold, because the new file takes the older one's place.
            EXPECT_EQ (filesInFolder().size(), c.whole || older ? 1 : 0) << "no temporary file left behind";
        }
    }
}

namespace
{
// A limit on the size of every file this process writes, as a full disk sets one, for a download
// running in it: set while it lives (SIGXFSZ ignored, so a write past it fails with EFBIG), then
// put back as it was. The test writes nothing meanwhile.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        if (::getrlimit (RLIMIT_FSIZE, &saved) != 0)
            return;
        // The word struct is needed because sigaction is also the name of a function.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset (&ignore.sa_mask);
        // The signal is dealt with before the limit is lowered: by default SIGXFSZ ends the
        // process at the first write past the limit.
        if (::sigaction (SIGXFSZ, &ignore, &savedAction) != 0)
            return;
        auto limited = saved;
        // Only the soft limit changes, and never to more than the hard one, which the system would
        // refuse. The hard limit stays as it was, so the destructor may raise the soft one again
        // without special rights.
        limited.rlim_cur = std::min (bytes, saved.rlim_max);
        set = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    // Undone in reverse order: the limit goes up first, so at no moment is it low while the signal
    // is back to its old handling.
    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &saved);
        ::sigaction (SIGXFSZ, &savedAction, nullptr);
    }

    // True only once the limit is in force; the test checks it so that a download without a limit
    // is not taken for a result.
    bool set = false;

private:
    rlimit saved {};
    struct sigaction savedAction {};
};
} // namespace

// A download the disk cannot hold, whether its last byte or its first does not fit, fails and
// leaves the older file as it was, with no temporary.
TEST_F (UpdateTest, ADownloadTheDiskCannotHoldIsAFailedDownload)
{
    const std::string body (306000, 'u');
    struct Case
    {
        const char* name;
        rlim_t limit;
    };
    // The first limit is 305999 bytes for a body of 306000, so the failure comes at the very end;
    // with 0 the first write already fails.
    const Case cases[] = {
        { "the last byte does not fit", body.size() - 1 },
        { "no room from the start", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& file : filesInFolder())
            ASSERT_TRUE (file.deleteFile());
        // Written before the limit is set, which would otherwise hit this file too.
        ASSERT_TRUE (olderDownload().replaceWithText (olderText));
        LoopbackHttpServer server ([&body] (const LoopbackHttpServer::Request&)
        {
            Response r;
            r.body = body;
            return r;
        });
        CairnV1AudioProcessor processor;
        offerUpdate (processor, server.getBaseUrl() + "/dl/Update.pkg");

        // The outcomes are kept in flags and asserted after the block, because a failing assertion
        // prints, and output sent to a file would run into the limit itself.
        auto limited = false, started = false, finished = false;
        {
            const FileSizeLimit limit (c.limit);
            limited = limit.set;
            started = limited && processor.startDownloadingUpdate();
            // The wait belongs inside the block, so that the limit holds until the download has
            // ended. It applies to files, not sockets, so the server in this process can still
            // send its reply.
            finished = started && UpdateTesting::waitForUpdateJobs (processor);
        }
        ASSERT_TRUE (limited);
        ASSERT_TRUE (started);
        ASSERT_TRUE (finished);
        EXPECT_EQ (processor.downloadStatus.load(), 3);
        const auto older = olderDownload().loadFileAsString();
        EXPECT_TRUE (older == olderText) << "the older file holds " << older.length() << " bytes";
        EXPECT_EQ (filesInFolder().size(), 1) << "no temporary file left behind";
    }
}

TEST_F (UpdateTest, DownloadFailsWithoutAUsableAddress)
{
    const juce::String addresses[] = {
        "",                     // a newer version without "macos_url"
        "file:///etc/hostname", // not from the web
        "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort()) + "/Update.pkg", // refused
    };

    for (const auto& address : addresses)
    {
        SCOPED_TRACE (address);
        CairnV1AudioProcessor processor;
        // Marks the update as available even for the empty address, so the download starts and has
        // to find out for itself that it cannot work.
        offerUpdate (processor, address);
        processor.startDownloadingUpdate();
        ASSERT_TRUE (waitForUpdateJobs (processor));
        EXPECT_EQ (processor.downloadStatus.load(), 3);
        EXPECT_TRUE (filesInFolder().isEmpty());
    }
}

TEST_F (UpdateTest, CancelledChooserOrNoUpdateChangesNothing)
{
    CairnV1AudioProcessor processor;
    processor.startDownloadingUpdate();
    EXPECT_TRUE (chooserRequests.empty()); // no update offered: no dialog

    // The port is unused, so if the cancelled dialog started a download after all, it would fail
    // and change the status from 0.
    offerUpdate (processor, "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort()) + "/Update.pkg");
    processor.downloadFolder = "/earlier/folder";
    // Makes the fixture's handler answer with an empty list, as a dialog closed without a choice.
    cancelChooser = true;
    processor.startDownloadingUpdate();

    EXPECT_EQ (chooserRequests.size(), 1u);
    EXPECT_TRUE (processor.updateRequests.isIdle());
    EXPECT_EQ (processor.downloadStatus.load(), 0);
    EXPECT_EQ (processor.downloadFolder, "/earlier/folder");
}

TEST_F (UpdateTest, AFileNameOfTheLongestLengthIsSavedUnderAShortTemporaryName)
{
    // 255 bytes, the most a file name may hold: a temporary name built from it would be longer.
    const auto name = std::string (251, 'n') + ".pkg";
    const std::string installer (50000, 'i');
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { Response r; r.body = installer; return r; });

    CairnV1AudioProcessor processor;
    // At 251 letters plus ".pkg" this is one byte shorter than the name the check refuses, so it
    // has to work in full.
    offerUpdate (processor, server.getBaseUrl() + "/dl/" + juce::String (name));
    ASSERT_TRUE (processor.startDownloadingUpdate());
    ASSERT_TRUE (waitForUpdateJobs (processor));

    EXPECT_EQ (processor.downloadStatus.load(), 2);
    juce::MemoryBlock content;
    ASSERT_TRUE (folder.getChildFile (juce::String (name)).loadFileAsData (content));
    EXPECT_EQ (content.getSize(), installer.size());
    EXPECT_EQ (filesInFolder().size(), 1); // no temporary file left behind
}

TEST_F (UpdateTest, ABodyWithoutALengthNeverReplacesAnOlderFile)
{
    // Without a Content-Length the closed connection ends the body: a cut looks like the end.
    const std::string body (200000, 'b');
    const auto longName = juce::String (std::string (251, 'n') + ".pkg");
    struct Case
    {
        const char* what;
        juce::String name;
        bool withoutLength;
        // How many bytes are sent before the connection closes; without a value the whole body
        // goes out.
        std::optional<size_t> cutAfter;
        bool older;                 // an older file of that name is there
        juce::String expectedName;  // where the download ends up
        size_t expectedBytes;
    };
    // With no length the 50000 bytes of a cut reply pass for a whole file, so they are saved, but
    // under a free name beside the older one. For the longest name " (1)" needs 4 bytes, so the
    // 251 letters shrink to 247, and 247 + 4 + 4 is 255 again. Only a reply with a length proves
    // itself whole and may replace the older file.
    const Case cases[] = {
        { "cut over an older file", "Update.pkg", true, 50000, true, "Update (1).pkg", 50000 },
        { "whole over an older file", "Update.pkg", true, std::nullopt, true, "Update (1).pkg", body.size() },
        { "longest name over an older file", longName, true, 50000, true,
          juce::String (std::string (247, 'n')) + " (1).pkg", 50000 },
        { "a name starting with a tilde", "~Update.pkg", true, 50000, true, "~Update (1).pkg", 50000 },
        { "no older file", "Update.pkg", true, std::nullopt, false, "Update.pkg", body.size() },
        { "with a length it replaces the older file", "Update.pkg", false, std::nullopt, true, "Update.pkg", body.size() },
    };

    // A file system without the rename that refuses to replace takes the move's fallback: a new link,
    // which fails as well where a name is taken, then the temporary name's removal.
    struct RenameFlagMissing
    {
        explicit RenameFlagMissing (bool missing) { UpdateDownloader::renameWithoutReplacingUnsupportedForTests = missing; }
        // Resets the flag even when an assertion leaves the test early, so it cannot leak into
        // later tests.
        ~RenameFlagMissing() { UpdateDownloader::renameWithoutReplacingUnsupportedForTests = false; }
    };

    for (const bool withoutRenameFlag : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (withoutRenameFlag ? ", a file system without the rename flag" : ""));
            const RenameFlagMissing renameFlagMissing (withoutRenameFlag);
            for (const auto& file : filesInFolder())
                ASSERT_TRUE (file.deleteFile());

            LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&)
            {
                Response r;
                r.body = body;
                r.withoutLength = c.withoutLength;
                r.chunkBytes = 8192;
                r.dropAfterBytes = c.cutAfter;
                return r;
            });

            // Joined as text because JUCE reads a name that starts with a tilde as an absolute
            // path, and getChildFile would then leave the folder.
            const auto older = juce::File (folder.getFullPathName() + "/" + c.name);
            if (c.older)
            {
                // Written in place: the framework's temporary sibling of a 255-byte name would not fit.
                juce::FileOutputStream out (older);
                ASSERT_TRUE (out.openedOk());
                ASSERT_TRUE (out.writeText ("the earlier download", false, false, nullptr));
            }

            CairnV1AudioProcessor processor;
            offerUpdate (processor, server.getBaseUrl() + "/dl/" + c.name);
            ASSERT_TRUE (processor.startDownloadingUpdate());
            ASSERT_TRUE (waitForUpdateJobs (processor));

            // A cut reply counts as saved too, since without a length nothing tells it from a
            // whole one.
            EXPECT_EQ (processor.downloadStatus.load(), 2);
            juce::MemoryBlock content;
            ASSERT_TRUE (juce::File (folder.getFullPathName() + "/" + c.expectedName).loadFileAsData (content));
            EXPECT_EQ (content.getSize(), c.expectedBytes);
            if (c.older && c.expectedName != c.name)
            {
                EXPECT_EQ (older.loadFileAsString(), "the earlier download");
            }
            // Two files where the download had to step aside for the older one, otherwise one.
            EXPECT_EQ (filesInFolder().size(), c.older && c.expectedName != c.name ? 2 : 1) << "no temporary file left behind";
        }
    }
}

TEST_F (UpdateTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed)
{
    // The temporary file's first name, known from the seed, is taken by a link to a file elsewhere.
    constexpr juce::int64 seed = 12345;
    struct Seeded
    {
        Seeded() { UpdateDownloader::temporarySeedForTests = seed; }
        // The destructor puts the seed back to 0 on every way out of the test, including a failed
        // assertion.
        ~Seeded() { UpdateDownloader::temporarySeedForTests = 0; }
    } seeded;
    // Repeats how the download forms its first temporary name: the first number drawn from the
    // seed, in hexadecimal. If that scheme changes, this line must change with it, or the link
    // blocks nothing and the test proves nothing.
    const auto planted = folder.getChildFile (".tessary-download-" + juce::String::toHexString (juce::Random (seed).nextInt()));
    // Beside the chosen folder, not in it, so a write through the link would show as changed
    // content there.
    const auto elsewhere = folder.getSiblingFile (folder.getFileName() + "-elsewhere");
    ASSERT_TRUE (elsewhere.replaceWithText ("not the download's"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (planted, false));

    const std::string installer (50000, 'i');
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { Response r; r.body = installer; return r; });
    CairnV1AudioProcessor processor;
    offerUpdate (processor, server.getBaseUrl() + "/dl/Update.pkg");
    ASSERT_TRUE (processor.startDownloadingUpdate());
    ASSERT_TRUE (waitForUpdateJobs (processor));

    // A taken temporary name must not fail the download; it has to go on under another.
    EXPECT_EQ (processor.downloadStatus.load(), 2);
    EXPECT_EQ (elsewhere.loadFileAsString(), "not the download's");
    const auto saved = folder.getChildFile ("Update.pkg");
    // Had the link itself been used and then renamed, the saved file would be a link.
    EXPECT_FALSE (saved.isSymbolicLink());
    EXPECT_EQ (saved.getSize(), (juce::int64) installer.size());
    EXPECT_TRUE (planted.isSymbolicLink()) << "what stood there stays";
    // Lies outside the folder that the fixture deletes, so the test removes it itself.
    elsewhere.deleteFile();
}
