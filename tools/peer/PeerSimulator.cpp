/*
 * Speaks to an instance over its two FIFOs through non-blocking descriptors, so that waits are
 * bounded by millisecond deadlines rather than by the other side. Sending narrows down from
 * message to frame to body and ends in sendRaw. Receiving climbs the other way: fill gathers bytes
 * in pending, receiveBody cuts one body out of them, and receiveFrame and receiveMessage decode
 * it. Both directions need a successful connect first, and disconnect resets the descriptors, the
 * end-of-stream flag and the leftover bytes together.
 */
#include "PeerSimulator.h"

#include "FrameworkFraming.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
juce::String fifoPath (const juce::String& pipeName, const char* ending)
{
    return IpcManager::defaultFifoFolder().getChildFile (juce::File::createLegalFileName (pipeName) + ending).getFullPathName();
}

// The comparison comes before the subtraction because both values are unsigned: with now at 1005
// and a deadline of 1000, subtracting first would give a huge wait instead of 0.
int millisecondsUntil (juce::uint32 deadline)
{
    const auto now = juce::Time::getMillisecondCounter();
    return now >= deadline ? 0 : (int) (deadline - now);
}
} // namespace

PeerSimulator::~PeerSimulator()
{
    disconnect();
}

bool PeerSimulator::connect (const juce::String& pipeName, int timeoutMs)
{
    disconnect();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    // Tries at least once even with a timeout of 0, since the deadline is only looked at after a
    // failed round.
    for (;;)
    {
        // The instance reads "_in" and writes "_out"; the peer does the opposite. Opening the read
        // side without blocking needs no writer yet, and the write side opens once the instance
        // holds its reading end.
        readFd = ::open (fifoPath (pipeName, "_out").toRawUTF8(), O_RDONLY | O_NONBLOCK);
        if (readFd >= 0)
        {
            // A non-blocking open for writing fails while nobody holds the reading end, which is
            // what makes the loop try again.
            writeFd = ::open (fifoPath (pipeName, "_in").toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writeFd >= 0)
                return true;
            ::close (readFd);
            // Each round starts with neither side open, so a failed connect leaves both
            // descriptors at -1 and nothing for disconnect to close.
            readFd = -1;
        }

        if (millisecondsUntil (deadline) == 0)
            return false;
        juce::Thread::sleep (5);
    }
}

void PeerSimulator::disconnect()
{
    if (readFd >= 0)
        ::close (readFd);
    if (writeFd >= 0)
        ::close (writeFd);
    // Resetting the descriptors lets this run again from connect or the destructor without closing
    // a number twice. Dropping pending keeps half a frame of the old connection from being parsed
    // as the start of the new one.
    readFd = writeFd = -1;
    endOfStream = false;
    pending.clear();
}

bool PeerSimulator::sendRaw (const juce::MemoryBlock& bytes, int timeoutMs)
{
    if (writeFd < 0)
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t written = 0;

    // A FIFO may take only part of the bytes, so written marks where the next attempt goes on. The
    // deadline counts only when a write makes no progress, and a false return can leave the first
    // part already sent. An empty block succeeds without a write.
    while (written < bytes.getSize())
    {
        const auto result = ::write (writeFd, data + written, bytes.getSize() - written);
        if (result > 0)
        {
            written += (size_t) result;
            continue;
        }
        // A full FIFO (EAGAIN) or a signal (EINTR) is worth another try; other errors end the
        // send.
        if (result < 0 && errno != EAGAIN && errno != EINTR)
            return false;

        const auto left = millisecondsUntil (deadline);
        if (left == 0)
            return false;
        pollfd pfd { writeFd, POLLOUT, 0 };
        ::poll (&pfd, 1, juce::jmin (left, 50));
    }

    return true;
}

bool PeerSimulator::sendBody (const juce::MemoryBlock& body, juce::uint32 magic)
{
    return sendRaw (FrameworkFraming::wrap (body, magic));
}

bool PeerSimulator::sendFrame (const IpcManager::IpcMessage& frame)
{
    return sendBody (frame.toMemoryBlock());
}

bool PeerSimulator::sendMessage (const TandemMessage& message)
{
    auto frame = makeFrame (IpcManager::IpcMessage::data);
    frame.payload = message.toMemoryBlock();
    return sendFrame (frame);
}

bool PeerSimulator::sendHello() { return sendFrame (makeFrame (IpcManager::IpcMessage::hello)); }
bool PeerSimulator::sendGoodbye() { return sendFrame (makeFrame (IpcManager::IpcMessage::goodbye)); }
bool PeerSimulator::sendHeartbeat() { return sendFrame (makeFrame (IpcManager::IpcMessage::heartbeat, 0, 0)); }

bool PeerSimulator::sendIdentifyRequest (int value)
{
    return sendFrame (makeFrame (IpcManager::IpcMessage::identifyRequest, 0, IpcManager::connectingSide, value));
}

IpcManager::IpcMessage PeerSimulator::makeFrame (int kind, int senderId, int clientType, int value)
{
    IpcManager::IpcMessage frame;
    frame.kind = kind;
    frame.senderId = senderId;
    frame.clientType = clientType;
    frame.value = value;
    return frame;
}

// Makes pending hold at least numBytes, without removing any. Reads take up to 4096 bytes at a
// time, so it may end up holding the start of later frames too, which stays for the next call. On
// failure, what has arrived is kept.
bool PeerSimulator::fill (size_t numBytes, juce::uint32 deadline)
{
    while (pending.size() < numBytes)
    {
        // Checked only while bytes are lacking, so frames already buffered can still be taken
        // after the stream has ended.
        if (readFd < 0 || endOfStream)
            return false;

        juce::uint8 buffer[4096];
        const auto result = ::read (readFd, buffer, sizeof (buffer));
        if (result > 0)
        {
            pending.insert (pending.end(), buffer, buffer + result);
            continue;
        }

        // poll reports the hang-up only once a writer has come and gone, so a read of nothing
        // before the instance first wrote is not taken for the end.
        pollfd pfd { readFd, POLLIN, 0 };
        const auto left = millisecondsUntil (deadline);
        if (left == 0)
            return false;
        ::poll (&pfd, 1, juce::jmin (left, 50));

        // A hang-up together with POLLIN means unread bytes remain, so the loop goes on reading
        // them before it declares the end.
        if ((pfd.revents & POLLHUP) != 0 && (pfd.revents & POLLIN) == 0)
        {
            endOfStream = true;
            return false;
        }
    }

    return true;
}

std::optional<juce::MemoryBlock> PeerSimulator::receiveBody (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        if (! fill (FrameworkFraming::headerBytes, deadline))
            return std::nullopt;

        const auto magic = juce::ByteOrder::littleEndianInt (pending.data());
        // A length with its top bit set turns negative in the cast and is refused below, before
        // fill is asked to wait for that many bytes.
        const auto length = (int) juce::ByteOrder::littleEndianInt (pending.data() + 4);

        if (magic != IpcManager::messageMagic || length < 0 || (size_t) length > IpcManager::maxFrameBytes)
            return std::nullopt;

        // The header is still in pending here, so the count covers header and body. Running out of
        // time leaves the partial frame in place, and a later call resumes it.
        if (! fill (FrameworkFraming::headerBytes + (size_t) length, deadline))
            return std::nullopt;

        juce::MemoryBlock body (pending.data() + FrameworkFraming::headerBytes, (size_t) length);
        pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) (FrameworkFraming::headerBytes + (size_t) length));

        // A message with an empty body is consumed and skipped, and the wait goes on against the
        // same deadline.
        if (length > 0)
            return body;
    }
}

std::optional<IpcManager::IpcMessage> PeerSimulator::receiveFrame (int timeoutMs)
{
    if (auto body = receiveBody (timeoutMs))
        return IpcManager::IpcMessage::fromMemoryBlock (*body);
    return std::nullopt;
}

std::optional<TandemMessage> PeerSimulator::receiveMessage (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        // Each frame gets only the time that is left, so passing over others does not extend the
        // total. With 0 left, a frame that has already arrived is still returned.
        const auto frame = receiveFrame (millisecondsUntil (deadline));
        if (! frame)
            return std::nullopt;

        if (frame->kind == IpcManager::IpcMessage::data)
            return TandemMessage::tryFromMemoryBlock (frame->payload);
    }
}

bool PeerSimulator::waitForEndOfStream (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    while (! endOfStream && millisecondsUntil (deadline) > 0)
    {
        // fill (1) returns at once when anything is buffered; emptying pending first forces it to
        // read on towards the end.
        pending.clear();
        fill (1, deadline);
    }

    return endOfStream;
}
