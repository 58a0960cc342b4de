/*
 * Checks the link's frames at three levels: a single frame written and read, a byte stream split
 * into frame bodies, and a pipe between an IpcManager and a simulated peer. The pipe tests share a
 * fixture in which the link delivers through onMessage into a locked sink that the test waits on.
 * A body begins with five little-endian 32-bit integers (kind, sender, client type, value, payload
 * length), then the payload. On the pipe, a magic number and the body length go before it.
 */
#include <gtest/gtest.h>

#include "LinkTestBytes.h"
#include "link/IpcManager.h"
#include "link/TandemMessage.h"
#include "peer/FrameworkFraming.h"
#include "peer/PeerSimulator.h"
#include "peer/WireBuilder.h"

#include <condition_variable>
#include <mutex>

using LinkTestBytes::fromHex;
using LinkTestBytes::toHex;
using Frame = IpcManager::IpcMessage;

namespace
{
Frame makeFrame (int kind, int senderId, int clientType, int value, const juce::MemoryBlock& payload = {})
{
    Frame frame;
    frame.kind = kind;
    frame.senderId = senderId;
    frame.clientType = clientType;
    frame.value = value;
    frame.payload.replaceAll (payload.getData(), payload.getSize());
    return frame;
}

// The process id separates test programs running at once, the counter separates fixtures within
// one process, and the time tells apart runs that happen to get the same process id.
juce::String uniquePipeName()
{
    static std::atomic<int> counter { 0 };
    return "tessary_link_test_" + juce::String ((int) ::getpid()) + "_" + juce::String (++counter) + "_"
           + juce::String (juce::Time::currentTimeMillis());
}

// Collects what an instance's pipe delivers to its owner.
struct MessageSink
{
    void add (TandemMessage message)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        messages.push_back (std::move (message));
        changed.notify_all();
    }

    // Returns true at once when enough messages are already there; false means the timeout passed.
    // The count is a lower bound, so a test that wants an exact number must check the size itself.
    bool waitForCount (size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return messages.size() >= count; });
    }

    // Gives a copy and leaves the messages in place, so a second call returns the same ones again,
    // with any that came since.
    std::vector<TandemMessage> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return messages;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TandemMessage> messages;
};

// An instance's link with an open pipe and a stand-in peer connected to it.
class LinkPipeFixture : public ::testing::Test
{
protected:
    // The handler is set before the pipe exists, so no message can arrive without a receiver. The
    // peer connects last because it needs the pipe the link creates.
    void SetUp() override
    {
        link.onMessage = [this] (TandemMessage message) { sink.add (std::move (message)); };
        ASSERT_TRUE (link.createPipe (link.fifoPathOf (pipeName).getFullPathName(), 2500));
        ASSERT_TRUE (peer.connect (pipeName));
    }

    void TearDown() override
    {
        peer.disconnect();
        link.shutdown();
    }

    const juce::String pipeName = uniquePipeName();
    // Declared before the link so that it is destroyed after it: the link's handler reaches this
    // object through the fixture.
    MessageSink sink;
    IpcManager link;
    PeerSimulator peer;
};
} // namespace

TEST (IpcFrame, EveryKindWritesTheExactBytes)
{
    struct Case
    {
        const char* name;
        Frame frame;
        const char* hex;
    };
    // Numbers are written lowest byte first: 1234 is 0x04D2 and becomes D2040000, 1193046 is
    // 0x123456 and becomes 56341200, and -1 becomes FFFFFFFF. Without a payload the last integer
    // is the length 0; the Data case has length 4 and then its four bytes.
    const Case cases[] = {
        { "Hello", makeFrame (0, 0, 3, 0), "00000000" "00000000" "03000000" "00000000" "00000000" },
        { "HelloReply of an unrestored instance", makeFrame (1, -1, 1, 0), "01000000" "FFFFFFFF" "01000000" "00000000" "00000000" },
        { "Goodbye", makeFrame (2, 0, 0, 0), "02000000" "00000000" "00000000" "00000000" "00000000" },
        { "Heartbeat", makeFrame (3, 0, 0, 0), "03000000" "00000000" "00000000" "00000000" "00000000" },
        { "IdentifyRequest", makeFrame (4, 0, 3, 1234), "04000000" "00000000" "03000000" "D2040000" "00000000" },
        { "IdentifyReply", makeFrame (5, 1193046, 1, 1234), "05000000" "563412" "00" "01000000" "D2040000" "00000000" },
        { "Data with a StateRequest", makeFrame (6, 0, 0, 0, fromHex ("01000000")),
          "06000000" "00000000" "00000000" "00000000" "04000000" "01000000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = c.frame.toMemoryBlock();
        EXPECT_EQ (toHex (bytes), toHex (fromHex (c.hex)));

        const auto read = Frame::fromMemoryBlock (bytes);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->kind, c.frame.kind);
        EXPECT_EQ (read->senderId, c.frame.senderId);
        EXPECT_EQ (read->clientType, c.frame.clientType);
        EXPECT_EQ (read->value, c.frame.value);
        EXPECT_EQ (toHex (read->payload), toHex (c.frame.payload));
    }
}

TEST (IpcFrame, ReaderAppliesItsChecks)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::optional<Frame> expected;
    };

    // Here nullopt means the whole frame is dropped, while a frame with zeros means the reading
    // stopped early. Three bytes do not make up an integer, so 030000 reads as kind 0, not 3.
    // Client type 4 or -1 is itself kept, but the value 7 after it is not read. The length
    // 0A000000 asks for ten bytes where three are left, so that frame is dropped, while -5
    // (FBFFFFFF) only means no payload.
    const std::vector<Case> cases = {
        { "empty frame is a Hello", {}, makeFrame (0, 0, 0, 0) },
        { "three bytes are a Hello", fromHex ("030000"), makeFrame (0, 0, 0, 0) },
        { "kind 7 is ignored", fromHex ("07000000" "00000000" "00000000" "00000000" "00000000"), std::nullopt },
        { "kind -1 is ignored", fromHex ("FFFFFFFF"), std::nullopt },
        { "missing integers read as 0", fromHex ("04000000" "09000000"), makeFrame (4, 9, 0, 0) },
        { "client type 4 ends the reading", fromHex ("06000000" "00000000" "04000000" "07000000" "04000000" "01000000"),
          makeFrame (6, 0, 4, 0) },
        { "client type -1 ends the reading", fromHex ("04000000" "00000000" "FFFFFFFF" "07000000"), makeFrame (4, 0, -1, 0) },
        { "payload length 0", fromHex ("06000000" "00000000" "00000000" "00000000" "00000000" "0700"), makeFrame (6, 0, 0, 0) },
        { "payload length -5", fromHex ("06000000" "00000000" "00000000" "00000000" "FBFFFFFF" "07000000"), makeFrame (6, 0, 0, 0) },
        { "bytes after the payload are left alone", fromHex ("06000000" "00000000" "00000000" "00000000" "01000000" "AABB"),
          makeFrame (6, 0, 0, 0, fromHex ("AA")) },
        { "payload length past the frame", fromHex ("06000000" "00000000" "00000000" "00000000" "0A000000" "AABBCC"), std::nullopt },
        { "payload length 2^31 - 1", fromHex ("06000000" "00000000" "00000000" "00000000" "FFFFFF7F"), std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto read = Frame::fromMemoryBlock (c.bytes);
        // A fatal check, because the lines below dereference the expected frame whenever one was
        // read.
        ASSERT_EQ (read.has_value(), c.expected.has_value());
        if (! read)
            continue;
        EXPECT_EQ (read->kind, c.expected->kind);
        EXPECT_EQ (read->senderId, c.expected->senderId);
        EXPECT_EQ (read->clientType, c.expected->clientType);
        EXPECT_EQ (read->value, c.expected->value);
        EXPECT_EQ (toHex (read->payload), toHex (c.expected->payload));
    }
}

TEST (IpcFrame, BodiesAboveTheCapAreIgnoredWhole)
{
    auto frameOfSize = [] (size_t size)
    {
        juce::MemoryBlock bytes (size, true);
        WireBuilder head;
        // The length field matches the bytes that really follow, so the cap is the only reason
        // left to refuse the frame.
        head.int32 (6).int32 (0).int32 (0).int32 (0).int32 ((juce::int64) (size - Frame::headerBytes));
        bytes.copyFrom (head.get().getData(), 0, head.get().getSize());
        return bytes;
    };

    EXPECT_TRUE (Frame::fromMemoryBlock (frameOfSize (IpcManager::maxFrameBytes)).has_value());
    EXPECT_FALSE (Frame::fromMemoryBlock (frameOfSize (IpcManager::maxFrameBytes + 1)).has_value());
}

TEST_F (LinkPipeFixture, FramesLeaveThePipeWithTheFrameworkHeader)
{
    // A Heartbeat on the wire: magic 2C 9E B4 F2, length 20, kind 3 and sixteen zero bytes.
    ASSERT_EQ (link.sendMessage (makeFrame (Frame::heartbeat, 0, 0, 0).toMemoryBlock(), 1000), PipeConnection::SendResult::sent);
    const auto heartbeat = peer.receiveBody (2000);
    ASSERT_TRUE (heartbeat.has_value());
    EXPECT_EQ (toHex (FrameworkFraming::wrap (*heartbeat, IpcManager::messageMagic)),
               toHex (fromHex ("2C9EB4F2" "14000000" "03000000" + std::string (32, '0'))));

    // Data goes out as a Data frame while the pipe is open, whether or not a peer greeted.
    auto reply = TandemMessage();
    reply.kind = TandemMessage::State;
    reply.looperCount = 3;
    link.sendMessageExternal (reply.toMemoryBlock());

    const auto data = peer.receiveFrame (2000);
    ASSERT_TRUE (data.has_value());
    EXPECT_EQ (data->kind, Frame::data);
    // Kind 2, then forty zero bytes (eighty hex digits), then the looper count 3.
    EXPECT_EQ (toHex (data->payload), toHex (fromHex ("02000000" + std::string (80, '0') + "03000000")));
}

// Seven sends give three messages: the first, the one whose payload is lost to client type 4, and
// the last, which also shows that the link still reads after the bad frames. In the first, the
// length 1C is 28: twenty bytes of frame integers and eight of message.
TEST_F (LinkPipeFixture, PeerBytesArriveAsMessagesAndBadFramesChangeNothing)
{
    TandemMessage playback;
    playback.kind = TandemMessage::Playback;
    playback.playbackStatus = TandemMessage::PlaybackMessage::pause;

    // Hand-made bytes: the framework header, a Data frame, and the message inside it.
    ASSERT_TRUE (peer.sendRaw (fromHex ("2C9EB4F2" "1C000000" "06000000" "00000000" "03000000" "00000000" "08000000"
                                        "07000000" "01000000")));
    ASSERT_TRUE (peer.sendBody ({}));                                   // empty: skipped by the framework
    ASSERT_TRUE (peer.sendFrame (makeFrame (7, 0, 3, 0)));              // unknown frame kind
    // The length 0x40 promises 64 bytes but four follow, so the frame is refused whole.
    ASSERT_TRUE (peer.sendBody (fromHex ("06000000" "00000000" "03000000" "00000000" "40000000" "03000000")));
    ASSERT_TRUE (peer.sendBody (WireBuilder().int32 (6).int32 (0).int32 (3).int32 (0).block (
        fromHex ("03000000" "FFFFFF7F"))));                              // message with an impossible count
    ASSERT_TRUE (peer.sendFrame (makeFrame (6, 0, 4, 0, playback.toMemoryBlock()))); // client type 4: empty payload
    ASSERT_TRUE (peer.sendMessage (playback));

    ASSERT_TRUE (sink.waitForCount (3));
    // Waits a little longer, so that a message wrongly made from a bad frame would be counted
    // below.
    juce::Thread::sleep (50);
    const auto messages = sink.take();
    ASSERT_EQ (messages.size(), 3u);
    EXPECT_EQ (messages[0].kind, TandemMessage::Playback);
    EXPECT_EQ (messages[0].playbackStatus, TandemMessage::PlaybackMessage::pause);
    EXPECT_EQ (messages[1].kind, TandemMessage::ModulatorUpdate); // decoded from the empty payload
    EXPECT_EQ (messages[1].address, 0);
    EXPECT_EQ (messages[2].kind, TandemMessage::Playback);
}

TEST_F (LinkPipeFixture, ForeignMagicNumberEndsTheReading)
{
    TandemMessage request;
    request.kind = TandemMessage::StateRequest;

    // The body itself is valid and only the magic number is wrong. The good message sent after it
    // must not arrive either, because the reading has ended by then.
    ASSERT_TRUE (peer.sendBody (makeFrame (6, 0, 3, 0, request.toMemoryBlock()).toMemoryBlock(), 0x12345678u));
    ASSERT_TRUE (peer.sendMessage (request));

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (link.isConnected() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    EXPECT_FALSE (link.isConnected());
    EXPECT_TRUE (sink.take().empty());

    // With the reading stopped the pipe counts as closed, and replies are dropped.
    link.sendMessageExternal (request.toMemoryBlock());
    EXPECT_FALSE (peer.receiveBody (200).has_value());
}

TEST_F (LinkPipeFixture, NothingIsDeliveredWhileShuttingDown)
{
    // Set directly, without calling shutdown, so the pipe stays open and the peer's send succeeds;
    // only the delivery is held back.
    link.shuttingDown = true;
    TandemMessage request;
    request.kind = TandemMessage::StateRequest;
    ASSERT_TRUE (peer.sendMessage (request));
    // No event marks a message that does not come, so a wrong delivery gets 200 ms to show up.
    juce::Thread::sleep (200);
    EXPECT_TRUE (sink.take().empty());
}

TEST (IpcFrame, StreamSplitSkipsEmptyBodiesAndStopsOnUntrustedHeaders)
{
    const auto magic = IpcManager::messageMagic;
    const auto stream = WireBuilder()
                            .bytes (FrameworkFraming::wrap (fromHex ("AA"), magic))
                            .bytes (FrameworkFraming::wrap ({}, magic))
                            .int32 ((juce::int64) magic).int32 (-4)
                            .bytes (FrameworkFraming::wrap (fromHex ("BBCC"), magic))
                            .bytes (FrameworkFraming::wrap (fromHex ("DD"), 0x01020304u))
                            .bytes (FrameworkFraming::wrap (fromHex ("EE"), magic))
                            .get();

    // A negative length stops the reading, as another magic number does.
    const auto split = FrameworkFraming::split (stream, magic, IpcManager::maxFrameBytes);
    // Only AA is left: the empty body is skipped without an entry, the length -4 ends the reading,
    // and BBCC is lost although its own header is good.
    ASSERT_EQ (split.bodies.size(), 1u);
    EXPECT_EQ (toHex (split.bodies[0]), "AA");
    EXPECT_TRUE (split.stoppedOnBadHeader);

    // Without the negative length BBCC is reached; now the foreign magic number before DD ends the
    // reading, so EE is lost.
    const auto withoutNegative = WireBuilder()
                                     .bytes (FrameworkFraming::wrap (fromHex ("BBCC"), magic))
                                     .bytes (FrameworkFraming::wrap (fromHex ("DD"), 0x01020304u))
                                     .bytes (FrameworkFraming::wrap (fromHex ("EE"), magic))
                                     .get();
    const auto second = FrameworkFraming::split (withoutNegative, magic, IpcManager::maxFrameBytes);
    ASSERT_EQ (second.bodies.size(), 1u);
    EXPECT_EQ (toHex (second.bodies[0]), "BB CC");
    EXPECT_TRUE (second.stoppedOnBadHeader);
}
