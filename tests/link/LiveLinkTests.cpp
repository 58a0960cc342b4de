#include "LiveLinkFixture.h"
#include "LinkLogCapture.h"
#include "LinkTestBytes.h"
#include "peer/FrameworkFraming.h"
#include "peer/WireBuilder.h"

#include <thread>

using namespace LiveLinkTest;
using LinkTestBytes::fromHex;
using LinkTestBytes::toHex;
using Frame = IpcManager::IpcMessage;

namespace
{
std::string wire (const Frame& frame)
{
    return toHex (FrameworkFraming::wrap (frame.toMemoryBlock(), IpcManager::messageMagic));
}

} // namespace

TEST_F (LiveLink, GreetingIdentifyAndHeartbeatsAreExactFrames)
{
    registerLink (processId (1));
    connectPeer();

    ASSERT_TRUE (peer.sendHello());
    auto reply = peer.receiveBody (2000);
    ASSERT_TRUE (reply.has_value());
    // HelloReply: kind 1, sender -1 (no restored id), type 1, value 0, no payload.
    EXPECT_EQ (wire (*Frame::fromMemoryBlock (*reply)),
               toHex (fromHex ("2C9EB4F2" "14000000" "01000000" "FFFFFFFF" "01000000" "00000000" "00000000")));
    EXPECT_TRUE (waitUntil ([&] { return events.numConnects() == 1; }));

    ASSERT_TRUE (peer.sendIdentifyRequest (1234));
    std::optional<Frame> identify;
    while ((identify = peer.receiveFrame (2000)) && identify->kind == Frame::heartbeat) {}
    ASSERT_TRUE (identify.has_value());
    EXPECT_EQ (wire (*identify), toHex (fromHex ("2C9EB4F2" "14000000" "05000000" "FFFFFFFF" "01000000" "D2040000" "00000000")));

    // From the greeting on, a Heartbeat of 28 bytes every interval, timed from an empty pipe:
    // heartbeats that piled up while a busy machine held this thread would arrive all at once.
    while (peer.receiveBody (0)) {}
    const auto start = juce::Time::getMillisecondCounter();
    int heartbeats = 0;
    while (heartbeats < 5)
    {
        const auto body = peer.receiveBody (2000);
        ASSERT_TRUE (body.has_value());
        EXPECT_EQ (toHex (FrameworkFraming::wrap (*body, IpcManager::messageMagic)),
                   toHex (fromHex ("2C9EB4F2" "14000000" "03000000" + std::string (32, '0'))));
        ++heartbeats;
    }
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, (juce::uint32) (4 * link().timings.heartbeatIntervalMs - 10));
}

TEST_F (LiveLink, SilenceLossesGoodbyesAndReturns)
{
    // A time-out twenty heartbeats long: a busy machine that leaves the heartbeat thread unscheduled
    // for a tenth of a second does not end a link this test expects to stay up.
    link().timings.heartbeatTimeoutMs = 20 * link().timings.heartbeatIntervalMs / 2;
    registerLink (processId (2));
    connectPeer();
    claimPipe();
    const auto& t = link().timings;

    // A greeted peer that stays silent is lost after the listener's delay plus its time-out, not before.
    const auto helloTime = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (peer.sendHello());
    ASSERT_TRUE (waitUntil ([&] { return events.numLosses() == 1; }));
    EXPECT_GE (events.lastLossTime() - helloTime, (juce::uint32) (t.listenerStartDelayMs + t.heartbeatTimeoutMs - 5));
    EXPECT_FALSE (comms->isPeerConnected());
    EXPECT_TRUE (waitUntil ([&] { return claimReleased(); })); // the rewrite is queued

    // The next Heartbeat connects again and the listener watches at once; heartbeats keep it up.
    {
        HeartbeatThread keepAlive (peer, t.heartbeatIntervalMs / 2);
        ASSERT_TRUE (waitUntil ([&] { return events.numConnects() == 2; }));
        juce::Thread::sleep (t.heartbeatTimeoutMs * 2);
        EXPECT_EQ (events.numLosses(), 1);
        EXPECT_TRUE (comms->isPeerConnected());
    }

    // A gap ends it after the time-out alone.
    ASSERT_TRUE (waitUntil ([&] { return events.numLosses() == 2; }));
    juce::Thread::sleep (t.heartbeatTimeoutMs * 2);
    EXPECT_EQ (events.numLosses(), 2);

    // Goodbye releases the claim and reports the loss, greeted or not.
    for (int greeted = 1; greeted >= 0; --greeted)
    {
        SCOPED_TRACE (greeted ? "greeted" : "not greeted");
        claimPipe();
        if (greeted)
            ASSERT_TRUE (peer.sendHeartbeat());
        const auto lossesBefore = events.numLosses();
        ASSERT_TRUE (peer.sendGoodbye());
        ASSERT_TRUE (waitUntil ([&] { return events.numLosses() == lossesBefore + 1; }));
        EXPECT_TRUE (waitUntil ([&] { return claimReleased(); })); // the rewrite is queued
        EXPECT_FALSE (comms->isPeerConnected());
    }
}

TEST_F (LiveLink, AGreetingRightAfterAGoodbyeIsWatchedOnlyAfterTheFullDelay)
{
    registerLink (processId (4));
    connectPeer();
    const auto& t = link().timings;

    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        {
            // A listener is watching the greeted peer...
            HeartbeatThread keepAlive (peer, t.heartbeatTimeoutMs / 4);
            ASSERT_TRUE (peer.sendHello());
            juce::Thread::sleep (t.listenerStartDelayMs + t.heartbeatTimeoutMs);
        }

        // ...when the peer leaves and greets again at once: the old listener must not go on
        // watching the new greeting, which gets the whole delay before its silence counts.
        // (A slow instance may also count the gap before the Goodbye as silence: the last loss,
        // once the losses stop, is the one that counts.)
        const auto lossesBefore = events.numLosses();
        ASSERT_TRUE (peer.sendGoodbye());
        const auto helloTime = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (peer.sendHello());
        ASSERT_TRUE (waitUntil ([&] { return events.numLosses() >= lossesBefore + 2; }));
        juce::Thread::sleep (t.listenerStartDelayMs + t.heartbeatTimeoutMs * 3);
        EXPECT_GE (events.lastLossTime() - helloTime, (juce::uint32) (t.listenerStartDelayMs + t.heartbeatTimeoutMs - 5));
    }
}

TEST_F (LiveLink, HelloFloodKeepsOneListener)
{
    // The long time-out of SilenceLossesGoodbyesAndReturns: only a split of the heartbeats, not a stalled machine, may drop the peer.
    link().timings.heartbeatTimeoutMs = 20 * link().timings.heartbeatIntervalMs / 2;
    registerLink (processId (3));
    connectPeer();
    const auto& t = link().timings;

    // Many greetings in a row: each answered, and the heartbeats that follow are not shared
    // between listeners (a split would drop a live peer).
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (peer.sendHello());

    int replies = 0;
    while (replies < 300)
    {
        const auto frame = peer.receiveFrame (2000);
        ASSERT_TRUE (frame.has_value());
        replies += frame->kind == Frame::helloReply ? 1 : 0;
    }

    {
        HeartbeatThread keepAlive (peer, t.heartbeatTimeoutMs / 3);
        juce::Thread::sleep (t.listenerStartDelayMs + t.heartbeatTimeoutMs * 8);
        EXPECT_EQ (events.numLosses(), 0);
    }
    ASSERT_TRUE (waitUntil ([&] { return events.numLosses() >= 1; }));
    juce::Thread::sleep (t.heartbeatTimeoutMs * 2);
    EXPECT_EQ (events.numLosses(), 1);
}

TEST_F (LiveLink, DataBeforeHelloAndStateReplyBytes)
{
    registerLink (processId (4));
    comms->onStateRequest = [] (CommunicationManager::StateReply reply) { reply (0, {}, 0, {}, 0, {}, 0, {}, 0, {}, 3); };
    connectPeer();

    TandemMessage request;
    request.kind = TandemMessage::StateRequest;
    ASSERT_TRUE (peer.sendMessage (request));

    const auto frame = peer.receiveFrame (2000);
    ASSERT_TRUE (frame.has_value());
    EXPECT_EQ (frame->kind, Frame::data);
    EXPECT_EQ (toHex (frame->payload), toHex (fromHex ("02000000" + std::string (80, '0') + "03000000")));
    EXPECT_EQ (events.numConnects(), 0);
}

TEST_F (LiveLink, HostileStreamsStopOrSkipAndANewPeerCanGreet)
{
    // Each stop and the first dropped message of a pipe are said once in the log, with the reason.
    LinkLogTest::LogCapture log;

    // A peer dies mid-message: after the completion time the rest is dropped and a new peer greets.
    registerLink (processId (5));
    connectPeer();
    ASSERT_TRUE (peer.sendRaw (WireBuilder().int32 (IpcManager::messageMagic).int32 (20).int32 (0).int32 (0).get()));
    peer.disconnect();
    juce::Thread::sleep (link().timings.messageCompletionMs * 3);
    connectPeer();
    ASSERT_TRUE (peer.sendRaw (WireBuilder().int32 (IpcManager::messageMagic).int32 (20).int32 (0).get()));
    juce::Thread::sleep (link().timings.messageCompletionMs * 3);
    EXPECT_EQ (log.count ({ "dropped a message on pipe " + link().getCurrentPipeName(), "did not arrive whole" }), 1) << log.all();
    ASSERT_TRUE (peer.sendHello());
    const auto reply = peer.receiveFrame (2000);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->kind, Frame::helloReply);
    EXPECT_TRUE (link().isConnected());

    // Headers that cannot be trusted end the reading: nothing is read or answered after them.
    struct Case
    {
        const char* name;
        juce::MemoryBlock header;
        const char* reason;
    };
    const Case cases[] = {
        { "foreign magic", WireBuilder().int32 (0x12345678).int32 (20).get(), "magic number 0x12345678 instead of 0xf2b49e2c" },
        { "negative length", WireBuilder().int32 (IpcManager::messageMagic).int32 (-1).get(), "negative length (-1)" },
        { "length above the cap", WireBuilder().int32 (IpcManager::messageMagic).int32 ((juce::int64) IpcManager::maxFrameBytes + 1).get(),
          "length of 1052673 bytes, above the limit" },
        { "length 2^31 - 1", WireBuilder().int32 (IpcManager::messageMagic).int32 (0x7fffffff).get(), "length of 2147483647 bytes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        link().createClientPipe ("tessary", processId (6));
        ASSERT_TRUE (link().isConnected());
        connectPeer();

        // An empty message is skipped, and the stream goes on.
        ASSERT_TRUE (peer.sendBody ({}));
        ASSERT_TRUE (peer.sendRaw (c.header));
        ASSERT_TRUE (peer.sendHello());
        ASSERT_TRUE (waitUntil ([&] { return ! link().isConnected(); }));
        EXPECT_FALSE (peer.receiveFrame (100).has_value());
        ASSERT_TRUE (peer.sendRaw (c.header));
        juce::Thread::sleep (50);
        EXPECT_EQ (log.count ({ "stopped reading pipe " + link().getCurrentPipeName() + ": " }), 1) << log.all();
        EXPECT_EQ (log.count ({ "stopped reading pipe " + link().getCurrentPipeName() + ": ", c.reason }), 1) << log.all();
        peer.disconnect();
    }
}

TEST_F (LiveLink, APeerThatStopsReadingCannotHangTheInstance)
{
    registerLink (processId (7));
    connectPeer();
    ASSERT_TRUE (peer.sendHello());

    // Replies far larger than the pipe holds, and nobody reads them.
    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        juce::MemoryBlock big (200 * 1024, true);
        while (! stop)
            link().sendMessageExternal (big);
    });
    juce::Thread::sleep (300);

    const auto start = juce::Time::getMillisecondCounter();
    stop = true;
    writer.join();
    comms.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
}

TEST_F (LiveLink, InstanceClosingEndsThePeersStreamWithoutGoodbye)
{
    registerLink (processId (8));
    const auto pipeName = link().getCurrentPipeName();
    connectPeer();
    claimPipe();
    ASSERT_TRUE (peer.sendHello());
    ASSERT_TRUE (peer.receiveFrame (2000).has_value());

    comms.reset();

    std::vector<int> kinds;
    while (const auto frame = peer.receiveFrame (2000))
        kinds.push_back (frame->kind);
    EXPECT_TRUE (peer.reachedEndOfStream());
    EXPECT_EQ (std::count (kinds.begin(), kinds.end(), (int) Frame::goodbye), 0);
    EXPECT_FALSE (fifosExist (pipeName));

    // The registry keeps the line and the claim stays: no callback, no file change on the way out.
    EXPECT_TRUE (readText (".connections.registry").startsWith (pipeName + " "));
    EXPECT_EQ (events.numLosses(), 0);
}
