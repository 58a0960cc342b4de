#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>

// This instance's end of the inter-plug-in link: a named pipe that the instance creates, announces
// in the shared registry file, and on which it waits for the peer.
class IpcManager : public juce::InterprocessConnection
{
public:
    enum LinkClientType { none = 0, tessary = 1, quillon = 2, connectingSide = 3 };

    IpcManager();
    ~IpcManager() override;

    void registerAsTessary (int id, std::function<void()> connectedCallback, std::function<void()> disconnectedCallback);

    // The file of that name in the link's folder, created empty when missing; no file while shutting down.
    juce::File getConfigFile (const juce::String& fileName);

    // Marks the link as shutting down, stops its jobs and closes the pipe without a goodbye.
    void shutdown();

    // A restored host state brings this instance's saved link id: move the registration to it.
    void applyRestoredId (int id);

    // Removes every line of the registry file whose first word is pipeName.
    void removePipeEntry (const juce::String& pipeName);

    bool isLinked() const noexcept { return connected.load (std::memory_order_relaxed); }

    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& message) override;

    std::atomic<bool> connected { false };
    std::atomic<bool> connectedAsClient { false };
    std::atomic<int> ownType { none };
    int registeredId = -1;
    int currentPipeId = -1;
    juce::String currentPipeName;
    bool creatingPipe = false;
    bool recreateRequested = false;
    juce::SpinLock registrationLock;
    std::atomic<bool> shuttingDown { false };

    std::function<void()> onConnected, onDisconnected;
    std::function<void (const juce::MemoryBlock&)> onData;

    juce::ThreadPool pool { 3 };
};
