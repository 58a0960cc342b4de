#include "LiveLinkFixture.h"
#include "LinkLogCapture.h"
#include "processor/EngineTestHost.h"
#include "support/LoopbackHttpServer.h"

#include <sys/stat.h>

using namespace LiveLinkTest;
using LinkLogTest::LogCapture;
using LinkLogTest::returnsWithin;

// Destroying the processor never keeps a host waiting for more than about a second, whatever the
// link's files, the peer or the update service do.
namespace
{
constexpr int destroyLimitMs = 1000;

bool isFifo (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}

// A processor prepared at 48 kHz, its link registered; the peer opens its pipe.
struct ProcessorWithLink
{
    explicit ProcessorWithLink (IpcManager::Timings timings = scaledTimings())
    {
        host.processor->instanceId = processId (80);
        link().timings = timings;
        ok = host.prepare (48000.0, 256);
        ok = ok && waitUntil ([&] { return link().isConnected() && link().getCurrentPipeName().isNotEmpty(); });
        ok = ok && peer.connect (link().getCurrentPipeName());
    }

    IpcManager& link() { return host.processor->communicationManager.ipcManager; }

    bool destroyedInTime()
    {
        return returnsWithin ([this] { host.processor.reset(); }, destroyLimitMs);
    }

    EngineTestHost host;
    PeerSimulator peer;
    bool ok = false;
};
} // namespace

TEST (LinkShutdown, LinkFilesMadeFifosNeitherBlockNorChangeAndAreLoggedOnce)
{
    for (const auto* fileName : { ".connections.registry", ".connections.lock" })
    {
        SCOPED_TRACE (fileName);
        linkFolder().deleteRecursively();
        ASSERT_TRUE (linkFolder().createDirectory());
        const auto fifo = linkFolder().getChildFile (fileName);
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        LogCapture log;
        ProcessorWithLink f;
        ASSERT_TRUE (f.ok);

        ASSERT_TRUE (f.peer.sendHello());
        ASSERT_TRUE (waitUntil ([&] { return f.host.processor->linkConnectedEvent.load(); }));
        ASSERT_TRUE (f.peer.sendGoodbye());
        ASSERT_TRUE (waitUntil ([&] { return f.host.processor->linkLostEvent.load(); }));

        // A few registry refreshes and a second lock-file release, each refused again.
        ASSERT_TRUE (f.peer.sendGoodbye());
        juce::Thread::sleep (scaledTimings().registryRefreshMs * 3);

        EXPECT_TRUE (f.destroyedInTime());
        EXPECT_TRUE (isFifo (fifo)) << "a refused file is never written over";
        EXPECT_EQ (log.count ({ "refused", fifo.getFullPathName(), "not a regular file" }), 1) << log.all();
    }
    linkFolder().deleteRecursively();
}

TEST (LinkShutdown, APeerThatStopsReadingDoesNotHoldTheDestructor)
{
    // Writes that would wait half a minute for room: only the shutdown can end them in time.
    auto timings = scaledTimings();
    timings.frameWriteTimeoutMs = 30000;
    ProcessorWithLink f (timings);
    ASSERT_TRUE (f.ok);
    ASSERT_TRUE (f.peer.sendHello());

    // Parameter sets asked for and never read fill the pipe; the next answer waits for room.
    TandemMessage request;
    request.kind = TandemMessage::ParametersRequest;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (f.peer.sendMessage (request));
    juce::Thread::sleep (300);

    EXPECT_TRUE (f.destroyedInTime());
}

TEST (LinkShutdown, ASlowUpdateAnswerDoesNotHoldTheDestructor)
{
    using Response = LoopbackHttpServer::Response;
    struct Case
    {
        const char* name;
        Response response;
    };

    Response silent;
    silent.neverAnswer = true;
    Response trickle;
    trickle.body = std::string (4000, ' ') + "{\"version\":\"9.0.0\"}";
    trickle.chunkBytes = 1;
    trickle.chunkDelayMs = 50;

    for (const auto& c : { Case { "never answers", silent }, Case { "answers a byte at a time", trickle } })
    {
        SCOPED_TRACE (c.name);
        LoopbackHttpServer server ([&c] (const LoopbackHttpServer::Request&) { return c.response; });

        auto processor = std::make_unique<CairnV1AudioProcessor>();
        processor->versionCheckUrl = server.getBaseUrl() + "/api/version";
        processor->checkForUpdate();
        ASSERT_TRUE (waitUntil ([&server] { return server.getRequests().size() == 1; }));
        juce::Thread::sleep (200);

        EXPECT_TRUE (returnsWithin ([&processor] { processor.reset(); }, destroyLimitMs));
    }
}
