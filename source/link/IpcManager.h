#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <optional>

struct TandemMessage;

// This instance's end of the inter-plug-in link: a named pipe that the instance creates, announces
// in the shared registry file, and on which it waits for the peer.
class IpcManager : public juce::InterprocessConnection
{
public:
    enum LinkClientType { none = 0, tessary = 1, quillon = 2, connectingSide = 3 };

    // The framework puts this number and the body's length in front of every message on the pipe.
    static constexpr juce::uint32 messageMagic = 0xF2B49E2Cu;

    // A frame body may carry a preset's XML of up to 1 MiB; anything larger is not read.
    static constexpr size_t maxFrameBytes = 1024 * 1024 + 4096;

    // One frame on the pipe: four little-endian integers, the payload's length and the payload.
    struct IpcMessage
    {
        enum Kind
        {
            hello = 0,
            helloReply = 1,
            goodbye = 2,
            heartbeat = 3,
            identifyRequest = 4,
            identifyReply = 5,
            data = 6
        };

        static constexpr int numKinds = 7;
        static constexpr size_t headerBytes = 20;

        int kind = hello;
        int senderId = 0;
        int clientType = none;
        int value = 0;
        juce::MemoryBlock payload;

        IpcMessage() = default;
        IpcMessage (const IpcMessage&) = default;
        IpcMessage (IpcMessage&&) = default;
        IpcMessage& operator= (IpcMessage&&) = default;

        // Copied by construction and moved in: the framework's block assignment copies from a
        // null pointer when the source block is empty.
        IpcMessage& operator= (const IpcMessage& other) { return *this = IpcMessage (other); }

        juce::MemoryBlock toMemoryBlock() const;

        // Nothing when the frame is to be ignored: a kind outside 0..6, a body above maxFrameBytes,
        // or a payload length larger than the bytes that follow it. Missing integers read as 0.
        static std::optional<IpcMessage> fromMemoryBlock (const juce::MemoryBlock& frame);
        static std::optional<IpcMessage> fromBytes (const void* data, size_t size);
    };

    IpcManager();
    ~IpcManager() override;

    void registerAsTessary (int id, std::function<void()> connectedCallback, std::function<void()> disconnectedCallback);

    // The name of a new pipe: prefix, type word, id, a constant 2 and the clock's current time.
    juce::String makePipeName (const juce::String& typeWord, int id) const;

    // The file of that name in the link's folder, created empty when missing; no file while shutting down.
    juce::File getConfigFile (const juce::String& fileName);

    // Writes this instance's registry line (current pipe name and the time), or refreshes it in place.
    void addOrUpdatePipeEntry();

    // Removes every registry line whose first word is the current pipe name.
    void removePipeEntry();

    // Removes every lock-file line equal to pipeName (a peer's claim on that pipe).
    void removePipeFromLockFile (const juce::String& pipeName);

    // Marks the link as shutting down, stops its jobs and closes the pipe without a goodbye.
    void shutdown();

    // A restored host state brings this instance's saved link id: move the registration to it.
    void applyRestoredId (int id);

    // Sends an already serialised message as a Data frame while the pipe is open; dropped otherwise.
    void sendMessageExternal (const juce::MemoryBlock& payload);

    bool isLinked() const noexcept { return connected.load (std::memory_order_relaxed); }

    juce::String getCurrentPipeName() const;
    void setCurrentPipeName (const juce::String& name);

    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& message) override;

    const juce::String applicationSupportFolderName { "Application Support" };
    const juce::String makerFolderName { "Norvane" };
    const juce::String peerProductFolderName { "Vantor" };
    const juce::String lockFileName { ".connections.lock" };
    const juce::String registryFileName { ".connections.registry" };
    const juce::String temporaryFileSuffix { "_tmp" };
    const juce::String pipeNamePrefix { "norvane" };
    const juce::String tessaryTypeWord { "tessary" };
    const juce::String quillonTypeWord { "quillon" };

    std::atomic<bool> connected { false };
    std::atomic<bool> connectedAsClient { false };
    std::atomic<int> ownType { none };
    int registeredId = -1;
    int currentPipeId = -1;
    bool creatingPipe = false;
    bool recreateRequested = false;
    juce::SpinLock registrationLock;
    std::atomic<bool> shuttingDown { false };

    // Milliseconds since 1970 for pipe names and registry times; tests put their own clock here
    // before the link runs.
    std::function<juce::int64()> clock { [] { return juce::Time::currentTimeMillis(); } };

    std::function<void()> onConnected, onDisconnected;
    std::function<void (TandemMessage)> onMessage;

    juce::ThreadPool pool { 3 };

private:
    void handleFrame (const IpcMessage& frame);

    juce::CriticalSection pipeNameLock;
    juce::String currentPipeName;
};
