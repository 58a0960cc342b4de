#include "PipeConnection.h"

#include "LinkFrameReader.h"

PipeConnection::PipeConnection (juce::uint32 magicNumber, size_t maxBody) : magic (magicNumber), maxBodyBytes (maxBody)
{
}

PipeConnection::~PipeConnection()
{
    // The owner disconnects first: connectionLost must not reach a destroyed subclass.
    jassert (! reader.joinable());
    disconnect (false);
}

bool PipeConnection::createPipe (const juce::String& pipeName, int messageCompletionMs)
{
    disconnect (false);

    if (! pipe.createNewPipe (pipeName, true))
        return false;

    stopReading = false;
    reading = true;
    reader = std::thread ([this, messageCompletionMs] { readLoop (messageCompletionMs); });
    connectionMade();
    return true;
}

void PipeConnection::disconnect (bool notify)
{
    const auto wasOpen = pipe.isOpen();
    stopReading = true;
    reading = false;

    // Wakes a read in progress; a write in progress ends within its own time limit.
    pipe.close();

    if (reader.joinable())
    {
        if (std::this_thread::get_id() == readerId.load())
            reader.detach();
        else
            reader.join();
    }

    if (wasOpen && notify)
        connectionLost();
}

PipeConnection::SendResult PipeConnection::sendMessage (const juce::MemoryBlock& body, int timeoutMs)
{
    if (! isConnected())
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

    while (written < total)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            break;

        const auto piece = juce::jmin (pieceBytes, total - written);
        const auto result = pipe.write (bytes + written, (int) piece, (int) (deadline - now));
        if (result <= 0)
            break;

        written += (size_t) result;
    }

    if (written == total)
        return SendResult::sent;
    return written == 0 ? SendResult::dropped : SendResult::streamBroken;
}

void PipeConnection::readLoop (int messageCompletionMs)
{
    readerId = std::this_thread::get_id();
    LinkFrameReader frames (magic, maxBodyBytes);
    juce::uint8 buffer[4096];
    juce::uint32 messageStart = 0;
    const auto deliver = [this] (const juce::MemoryBlock& body) { messageReceived (body); };

    while (! stopReading)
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

            // A message not whole in time (its sender died mid-message) goes, with whatever
            // waits behind it; the next byte is read as a header, so a new peer can greet.
            if (left <= 0 || pipe.read (buffer, (int) wanted, left) != (int) wanted)
            {
                if (stopReading)
                    break;
                frames.abandonMessage();
                drainPipe();
                continue;
            }

            frames.feed (buffer, wanted, deliver);
        }

        if (frames.isStopped())
            break;
    }

    // Foreign bytes end the reading; the pipe stays, but counts as closed from now on.
    reading = false;
}

void PipeConnection::drainPipe()
{
    juce::uint8 buffer[4096];

    // Bounded: a peer that keeps writing cannot keep this thread here. A short last read loses
    // its bytes, which were to go anyway.
    for (int i = 0; i < 1024 && ! stopReading; ++i)
        if (pipe.read (buffer, (int) sizeof (buffer), 0) != (int) sizeof (buffer))
            break;

    for (int i = 0; i < 4096 && ! stopReading; ++i)
        if (pipe.read (buffer, 1, 0) != 1)
            break;
}
