#include "LiveLinkFixture.h"
#include "LinkLogCapture.h"
#include "common/ThreadStart.h"
#include "processor/EngineTestHost.h"
#include "support/LoopbackHttpServer.h"

using namespace LiveLinkTest;
using LinkLogTest::LogCapture;
using LinkLogTest::returnsWithin;

// The system may refuse a thread (a thread or process limit, no memory). Wherever one of ours is
// refused, the host goes on: the work that needed it is dropped or done without it, the refusal is
// logged, and the link works again after the next full preparation.
namespace
{
// Ends every refusal however the test ends.
struct RefusedThreads
{
    RefusedThreads (const char* place, int startsAllowedFirst) { ThreadStart::refuseForTests (place, startsAllowedFirst); }
    ~RefusedThreads() { stop(); }
    void stop() { ThreadStart::stopRefusingForTests(); }
};

bool announced (IpcManager& link)
{
    const auto name = link.getCurrentPipeName();
    return link.isConnected() && name.isNotEmpty() && readText (".connections.registry").contains (name + " ");
}

// No FIFO of a pipe that is not open: a pipe closed for want of a reader takes its FIFOs along.
bool noFifoWithoutAPipe (IpcManager& link)
{
    const auto open = link.getCurrentPipeName();
    for (const auto& file : IpcManager::defaultFifoFolder().findChildFiles (juce::File::findFiles, false, "*"))
        if (open.isEmpty() || ! file.getFileName().startsWith (open))
            return false;
    return true;
}
} // namespace

TEST (ThreadRefusalStress, EveryPlaceThatStartsAThreadSurvivesARefusalAndTheLinkWorksAgainAfterAFullPreparation)
{
    using Response = LoopbackHttpServer::Response;

    // A reply that comes a byte at a time for about two seconds: a check is under way for a while.
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        Response r;
        r.body = std::string (80, ' ') + "{\"version\":\"0.0.1\"}";
        r.chunkBytes = 1;
        r.chunkDelayMs = 20;
        return r;
    });

    struct Case
    {
        const char* place;         // the part of the place's description that names it in the log
        int startsAllowedFirst;    // starts at that place that still succeed
        const char* logPrefix;
        // What the place's refusal leaves behind, with the processor prepared under the refusal.
        // Each returns only once the pipe's creation of that preparation has ended, so that no
        // late pipe of it replaces the one the next preparation makes.
        std::function<void (EngineTestHost&, const LogCapture&)> check;
    };

    size_t requestsBeforeCase = 0;

    const auto noPipe = [] (EngineTestHost& host, const LogCapture&)
    {
        auto& link = host.processor->communicationManager.ipcManager;
        juce::Thread::sleep (200);
        EXPECT_FALSE (link.isConnected());
        EXPECT_TRUE (noFifoWithoutAPipe (link));
    };

    const Case cases[] = {
        // The creation's job is dropped at once.
        { "the link's jobs", 0, "Tessary link: ", noPipe },
        // A job finds the thread that runs: the pipe is made and announced all the same.
        { "the link's jobs", 1, "Tessary link: ",
          [] (EngineTestHost& host, const LogCapture&) { EXPECT_TRUE (waitUntil ([&] { return announced (host.processor->communicationManager.ipcManager); })); } },
        // Every name is tried in turn before the creation gives up.
        { "the pipe's reading", 0, "Tessary link: ",
          [noPipe] (EngineTestHost& host, const LogCapture& log)
          {
              EXPECT_TRUE (waitUntil ([&] { return log.count ({ "Tessary link: no pipe could be made for id" }) == 1; })) << log.all();
              noPipe (host, log);
          } },
        // The pipe is open, but its line is dropped with the rewrite.
        { "the link's file rewrites", 0, "Tessary link: ",
          [] (EngineTestHost& host, const LogCapture&)
          {
              auto& link = host.processor->communicationManager.ipcManager;
              ASSERT_TRUE (waitUntil ([&] { return link.isConnected() && link.getCurrentPipeName().isNotEmpty(); }));
              juce::Thread::sleep (200);
              EXPECT_FALSE (readText (".connections.registry").contains (link.getCurrentPipeName()));
          } },
        { "the web requests", 0, "Tessary: ",
          [&server, &requestsBeforeCase] (EngineTestHost& host, const LogCapture&)
          {
              EXPECT_TRUE (waitUntil ([&] { return announced (host.processor->communicationManager.ipcManager); }));
              EXPECT_TRUE (host.processor->updateRequests.isIdle());
              juce::Thread::sleep (200);
              EXPECT_EQ (server.getRequests().size(), requestsBeforeCase);
          } },
        // A check under way when another instance goes: the flag alone stops that one's request.
        { "aborting web requests", 0, "Tessary: ",
          [&server] (EngineTestHost& host, const LogCapture&)
          {
              EXPECT_TRUE (waitUntil ([&] { return announced (host.processor->communicationManager.ipcManager); }));
              auto other = std::make_unique<CairnV1AudioProcessor>();
              other->versionCheckUrl = server.getBaseUrl() + "/api/version";
              std::atomic<bool> ended { false };
              other->updateRequests.outcome().beforeReport = [&ended] { ended = true; };
              const auto before = server.getRequests().size();
              other->checkForUpdate();
              ASSERT_TRUE (waitUntil ([&] { return server.getRequests().size() > before; }));
              juce::Thread::sleep (100);
              EXPECT_TRUE (returnsWithin ([&other] { other.reset(); }, 1000));
              EXPECT_TRUE (waitUntil ([&ended] { return ended.load(); }, 5000)) << "the cancelled check never ended";
          } },
        { "the buffer resizing", 0, "Tessary: ",
          [] (EngineTestHost& host, const LogCapture&)
          {
              EXPECT_TRUE (waitUntil ([&] { return announced (host.processor->communicationManager.ipcManager); }));
              EXPECT_FALSE (host.processor->resizingThread->isThreadRunning());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.place) + ", " + juce::String (c.startsAllowedFirst) + " allowed first");
        linkFolder().deleteRecursively();
        LogCapture log;
        requestsBeforeCase = server.getRequests().size();

        EngineTestHost host;
        host.processor->instanceId = processId (90);
        host.processor->versionCheckUrl = server.getBaseUrl() + "/api/version";
        auto& link = host.processor->communicationManager.ipcManager;
        link.timings = scaledTimingsKeepingASilentPeer(); // the peer below sends no heartbeat

        {
            RefusedThreads refused (c.place, c.startsAllowedFirst);
            ASSERT_TRUE (host.prepare (48000.0, 256, EngineTestHost::Layout::stereoToStereo));
            c.check (host, log);
            EXPECT_TRUE (waitUntil ([&] { return log.count ({ c.logPrefix, "no thread could be started for", c.place }) == 1; }))
                << log.all();
            refused.stop();
        }

        // Nothing retries by itself; the next full preparation (a new channel layout) makes it all again.
        // The pipe of the refused round stays announced until the new one replaces it: a peer that
        // opened it now would greet a pipe about to close.
        const auto requestsBefore = server.getRequests().size();
        const auto pipeBefore = link.getCurrentPipeName();
        ASSERT_TRUE (host.prepare (48000.0, 256, EngineTestHost::Layout::monoToMono));
        EXPECT_TRUE (waitUntil ([&] { return announced (link) && link.getCurrentPipeName() != pipeBefore; })) << log.all();
        // Queued behind a check still under way, if any.
        EXPECT_TRUE (waitUntil ([&] { return server.getRequests().size() > requestsBefore; }, 10000)) << "no check after the preparation";
        EXPECT_TRUE (host.processor->resizingThread->isThreadRunning());

        PeerSimulator peer;
        ASSERT_TRUE (peer.connect (link.getCurrentPipeName()));
        ASSERT_TRUE (peer.sendHello());
        EXPECT_TRUE (waitUntil ([&] { return host.processor->linkConnectedEvent.load(); }, 30000)) << "the peer was not greeted";
        peer.disconnect();

        // Only a hang fails here; a machine with every core busy may take seconds to join the threads.
        EXPECT_TRUE (returnsWithin ([&host] { host.processor.reset(); }, 15000));
    }
    linkFolder().deleteRecursively();
}
