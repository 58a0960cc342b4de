#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

#include "link/IpcManager.h"
#include "link/TandemMessage.h"

// Stands in for the peer product on the connecting side of an instance's named pipe: it opens the
// pipe's two FIFOs itself, writes frames (well-formed or not) and reads what the instance sends.
// Its read side is opened read-only, so it sees the end of the stream when the instance closes.
class PeerSimulator
{
public:
    PeerSimulator() = default;
    ~PeerSimulator();

    // Opens the pipe of that name (without the folder and the "_in"/"_out" endings), in the
    // folder where an instance of this process would make it.
    bool connect (const juce::String& pipeName, int timeoutMs = 2000);
    void disconnect();
    bool isConnected() const noexcept { return writeFd >= 0; }

    // The instance closed its end: everything it sent has been read and no more will come.
    bool reachedEndOfStream() const noexcept { return endOfStream; }

    // Raw bytes, exactly as given: the framework's header is not added.
    bool sendRaw (const juce::MemoryBlock& bytes, int timeoutMs = 2000);

    // One framework message carrying the given body, or a frame, or a Data frame with a message.
    bool sendBody (const juce::MemoryBlock& body, juce::uint32 magic = IpcManager::messageMagic);
    bool sendFrame (const IpcManager::IpcMessage& frame);
    bool sendMessage (const TandemMessage& message);

    bool sendHello();
    bool sendGoodbye();
    bool sendHeartbeat();
    bool sendIdentifyRequest (int value);

    // The next framework message's body, or nothing when none arrives in time, the stream ended,
    // the header is not the link's or the body is above the frame size cap.
    std::optional<juce::MemoryBlock> receiveBody (int timeoutMs);
    std::optional<IpcManager::IpcMessage> receiveFrame (int timeoutMs);

    // The message of the next Data frame; other frames before it are passed over.
    std::optional<TandemMessage> receiveMessage (int timeoutMs);

    // Waits until the stream ends (the instance closed), reading and dropping what comes first.
    bool waitForEndOfStream (int timeoutMs);

    static IpcManager::IpcMessage makeFrame (int kind, int senderId = 0, int clientType = IpcManager::connectingSide, int value = 0);

private:
    bool fill (size_t numBytes, juce::uint32 deadline);

    int readFd = -1, writeFd = -1;
    bool endOfStream = false;
    std::vector<juce::uint8> pending;
};
