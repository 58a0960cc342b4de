#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The listening end of a link pipe over the framework's named pipe (two FIFOs), with a reading
// thread of its own. Unlike the framework's message connection it allocates nothing before a
// message header passed its checks, drops a message that is not whole in time (a peer that died
// mid-message), and gives every write a time limit, so a peer that stops reading cannot hang the
// instance. The bytes on the wire are the framework's: magic number, length, body.
//
// Closing waits, with no time limit, for a message in delivery and then joins the reading thread:
// closing the pipe wakes a read at once, and deliveries are short (the owner's rule), so this is
// short. The thread starts before anyone can see the pipe and reads only once the pipe is public,
// so whoever closes it always finds a thread to join.
class PipeConnection
{
public:
    enum class SendResult
    {
        sent,
        dropped,     // nothing went out (no pipe, no reader, or no room in time)
        streamBroken // part of the message went out: the reader's stream is out of step for good
    };

    PipeConnection (juce::uint32 magic, size_t maxBodyBytes);
    virtual ~PipeConnection();

    // Makes both FIFOs (only when neither exists), opens the reading side and starts reading. A
    // name that is not an absolute path is placed in /tmp by the framework.
    bool createPipe (const juce::String& pipeName, int messageCompletionMs);

    // Stops reading, waits for a message in delivery, closes the pipe (its FIFOs go with it) and
    // joins the reading thread. With notify, connectionLost runs on this thread when a pipe was open.
    // Safe on the reading thread itself (it is then neither waited for nor joined, and ends at once).
    void disconnect (bool notify);

    // The pipe is open and still being read.
    bool isConnected() const;

    // Writes one message whole, within timeoutMs; one message at a time.
    SendResult sendMessage (const juce::MemoryBlock& body, int timeoutMs);

    // For shutting down: every write in progress gives up at once, none is made from now on, and no
    // new pipe is made.
    void stopWriting() noexcept { writesStopped = true; }
    bool writesAreStopped() const noexcept { return writesStopped.load(); }

    // Test seam: runs in createPipe once the pipe is open and public, before its thread reads.
    std::function<void()> whilePipeIsPublished;

    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& body) = 0;

private:
    struct Channel;

    std::shared_ptr<Channel> currentChannel() const;
    static void readLoop (Channel& channel, int messageCompletionMs);

    const juce::uint32 magic;
    const size_t maxBodyBytes;

    mutable std::mutex channelLock;
    std::shared_ptr<Channel> channel;
    std::mutex writeLock;
    std::atomic<bool> writesStopped { false };
};
