#include "LiveLinkFixture.h"

#include <thread>

using namespace LiveLinkTest;

namespace
{
int registryLinesStartingWith (const juce::String& prefix)
{
    int count = 0;
    for (const auto& line : juce::StringArray::fromLines (readText (".connections.registry")))
        count += line.startsWith (prefix) ? 1 : 0;
    return count;
}
} // namespace

TEST_F (LiveLink, RegistrationNamesThePipeAnnouncesAndRefreshesIt)
{
    const auto id = processId (20);
    const auto before = juce::Time::currentTimeMillis();
    registerLink (id);

    const auto name = link().getCurrentPipeName();
    const auto prefix = "norvane_tessary_" + juce::String (id) + "_2_";
    ASSERT_TRUE (name.startsWith (prefix));
    EXPECT_GE (name.fromFirstOccurrenceOf (prefix, false, false).getLargeIntValue(), before);
    EXPECT_TRUE (fifoFile (name, "_in").exists());
    EXPECT_TRUE (fifoFile (name, "_out").exists());

    ASSERT_TRUE (waitUntil ([&] { return readText (".connections.registry").startsWith (name + " "); }));
    const auto firstLine = readText (".connections.registry");

    // Refreshed in place, one line.
    ASSERT_TRUE (waitUntil ([&] { return readText (".connections.registry") != firstLine; }, link().timings.registryRefreshMs * 3));
    EXPECT_EQ (registryLinesStartingWith ("norvane_tessary_"), 1);
    EXPECT_GE (readText (".connections.registry").fromFirstOccurrenceOf (" ", false, false).getLargeIntValue(),
               firstLine.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue());
}

TEST_F (LiveLink, RestoresAroundACreationHeldOpen)
{
    // A restore while the creation is under way: after it, a second pipe under the restored id,
    // and only that one is announced.
    juce::WaitableEvent release, started;
    std::atomic<int> creations { 0 };
    link().beforePipeCreation = [&]
    {
        if (++creations == 1)
        {
            started.signal();
            release.wait (5000);
        }
    };

    const auto firstId = processId (30), restoredId = processId (31);
    link().registerAsTessary (firstId, [this] { events.connected(); }, [this] { events.disconnected(); });
    ASSERT_TRUE (started.wait (3000));
    link().applyRestoredId (restoredId);
    release.signal();

    const auto restoredPrefix = "norvane_tessary_" + juce::String (restoredId) + "_2_";
    ASSERT_TRUE (waitUntil ([&] { return link().getCurrentPipeName().startsWith (restoredPrefix) && link().isConnected(); }));
    EXPECT_EQ (creations.load(), 2);
    ASSERT_TRUE (waitUntil ([&] { return registryLinesStartingWith ("norvane_tessary_") == 1; }));
    EXPECT_EQ (registryLinesStartingWith (restoredPrefix), 1);

    // The HelloReply carries the restored id; a second restore of it changes nothing.
    connectPeer();
    ASSERT_TRUE (peer.sendHello());
    const auto reply = peer.receiveFrame (2000);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->senderId, restoredId);

    const auto name = link().getCurrentPipeName();
    link().applyRestoredId (restoredId);
    juce::Thread::sleep (100);
    EXPECT_EQ (link().getCurrentPipeName(), name);

    // Another id while connected: the line goes, the peer is lost locally and a new pipe comes.
    const auto lossesBefore = events.numLosses();
    link().applyRestoredId (processId (32));
    EXPECT_EQ (events.numLosses(), lossesBefore + 1);
    ASSERT_TRUE (waitUntil ([&] { return link().getCurrentPipeName().startsWith ("norvane_tessary_" + juce::String (processId (32)) + "_2_"); }));
    EXPECT_TRUE (waitUntil ([&] { return registryLinesStartingWith (name) == 0; }));
}

TEST_F (LiveLink, RepreparationWhileConnectedWaitsForAFreeJobThread)
{
    // The listener watches at once and only the Goodbye ends it, so it holds its job thread for as
    // long as the test needs, however slow the machine.
    link().timings = scaledTimingsKeepingASilentPeer();
    link().timings.listenerStartDelayMs = 0;
    registerLink (processId (40));
    const auto firstName = link().getCurrentPipeName();
    connectPeer();
    ASSERT_TRUE (peer.sendHello());
    const auto& t = link().timings;

    // The first Heartbeat shows the greeting taken and the sender running; the listener's job was
    // queued with it and is given ample time to be taken up.
    std::optional<IpcManager::IpcMessage> frame;
    while ((frame = peer.receiveFrame (10000)) && frame->kind != IpcManager::IpcMessage::heartbeat) {}
    ASSERT_TRUE (frame.has_value());
    juce::Thread::sleep (500);

    // Refresher, heartbeat sender and listener hold the three job threads: the new pipe waits.
    link().registerAsTessary (processId (41), [this] { events.connected(); }, [this] { events.disconnected(); });
    juce::Thread::sleep (t.heartbeatIntervalMs * 3);
    EXPECT_EQ (link().getCurrentPipeName(), firstName);
    EXPECT_TRUE (comms->isPeerConnected());

    // The peer leaves; the listener ends and the creation runs under the new id.
    ASSERT_TRUE (peer.sendGoodbye());
    ASSERT_TRUE (waitUntil ([&] { return link().getCurrentPipeName().startsWith ("norvane_tessary_" + juce::String (processId (41)) + "_2_"); }));
    EXPECT_FALSE (fifosExist (firstName));
}

TEST_F (LiveLink, RestoreWhileTheFirstCreationIsQueuedGivesItTheRestoredId)
{
    const auto prefixOf = [] (int id) { return "norvane_tessary_" + juce::String (id) + "_2_"; };
    const auto queuedId = processId (43), restoredId = processId (44);

    // The first creation is held before it takes its request from the queue (no pipe is open yet),
    // and the restore arrives meanwhile.
    // Shared, so that a failed test's job never waits on what is gone.
    struct Hold
    {
        juce::WaitableEvent reached { true }, release { true };
    };
    const auto hold = std::make_shared<Hold>();
    link().beforeQueuedCreation = [hold]
    {
        hold->reached.signal();
        hold->release.wait (5000);
    };

    link().registerAsTessary (queuedId, [this] { events.connected(); }, [this] { events.disconnected(); });
    comms->productType = CommunicationManager::tessaryProduct;
    ASSERT_TRUE (hold->reached.wait (3000));
    link().applyRestoredId (restoredId);
    EXPECT_TRUE (link().getCurrentPipeName().isEmpty());
    hold->release.signal();

    // The one creation runs under the restored id; the queued id never names a pipe.
    ASSERT_TRUE (waitUntil ([&] { return link().isConnected() && link().getCurrentPipeName().isNotEmpty(); }));
    EXPECT_TRUE (link().getCurrentPipeName().startsWith (prefixOf (restoredId))) << link().getCurrentPipeName();
    ASSERT_TRUE (waitUntil ([&] { return registryLinesStartingWith (prefixOf (restoredId)) == 1; }));
    EXPECT_EQ (registryLinesStartingWith (prefixOf (queuedId)), 0);

    // The name and the greeting's reply agree.
    connectPeer();
    ASSERT_TRUE (peer.sendHello());
    const auto reply = peer.receiveFrame (2000);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->senderId, restoredId);
}

TEST_F (LiveLink, TakenNamesMoveOnAMillisecondAndEveryTakenNameFails)
{
    const juce::int64 frozen = 1700000000000 + processId();
    link().clock = [frozen] { return frozen; };

    // A second instance with the same id in the same millisecond takes the next one.
    CommunicationManager second;
    second.ipcManager.timings = scaledTimings();
    second.ipcManager.clock = [frozen] { return frozen; };

    const auto id = processId (50);
    registerLink (id);
    second.ipcManager.registerAsTessary (id, {}, {});
    ASSERT_TRUE (waitUntil ([&] { return second.ipcManager.isConnected() && second.ipcManager.getCurrentPipeName().isNotEmpty(); }));

    const auto base = "norvane_tessary_" + juce::String (id) + "_2_";
    EXPECT_EQ (link().getCurrentPipeName(), base + juce::String (frozen));
    EXPECT_EQ (second.ipcManager.getCurrentPipeName(), base + juce::String (frozen + 1));
    EXPECT_TRUE (waitUntil ([&] { return registryLinesStartingWith (base) == 2; }));

    // Every name a creation may try is taken (a crashed process's FIFOs): no pipe, no line, the
    // leftovers untouched.
    const auto otherId = processId (51);
    juce::Array<juce::File> leftovers;
    for (int i = 0; i < IpcManager::maxPipeNameTries; ++i)
    {
        leftovers.add (fifoFile ("norvane_tessary_" + juce::String (otherId) + "_2_" + juce::String (frozen + i), "_in"));
        ASSERT_TRUE (leftovers.getLast().create());
    }

    second.ipcManager.createClientPipe ("tessary", otherId);
    EXPECT_FALSE (second.ipcManager.isConnected());
    EXPECT_TRUE (second.ipcManager.creatingPipe);
    EXPECT_EQ (registryLinesStartingWith ("norvane_tessary_" + juce::String (otherId)), 0);

    for (auto& file : leftovers)
    {
        EXPECT_TRUE (file.existsAsFile());
        file.deleteFile();
    }
}
