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

// A processor prepared at 48 kHz, its link registered; the peer opens its pipe. The peer sends no
// heartbeat, so by default only its Goodbye ends the link.
struct ProcessorWithLink
{
    explicit ProcessorWithLink (IpcManager::Timings timings = scaledTimingsKeepingASilentPeer())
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
        // The last round's rewrites are never waited for: one still running would make the
        // folder again while this round makes it.
        ASSERT_TRUE (waitUntil ([] { return LinkFileWriter::numThreadsRunning() == 0; }));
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

// Work of the link that is still running when the processor goes: a delivery or a job is waited
// for until it ends (it is short by construction), a file rewrite is never waited for and reaches
// nothing of the processor. Seams hold each past the waits that used to give up.
namespace
{
// A valid preset: the processor's own parameters with one value changed.
juce::String presetWithDryVolume (CairnV1AudioProcessor& processor, float value)
{
    auto xml = processor.getParameterXml();
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == ParameterIds::dryVolumePercent)
            child->setAttribute ("value", value);
    return xml->toString();
}

// Restores the file writes' speed however the test ends.
struct SlowLinkFileWrites
{
    explicit SlowLinkFileWrites (int delayMs) { LinkTextFile::writeDelayMsForTests = delayMs; }
    ~SlowLinkFileWrites()
    {
        // Rewrites still queued finish at their own speed first.
        waitUntil ([] { return LinkFileWriter::numThreadsRunning() == 0; }, 10000);
        LinkTextFile::writeDelayMsForTests = 0;
    }
};
} // namespace

TEST (LinkShutdownStress, APresetBeingAppliedIsWaitedForAndNeverOutlivesTheProcessor)
{
    ProcessorWithLink f;
    ASSERT_TRUE (f.ok);
    ASSERT_TRUE (f.peer.sendHello());
    ASSERT_TRUE (waitUntil ([&] { return f.host.processor->linkConnectedEvent.load(); }));

    // The delivery is held past every wait that used to give up, then applies the preset.
    struct Delivery
    {
        std::atomic<bool> entered { false }, finished { false };
    };
    const auto delivery = std::make_shared<Delivery>();
    auto& comms = f.host.processor->communicationManager;
    comms.onLoadPreset = [delivery, apply = comms.onLoadPreset.copy()] (juce::String name, juce::String xml)
    {
        delivery->entered = true;
        juce::Thread::sleep (1500);
        apply (std::move (name), std::move (xml));
        delivery->finished = true;
    };

    TandemMessage load;
    load.kind = TandemMessage::LoadPreset;
    load.presetName = "From the peer";
    load.presetXml = presetWithDryVolume (*f.host.processor, 40.0f);
    ASSERT_TRUE (f.peer.sendMessage (load));
    ASSERT_TRUE (waitUntil ([&] { return delivery->entered.load(); }));

    EXPECT_TRUE (returnsWithin ([&f] { f.host.processor.reset(); }, 5000));
    EXPECT_TRUE (delivery->finished) << "the destructor returned while the preset was still being applied";
}

TEST (LinkShutdownStress, AGoodbyeBehindASlowLockFileWriteNeitherHoldsNorOutlivesTheProcessor)
{
    ProcessorWithLink f;
    ASSERT_TRUE (f.ok);
    ASSERT_TRUE (f.peer.sendHello());
    ASSERT_TRUE (waitUntil ([&] { return f.host.processor->linkConnectedEvent.load(); }));

    // The link's own first write (its registry line, on a thread of its own) makes the folder;
    // the claim is written once it has, so that the two never make the folder at once.
    const auto pipe = f.link().getCurrentPipeName();
    ASSERT_TRUE (waitUntil ([&] { return readText (".connections.registry").contains (pipe + " "); }));
    ASSERT_TRUE (linkFolder().getChildFile (".connections.lock").replaceWithText ("other\n" + pipe));

    // A disk that takes seconds per write; the host closes the plug-in right after the Goodbye.
    // The loss reaches the processor without waiting for the disk (well within one write's time).
    const SlowLinkFileWrites slow (3000);
    ASSERT_TRUE (f.peer.sendGoodbye());
    EXPECT_TRUE (waitUntil ([&] { return f.host.processor->linkLostEvent.load(); }, 2000));

    EXPECT_TRUE (f.destroyedInTime());

    // The peer's claim is still released, after the instance has gone.
    EXPECT_TRUE (waitUntil ([] { return readText (".connections.lock") == "other"; }, 10000)) << readText (".connections.lock");
}

TEST (LinkShutdownStress, LinkJobsPastTheOldWaitAreJoinedOrLeftOwningWhatTheyUse)
{
    struct Case
    {
        const char* name;
        bool holdCreation; // else the registry write of the creation is slow
    };

    // The creation is held past the framework pool's last wait (5 s, then a forced kill).
    for (const auto& c : { Case { "a pipe creation held past the wait is joined", true },
                           Case { "a registry write on a slow disk is not waited for", false } })
    {
        SCOPED_TRACE (c.name);
        linkFolder().deleteRecursively();

        EngineTestHost host;
        auto& processor = host.processor;
        processor->instanceId = processId (81);
        auto& link = processor->communicationManager.ipcManager;
        link.timings = scaledTimings();

        struct Hold
        {
            std::atomic<bool> entered { false }, left { false };
        };
        const auto hold = std::make_shared<Hold>();
        if (c.holdCreation)
            link.beforePipeCreation = [hold]
            {
                hold->entered = true;
                juce::Thread::sleep (6000);
                hold->left = true;
            };
        const SlowLinkFileWrites slow (c.holdCreation ? 0 : 1500);

        ASSERT_TRUE (host.prepare (48000.0, 256));

        if (c.holdCreation)
            ASSERT_TRUE (waitUntil ([&] { return hold->entered.load(); }));
        else
            ASSERT_TRUE (waitUntil ([&] { return link.getCurrentPipeName().isNotEmpty(); }));
        juce::Thread::sleep (50);

        EXPECT_TRUE (returnsWithin ([&processor] { processor.reset(); }, c.holdCreation ? 10000 : destroyLimitMs));
        if (c.holdCreation)
            EXPECT_TRUE (hold->left) << "the destructor returned while the creation was still running";
        else
            EXPECT_TRUE (waitUntil ([] { return readText (".connections.registry").contains ("norvane_tessary_"); }, 10000));

        // Nothing of the link's is left running a moment later.
        EXPECT_TRUE (waitUntil ([] { return LinkFileWriter::numThreadsRunning() == 0; }, 5000));
    }
    linkFolder().deleteRecursively();
}

TEST (LinkShutdownStress, ShutdownWhileAPipeIsBeingPublishedJoinsItsReader)
{
    linkFolder().deleteRecursively();
    CommunicationManager comms;
    auto& link = comms.ipcManager;
    link.timings = scaledTimings();

    // The creation stops once the pipe is public and before its thread reads, for longer than
    // any wait of the shutdown used to last.
    struct Hold
    {
        std::atomic<bool> entered { false };
    };
    const auto hold = std::make_shared<Hold>();
    link.whilePipeIsPublished = [hold]
    {
        hold->entered = true;
        juce::Thread::sleep (900);
    };

    link.registerAsTessary (processId (82), {}, {});
    ASSERT_TRUE (waitUntil ([&] { return hold->entered.load(); }));

    std::atomic<bool> threw { false };
    EXPECT_TRUE (returnsWithin ([&]
    {
        try { comms.shutdown(); }
        catch (...) { threw = true; }
    }, 5000));
    EXPECT_FALSE (threw);
    EXPECT_FALSE (link.isConnected());

    const auto pipe = link.getCurrentPipeName();
    EXPECT_TRUE (pipe.isEmpty() || ! fifosExist (pipe)) << pipe;
    linkFolder().deleteRecursively();
}

// An instance closed while its pipe is being made: the creation passed its look at the shutdown,
// then the shutdown refused every new pipe. Nothing failed, so nothing is logged.
TEST (LinkShutdownStress, APipeCreationEndedByTheShutdownLogsNothing)
{
    linkFolder().deleteRecursively();
    LogCapture log;
    CommunicationManager comms;
    auto& link = comms.ipcManager;
    link.timings = scaledTimings();

    std::atomic<bool> entered { false }, sawStop { false };
    link.afterCreationCheck = [&]
    {
        entered = true;
        sawStop = waitUntil ([&] { return link.writesAreStopped(); }, 5000);
    };

    link.registerAsTessary (processId (83), {}, {});
    ASSERT_TRUE (waitUntil ([&] { return entered.load(); }));

    EXPECT_TRUE (returnsWithin ([&] { comms.shutdown(); }, 8000));
    EXPECT_TRUE (sawStop.load());
    EXPECT_FALSE (link.isConnected());
    EXPECT_EQ (log.count ({ "no pipe could be made" }), 0) << log.all();
    EXPECT_TRUE (IpcManager::defaultFifoFolder().findChildFiles (juce::File::findFiles, false, "*").isEmpty());
    linkFolder().deleteRecursively();
}
