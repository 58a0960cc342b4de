#include "PeerSimulator.h"

#include "FrameworkFraming.h"

PeerSimulator::~PeerSimulator()
{
    disconnect();
}

bool PeerSimulator::connect (const juce::String& pipeName, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        if (pipe.openExisting (pipeName))
            return true;
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (5);
    }
}

void PeerSimulator::disconnect()
{
    pipe.close();
}

bool PeerSimulator::sendRaw (const juce::MemoryBlock& bytes)
{
    if (bytes.getSize() == 0)
        return true;
    return pipe.write (bytes.getData(), (int) bytes.getSize(), 2000) == (int) bytes.getSize();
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

bool PeerSimulator::readExactly (void* destination, size_t numBytes, juce::uint32 deadline)
{
    auto* bytes = static_cast<char*> (destination);

    while (numBytes > 0)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return false;

        const auto numRead = pipe.read (bytes, (int) numBytes, (int) (deadline - now));
        if (numRead <= 0)
            return false;

        bytes += numRead;
        numBytes -= (size_t) numRead;
    }

    return true;
}

std::optional<juce::MemoryBlock> PeerSimulator::receiveBody (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        juce::uint8 header[FrameworkFraming::headerBytes];
        if (! readExactly (header, sizeof (header), deadline))
            return std::nullopt;

        if (juce::ByteOrder::littleEndianInt (header) != IpcManager::messageMagic)
            return std::nullopt;

        const auto length = (int) juce::ByteOrder::littleEndianInt (header + 4);
        if (length <= 0)
            continue;
        if ((size_t) length > IpcManager::maxFrameBytes)
            return std::nullopt;

        juce::MemoryBlock body ((size_t) length);
        if (! readExactly (body.getData(), body.getSize(), deadline))
            return std::nullopt;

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
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return std::nullopt;

        const auto frame = receiveFrame ((int) (deadline - now));
        if (! frame)
            return std::nullopt;

        if (frame->kind == IpcManager::IpcMessage::data)
            return TandemMessage::tryFromMemoryBlock (frame->payload);
    }
}
