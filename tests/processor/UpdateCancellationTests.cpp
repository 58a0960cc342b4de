#include <gtest/gtest.h>

#include "common/ThreadStart.h"
#include "processor/PluginProcessor.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessageThreadWait.h"
#include "UpdateTestFixture.h"

#include <thread>
#include <unistd.h>
#include <vector>

using namespace UpdateTesting;

// A processor destroyed while its update requests run waits for none of them: each ends by itself.

namespace
{
// Ends the refusal however the test ends.
struct RefusedThreads
{
    explicit RefusedThreads (const char* place) { ThreadStart::refuseForTests (place); }
    ~RefusedThreads() { ThreadStart::stopRefusingForTests(); }
};
} // namespace

TEST_F (UpdateTest, DestroyingTheProcessorStopsASlowDownloadPromptly)
{
    // 10 MB announced, 1 KiB every 20 ms: the download would take minutes.
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        Response r;
        r.body = std::string (10000000, 's');
        r.chunkBytes = 1024;
        r.chunkDelayMs = 20;
        return r;
    });

    auto processor = std::make_unique<CairnV1AudioProcessor>();
    offerUpdate (*processor, server.getBaseUrl() + "/dl/Slow.pkg");
    processor->startDownloadingUpdate();
    ASSERT_TRUE (waitUntil ([&server] { return server.getBodyBytesSent() > 20000; }));
    EXPECT_EQ (processor->downloadStatus.load(), 1);

    const auto started = juce::Time::getMillisecondCounter();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);

    // Neither the target nor the temporary file: the cancelled request removes its file as it ends,
    // which may come a moment after the processor is gone.
    EXPECT_TRUE (waitUntil ([this] { return filesInFolder().isEmpty(); }, 3000));
}

TEST_F (UpdateTest, DestroyingTheProcessorStopsACheckWaitingForAnAnswer)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { Response r; r.neverAnswer = true; return r; });
    useServer (server);

    auto processor = std::make_unique<CairnV1AudioProcessor>();
    processor->checkForUpdate();
    ASSERT_TRUE (waitUntil ([&server] { return server.getRequests().size() == 1; }));

    const auto started = juce::Time::getMillisecondCounter();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);
}
// A request held past the processor's destruction: the destructor does not wait for it, and once
// let go it reports only into what it owns (ASan sees any use of the processor) and ends by itself.
TEST_F (UpdateTest, ARequestHeldPastTheProcessorsDestructionEndsByItself)
{
    struct Case
    {
        const char* name;
        bool download;
    };

    for (const auto& c : { Case { "version check", false }, Case { "download", true } })
    {
        SCOPED_TRACE (c.name);
        LoopbackHttpServer server ([&server] (const LoopbackHttpServer::Request& request)
        {
            Response r;
            r.body = request.target.rfind ("/api/version", 0) == 0
                         ? versionReply ("\"2.0.0\"", "\"" + server.getBaseUrl().toStdString() + "/dl/Held.pkg\"")
                         : std::string (20000, 'h');
            return r;
        });
        useServer (server);

        auto processor = std::make_unique<CairnV1AudioProcessor>();
        std::atomic<bool> held { false }, letGo { false }, heldInVain { false };
        std::atomic<int> threadId { 0 };
        processor->updateRequests.outcome().beforeReport = [&]
        {
            threadId = (int) ::gettid();
            held = true;
            heldInVain = ! waitUntil ([&] { return letGo.load(); }, 5000);
        };

        if (c.download)
        {
            offerUpdate (*processor, server.getBaseUrl() + "/dl/Held.pkg");
            ASSERT_TRUE (processor->startDownloadingUpdate());
        }
        else
        {
            processor->checkForUpdate();
        }
        ASSERT_TRUE (waitUntil ([&] { return held.load(); }));

        processor.reset();
        letGo = true;

        const auto task = juce::File ("/proc/self/task/" + juce::String (threadId.load()));
        EXPECT_TRUE (waitUntil ([&] { return ! task.exists(); }, 8000)) << "the request's thread never ended";
        EXPECT_FALSE (heldInVain.load()) << "the destructor waited for the request";
    }
}

// Processors destroyed at once, from several threads, while their checks wait for an answer: each
// destructor only raises a flag, the streams are aborted on a thread of their own, and every check
// and that thread end by themselves soon after.
TEST (UpdateRequestsStress, ChecksOfProcessorsDestroyedTogetherAreAbortedAndEndByThemselves)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { Response r; r.neverAnswer = true; return r; });

    constexpr int numProcessors = 6;
    const auto ended = std::make_shared<std::atomic<int>>(0);
    std::vector<std::unique_ptr<CairnV1AudioProcessor>> processors;
    for (int i = 0; i < numProcessors; ++i)
    {
        processors.push_back (std::make_unique<CairnV1AudioProcessor>());
        processors.back()->versionCheckUrl = server.getBaseUrl() + "/api/version";
        processors.back()->updateRequests.outcome().beforeReport = [ended] { ++*ended; };
        processors.back()->checkForUpdate();
    }
    ASSERT_TRUE (waitUntil ([&server] { return server.getRequests().size() == (size_t) numProcessors; }));

    std::vector<std::thread> destroyers;
    std::atomic<int> destroyed { 0 };
    for (int i = 0; i < numProcessors; ++i)
        destroyers.emplace_back ([&processors, &destroyed, i] { processors[(size_t) i].reset(); ++destroyed; });
    // Each destroy ends by holding the message thread, this one, which keeps handling messages.
    EXPECT_TRUE (waitHandlingMessages ([&destroyed] { return destroyed.load() == numProcessors; }, 5000)) << "a destructor waited";
    for (auto& thread : destroyers)
        thread.join();

    EXPECT_TRUE (waitUntil ([&ended] { return ended->load() == numProcessors; }, 5000)) << "a check never ended";

    const auto abortThreadsLeft = []
    {
        int n = 0;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false, "*"))
            n += task.getChildFile ("comm").loadFileAsString().trim() == "Tessary abort" ? 1 : 0;
        return n;
    };
    EXPECT_TRUE (waitUntil ([&] { return abortThreadsLeft() == 0; }, 5000)) << "an abort thread never ended";
}

// Without the thread that aborts the streams (the system refused it), the flag the destructor raises
// itself still ends a download at its next read: a body of 7 pieces of 8192 bytes, one a second, is
// given up at the second piece instead of being read to its end (7 s).
TEST_F (UpdateTest, WithTheAbortThreadRefusedTheDestructorsFlagAloneEndsADownload)
{
    constexpr size_t pieceBytes = 8192;
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        Response r;
        r.body = std::string (7 * pieceBytes, 'p');
        r.chunkBytes = pieceBytes;
        r.chunkDelayMs = 1000;
        return r;
    });

    auto processor = std::make_unique<CairnV1AudioProcessor>();
    const auto ended = std::make_shared<std::atomic<bool>> (false);
    processor->updateRequests.outcome().beforeReport = [ended] { *ended = true; };
    offerUpdate (*processor, server.getBaseUrl() + "/dl/Paced.pkg");
    ASSERT_TRUE (processor->startDownloadingUpdate());
    ASSERT_TRUE (waitUntil ([&server] { return server.getRequests().size() == 1; }));
    const auto requested = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (waitUntil ([&server] { return server.getBodyBytesSent() >= pieceBytes; }));

    {
        const RefusedThreads refused ("aborting web requests");
        processor.reset();
    }

    ASSERT_TRUE (waitUntil ([&ended] { return ended->load(); }, 15000)) << "the download never ended";
    EXPECT_LT (juce::Time::getMillisecondCounter() - requested, 5000u) << "the download was read to its end";
    EXPECT_TRUE (waitUntil ([this] { return filesInFolder().isEmpty(); }, 3000));
}

// A request queued behind the running one when the processor goes registers its stream after the
// streams were aborted: it is refused then, and never connects.
TEST_F (UpdateTest, ARequestQueuedWhenTheProcessorGoesNeverConnects)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& request)
    {
        Response r;
        if (request.target.rfind ("/api/version", 0) == 0)
            r.neverAnswer = true;
        else
            r.body = std::string (20000, 'q');
        return r;
    });
    useServer (server);

    auto processor = std::make_unique<CairnV1AudioProcessor>();
    const auto reported = std::make_shared<std::atomic<int>> (0);
    processor->updateRequests.outcome().beforeReport = [reported] { ++*reported; };
    processor->checkForUpdate();
    ASSERT_TRUE (waitUntil ([&server] { return server.getRequests().size() == 1; }));

    // The download waits behind the check, whose answer never comes.
    offerUpdate (*processor, server.getBaseUrl() + "/dl/Queued.pkg");
    ASSERT_TRUE (processor->startDownloadingUpdate());
    processor.reset();

    ASSERT_TRUE (waitUntil ([&reported] { return reported->load() == 2; }, 10000)) << "a request never ended";
    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u) << "the queued download connected after the destruction";
    EXPECT_EQ (requests[0].target, "/api/version?product=0&platform=mac");
    EXPECT_TRUE (filesInFolder().isEmpty());
}
