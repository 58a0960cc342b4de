#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "LinkCallback.h"
#include "LinkFileEdits.h"
#include "LinkFileWriter.h"
#include "LinkJobThreads.h"
#include "LinkTextFile.h"
#include "PipeConnection.h"

struct TandemMessage;

// This instance's end of the inter-plug-in link: a named pipe that the instance creates, announces
// in the shared registry file, and on which it waits for the peer. The peer greets; this side
// answers, exchanges heartbeats, notices a silent or departing peer and hands every data frame's
// message to its owner. Frames are handled here (IpcManager.cpp); the pipe's creation, the registry
// and the lock file in IpcManagerRegistration.cpp.
//
// Its threads: the pipe's reading thread (PipeConnection), short jobs on three threads of its own
// (LinkJobThreads), both stopped and joined by shutdown; and the file writer (LinkFileWriter),
// which nobody waits for and which touches nothing of this object.
class IpcManager : public PipeConnection
{
public:
    enum LinkClientType { none = 0, tessary = 1, quillon = 2, connectingSide = 3 };

    // The magic number and the body's length come before every message on the pipe.
    static constexpr juce::uint32 messageMagic = 0xF2B49E2Cu;

    // A frame body may carry a preset's XML of up to 1 MiB; anything larger is not read.
    static constexpr size_t maxFrameBytes = 1024 * 1024 + 4096;

    // A taken pipe name (two instances with one id in one millisecond, a crashed process's
    // leftovers) moves the name on by a millisecond, this many names at most.
    static constexpr int maxPipeNameTries = 5;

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

    // How long the link waits for what. Tests scale these down before the link runs.
    struct Timings
    {
        int heartbeatIntervalMs = 1000;
        int listenerStartDelayMs = 5000;
        int heartbeatTimeoutMs = 2500;
        int registryRefreshMs = 60000;
        int frameWriteTimeoutMs = 1000;
        int messageCompletionMs = 2500;
    };

    IpcManager();
    ~IpcManager() override;

    // Sets the own type, replaces the two callbacks and queues the creation of a new pipe.
    void registerAsTessary (int id, std::function<void()> connectedCallback, std::function<void()> disconnectedCallback);
    void registerAsQuillon (int id, std::function<void()> connectedCallback, std::function<void()> disconnectedCallback);

    // Closes the current pipe and makes a new one "<prefix>_<typeWord>_<id>_2_<time>"; on success
    // announces it in the registry and keeps the line fresh. Runs as a job; tests call it directly.
    void createClientPipe (const juce::String& typeWord, int id);

    // The name of a new pipe: prefix, type word, id, a constant 2 and the time in milliseconds.
    juce::String makePipeName (const juce::String& typeWord, int id, juce::int64 timeMs) const;
    juce::String makePipeName (const juce::String& typeWord, int id) const { return makePipeName (typeWord, id, clock()); }

    // The file of that name in the link's folder, created empty when missing; no file while shutting down.
    juce::File getConfigFile (const juce::String& fileName);

    // The link's own work queues these on the file writer; tests call them directly, and they then
    // run on the calling thread. None writes once shutdown has begun.
    // Writes this instance's registry line (current pipe name and the time), or refreshes it in
    // place; lines of this product whose FIFOs are gone are dropped on the way.
    void addOrUpdatePipeEntry();

    // Removes every registry line whose first word is the current pipe name.
    void removePipeEntry();

    // Removes every lock-file line equal to pipeName (a peer's claim on that pipe).
    void removePipeFromLockFile (const juce::String& pipeName);

    // Wakes every wait, waits for the callback and the jobs in flight and for the reading thread,
    // then closes the pipe without a goodbye. No callback starts once it has begun. Each of those
    // is short by construction, so the waits have no time limit; file rewrites already queued go on
    // without being waited for. The destructor calls it too.
    void shutdown();

    // A restored host state brings this instance's saved link id: move the registration to it.
    void applyRestoredId (int id);

    // Sends an already serialised message as a Data frame while the pipe is open; dropped otherwise.
    void sendMessageExternal (const juce::MemoryBlock& payload);

    void startHeartbeatSending();
    void startHeartbeatListener();

    bool isLinked() const noexcept { return connected.load (std::memory_order_relaxed); }

    juce::String getCurrentPipeName() const;
    void setCurrentPipeName (const juce::String& name);
    juce::String getRemotePipeName() const;
    void setRemotePipeName (const juce::String& name);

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
    std::atomic<int> registeredId { -1 };
    std::atomic<int> currentPipeId { -1 };
    std::atomic<bool> heartbeatSendingStarted { false };
    std::atomic<bool> shuttingDown { false };

    // Guards creatingPipe, recreateRequested and the queued creation. Recursive: applyRestoredId
    // holds it for its whole run and registers again inside.
    juce::CriticalSection registrationLock;
    bool creatingPipe = false;
    bool recreateRequested = false;

    // Connecting side only; never created in this product.
    std::unique_ptr<juce::WaitableEvent> helloReplyEvent;

    // Milliseconds since 1970 for pipe names and registry times; tests put their own clock here
    // before the link runs.
    std::function<juce::int64()> clock { [] { return juce::Time::currentTimeMillis(); } };

    Timings timings;

    // Where the pipes' FIFOs are made and looked for: the framework's /tmp, which the peer product
    // expects, unless the process names another folder in TESSARY_LINK_FIFO_FOLDER (test programs
    // give each test its own).
    static juce::File defaultFifoFolder();
    juce::File fifoFolder { defaultFifoFolder() };

    // The path of a pipe's FIFOs without their "_in"/"_out" endings.
    juce::File fifoPathOf (const juce::String& pipeName) const;

    // Test seams: the first runs in a queued creation before it is taken from the queue; the
    // second in a creation after it counts as started and before the pipe is made; the third in a
    // creation once it has passed its last look at the shutdown, just before the pipe is made.
    std::function<void()> beforeQueuedCreation, beforePipeCreation, afterCreationCheck;

    LinkCallback<void()> onConnected, onDisconnected;
    LinkCallback<void (TandemMessage)> onMessage;

private:
    void handleFrame (const IpcMessage& frame);
    void sendFrame (const IpcMessage& frame);
    void queueCreation (const juce::String& typeWord, int id);
    void runQueuedCreation();
    void recreateAfterBrokenStream();

    void runHeartbeatSender (int pipeGeneration);
    void runDelayedListenerStart (int generation);
    void runHeartbeatListener (int generation);
    void runRegistryRefresher (int generation);
    void peerSilent();
    void stopHeartbeatListener();
    void signalHeartbeat();
    void stopRegistryRefresher();

    // What a rewrite of the link's files needs, copied for the file writer.
    juce::File getLinkFolder() const;
    LinkFileEdits::Context fileContext() const;
    void queueRegistryEntry();
    void queueRegistryRemoval();
    void queueLockRelease (const juce::String& pipeName);
    // False when the job was dropped: shutting down, or no thread to run it.
    bool startJob (std::function<void()> job);

    // Every callback runs inside a scope that shutdown waits for; none starts once it has begun.
    bool enterCallback();
    void exitCallback();
    void callConnected();
    void callDisconnected();

    juce::CriticalSection pipeNameLock;
    juce::String currentPipeName, remotePipeName;

    // Pipe open and close, on whichever thread, one at a time. Taken after registrationLock, never
    // before it.
    std::mutex pipeLifecycleLock;
    std::atomic<int> pipeGeneration { 0 };

    // The queued creation (under registrationLock): a restore before it starts changes its id.
    bool creationQueued = false;
    int queuedCreationId = -1;
    juce::String queuedTypeWord, lastTypeWord;
    std::atomic<int> lastCreationId { -1 };

    // One lock and condition for every wait of the link's jobs; each job watches its own counter,
    // so a newer job of a kind ends the older one and a stop signal never outlives its job.
    std::mutex waitLock;
    std::condition_variable wake;
    int senderStop = 0, delayedStartGeneration = 0, listenerGeneration = 0, refresherGeneration = 0;
    juce::uint64 heartbeatCount = 0;

    std::atomic<bool> shutdownStarted { false };

    std::mutex callbackLock;
    std::condition_variable callbacksDone;
    int callbacksInFlight = 0;
    bool callbacksClosed = false;

    // Shared with the rewrites still queued or running after this object has gone.
    const std::shared_ptr<LinkFileEdits::Notes> fileNotes = std::make_shared<LinkFileEdits::Notes>();
    LinkFileWriter fileWriter;

    // Last: the jobs use every member above, so their threads end (in shutdown) before any goes.
    LinkJobThreads jobs { 3 };
};
