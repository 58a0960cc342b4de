#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The listening end of a link pipe over the framework's named pipe (two FIFOs), with a reading
// thread of its own. Unlike the framework's message connection it allocates nothing before a
// message header passed its checks, drops a message that is not whole in time (a peer that died
// mid-message), and gives every write a time limit, so a peer that stops reading cannot hang the
// instance. The bytes on the wire are the framework's: magic number, length, body.
//
// Closing never waits long: the reading thread is given a short while to end and is otherwise left
// behind. It then owns everything it still touches (the pipe and its flags), and it calls
// messageReceived only while the pipe is open, so a thread left behind never reaches its owner.
class PipeConnection
{
public:
    enum class SendResult
    {
        sent,
        dropped,     // nothing went out (no pipe, no reader, or no room in time)
        streamBroken // part of the message went out: the reader's stream is out of step for good
    };

    // How long closing waits for a message being delivered and for the reading thread to end.
    static constexpr int readerStopMs = 250;

    PipeConnection (juce::uint32 magic, size_t maxBodyBytes);
    virtual ~PipeConnection();

    // Makes both FIFOs (only when neither exists), opens the reading side and starts reading. A
    // name that is not an absolute path is placed in /tmp by the framework.
    bool createPipe (const juce::String& pipeName, int messageCompletionMs);

    // Stops reading and closes the pipe (its FIFOs go with it). With notify, connectionLost runs
    // on this thread when a pipe was open. Safe on the reading thread itself (it is then not waited for).
    void disconnect (bool notify);

    // The pipe is open and still being read.
    bool isConnected() const;

    // Writes one message whole, within timeoutMs; one message at a time.
    SendResult sendMessage (const juce::MemoryBlock& body, int timeoutMs);

    // For shutting down: every write in progress gives up at once, none is made from now on, and no
    // new pipe is made.
    void stopWriting() noexcept { writesStopped = true; }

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
