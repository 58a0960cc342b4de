#include "PipeConnection.h"

#include "LinkFrameReader.h"

#include "common/ThreadStart.h"

namespace
{
ThreadStart readerStarts { "Tessary link: ", "the pipe's reading" };

// A write waits for room in slices this long, so that a close or a shutdown is noticed quickly.
constexpr int writeSliceMs = 20;
} // namespace

// One open pipe and what its reading thread uses. Shared by the owner and the thread, so that a
// thread left behind at close keeps it alive.
struct PipeConnection::Channel
{
    juce::NamedPipe pipe;
    juce::String name;
    juce::uint32 magic = 0;
    size_t maxBodyBytes = 0;
    std::thread thread;
    std::atomic<std::thread::id> readerId {};
    std::atomic<bool> stopReading { false }, reading { false }, stopWriting { false };

    // Messages reach the owner only while the gate is open; closing it waits for one in delivery.
    // The thread reads once the pipe is public (published) or is closed before that.
    PipeConnection* owner = nullptr;
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = true, published = false;
    int delivering = 0;

    bool waitUntilPublished()
    {
        std::unique_lock<std::mutex> lock (gateLock);
        gateChanged.wait (lock, [this] { return published || ! gateOpen; });
        return gateOpen;
    }

    void deliver (const juce::MemoryBlock& body)
    {
        {
            const std::lock_guard<std::mutex> lock (gateLock);
            if (! gateOpen)
                return;
            ++delivering;
        }

        owner->messageReceived (body);

        {
            const std::lock_guard<std::mutex> lock (gateLock);
            --delivering;
        }
        gateChanged.notify_all();
    }
};

PipeConnection::PipeConnection (juce::uint32 magicNumber, size_t maxBody) : magic (magicNumber), maxBodyBytes (maxBody)
{
}

PipeConnection::~PipeConnection()
{
    // The owner disconnects first: connectionLost must not reach a destroyed subclass.
    jassert (currentChannel() == nullptr);
    disconnect (false);
}

std::shared_ptr<PipeConnection::Channel> PipeConnection::currentChannel() const
{
    const std::lock_guard<std::mutex> lock (channelLock);
    return channel;
}

bool PipeConnection::isConnected() const
{
    const auto open = currentChannel();
    return open != nullptr && open->reading.load();
}

bool PipeConnection::createPipe (const juce::String& pipeName, int messageCompletionMs)
{
    disconnect (false);
    if (writesStopped)
        return false;

    auto opened = std::make_shared<Channel>();
    if (! opened->pipe.createNewPipe (pipeName, true))
        return false;

    // Logged by the name the registry knows it by, not by the folder it lies in.
    opened->name = pipeName.fromLastOccurrenceOf ("/", false, false);
    opened->magic = magic;
    opened->maxBodyBytes = maxBodyBytes;
    opened->owner = this;
    opened->reading = true;

    // Owner: the channel; whoever takes the channel out of `channel` (disconnect) joins it. Started
    // before the channel is public, so nobody can find a channel without its thread.
    opened->thread = readerStarts.start ([opened, messageCompletionMs]
    {
        if (opened->waitUntilPublished())
            readLoop (*opened, messageCompletionMs);
    });

    // A pipe nobody reads is no pipe: closed again (its FIFOs go with it).
    if (! opened->thread.joinable())
    {
        opened->pipe.close();
        return false;
    }

    {
        // A pipe made while the owner shuts down is closed again at once: nobody would close it later.
        std::unique_lock<std::mutex> lock (channelLock);
        if (writesStopped)
        {
            lock.unlock();
            {
                const std::lock_guard<std::mutex> gate (opened->gateLock);
                opened->gateOpen = false;
            }
            opened->gateChanged.notify_all();
            opened->thread.join();
            opened->pipe.close();
            return false;
        }
        channel = opened;
    }

    if (whilePipeIsPublished)
        whilePipeIsPublished();

    {
        const std::lock_guard<std::mutex> gate (opened->gateLock);
        opened->published = true;
    }
    opened->gateChanged.notify_all();

    connectionMade();
    return true;
}

void PipeConnection::disconnect (bool notify)
{
    std::shared_ptr<Channel> closing;
    {
        const std::lock_guard<std::mutex> lock (channelLock);
        closing.swap (channel);
    }

    if (closing == nullptr)
        return;

    const auto wasOpen = closing->pipe.isOpen();
    const auto onReader = std::this_thread::get_id() == closing->readerId.load();
    closing->stopReading = true;
    closing->reading = false;
    closing->stopWriting = true;

    {
        // A message in delivery finishes first (unless this is its own thread); none starts after.
        // No time limit: a delivery is short by the owner's rule, and one left running would reach
        // an owner that may be destroyed next.
        std::unique_lock<std::mutex> lock (closing->gateLock);
        closing->gateOpen = false;
        closing->gateChanged.notify_all();
        if (! onReader)
            closing->gateChanged.wait (lock, [&] { return closing->delivering == 0; });
    }

    // Wakes a read in progress (the framework writes a byte to the pipe and waits for the read to
    // return); a write in progress gives up within one slice. The thread then sees the stop.
    closing->pipe.close();

    if (onReader)
        closing->thread.detach(); // it returns from this delivery to a stopped loop and ends
    else
        closing->thread.join();

    if (wasOpen && notify)
        connectionLost();
}

PipeConnection::SendResult PipeConnection::sendMessage (const juce::MemoryBlock& body, int timeoutMs)
{
    const auto open = currentChannel();
    if (open == nullptr || ! open->reading.load() || writesStopped)
        return SendResult::dropped;

    juce::MemoryOutputStream out (8 + body.getSize());
    out.writeInt ((int) magic);
    out.writeInt ((int) (juce::uint32) body.getSize());
    out.write (body.getData(), body.getSize());

    const std::lock_guard<std::mutex> lock (writeLock);
    const auto* bytes = static_cast<const char*> (out.getData());
    const auto total = out.getDataSize();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    size_t written = 0;

    // Pieces no larger than the pipe's atomic write size go out whole or not at all, so the
    // count of bytes written is always known.
    constexpr size_t pieceBytes = 4096;

    while (written < total && ! writesStopped && ! open->stopWriting)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            break;

        const auto piece = juce::jmin (pieceBytes, total - written);
        const auto slice = juce::jmin (writeSliceMs, (int) (deadline - now));
        const auto result = open->pipe.write (bytes + written, (int) piece, slice);

        // A failure that took its whole slice was a wait for the peer to open its side; one that
        // came at once is the pipe's own (no reader any more).
        if (result < 0)
        {
            if ((int) (juce::Time::getMillisecondCounter() - now) < slice)
                break;
            continue;
        }

        written += (size_t) result;
    }

    if (written == total)
        return SendResult::sent;
    return written == 0 ? SendResult::dropped : SendResult::streamBroken;
}

void PipeConnection::readLoop (Channel& channel, int messageCompletionMs)
{
    channel.readerId = std::this_thread::get_id();
    auto& pipe = channel.pipe;
    LinkFrameReader frames (channel.magic, channel.maxBodyBytes);
    juce::uint8 buffer[4096];
    juce::uint32 messageStart = 0;
    bool incompleteNoted = false;
    const auto deliver = [&channel] (const juce::MemoryBlock& body) { channel.deliver (body); };

    // Bounded: a peer that keeps writing cannot keep this thread here. A short last read loses
    // its bytes, which were to go anyway.
    const auto drainPipe = [&]
    {
        for (int i = 0; i < 1024 && ! channel.stopReading; ++i)
            if (pipe.read (buffer, (int) sizeof (buffer), 0) != (int) sizeof (buffer))
                break;

        for (int i = 0; i < 4096 && ! channel.stopReading; ++i)
            if (pipe.read (buffer, 1, 0) != 1)
                break;
    };

    while (! channel.stopReading)
    {
        if (! frames.isMidMessage())
        {
            // Between messages: wait for a first byte without limit, looking up now and then.
            if (pipe.read (buffer, 1, 100) != 1)
                continue;

            messageStart = juce::Time::getMillisecondCounter();
            frames.feed (buffer, 1, deliver);
        }
        else
        {
            const auto elapsed = juce::Time::getMillisecondCounter() - messageStart;
            const auto left = (int) messageCompletionMs - (int) elapsed;
            const auto wanted = juce::jmin (frames.bytesWanted(), sizeof (buffer));

            // A message not whole in time (its sender died mid-message, or its length lied) goes,
            // with whatever waits behind it; the next byte is read as a header, so a new peer can greet.
            if (left <= 0 || pipe.read (buffer, (int) wanted, left) != (int) wanted)
            {
                if (channel.stopReading)
                    break;

                if (! std::exchange (incompleteNoted, true))
                    juce::Logger::writeToLog ("Tessary link: dropped a message on pipe " + channel.name
                                              + ": it did not arrive whole within " + juce::String (messageCompletionMs)
                                              + " ms (further ones on this pipe are dropped without a note)");
                frames.abandonMessage();
                drainPipe();
                continue;
            }

            frames.feed (buffer, wanted, deliver);
        }

        if (frames.isStopped())
        {
            juce::Logger::writeToLog ("Tessary link: stopped reading pipe " + channel.name + ": " + frames.getStopReason());
            break;
        }
    }

    // Foreign bytes end the reading; the pipe stays, but counts as closed from now on.
    channel.reading = false;
}
