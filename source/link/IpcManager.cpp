#include "IpcManager.h"

#include "LinkWireReader.h"
#include "TandemMessage.h"

//==============================================================================
juce::MemoryBlock IpcManager::IpcMessage::toMemoryBlock() const
{
    juce::MemoryOutputStream out (headerBytes + payload.getSize());
    out.writeInt (kind);
    out.writeInt (senderId);
    out.writeInt (clientType);
    out.writeInt (value);
    out.writeInt ((int) (juce::uint32) payload.getSize());
    out.write (payload.getData(), payload.getSize());
    return out.getMemoryBlock();
}

std::optional<IpcManager::IpcMessage> IpcManager::IpcMessage::fromMemoryBlock (const juce::MemoryBlock& frame)
{
    return fromBytes (frame.getData(), frame.getSize());
}

std::optional<IpcManager::IpcMessage> IpcManager::IpcMessage::fromBytes (const void* bytes, size_t size)
{
    if (size > maxFrameBytes)
        return std::nullopt;

    LinkWireReader reader (bytes, size);
    IpcMessage frame;
    frame.kind = reader.readInt();

    if (frame.kind < 0 || frame.kind >= numKinds)
        return std::nullopt;

    frame.senderId = reader.readInt();
    frame.clientType = reader.readInt();

    // A sender type we do not know ends the reading; the frame still acts by its kind.
    if (frame.clientType < none || frame.clientType > connectingSide)
        return frame;

    frame.value = reader.readInt();

    if (! reader.readBlock (frame.payload))
        return std::nullopt;

    return frame;
}

//==============================================================================
IpcManager::IpcManager() : PipeConnection (messageMagic, maxFrameBytes)
{
}

IpcManager::~IpcManager()
{
    shutdown();
}

void IpcManager::shutdown()
{
    if (shutdownStarted.exchange (true))
        return;

    if (connectedAsClient)
        removePipeFromLockFile (getRemotePipeName());

    {
        const std::lock_guard<std::mutex> lock (waitLock);
        shuttingDown = true;
        ++senderStop;
        ++delayedStartGeneration;
        ++refresherGeneration;
        ++heartbeatCount;
    }
    wake.notify_all();

    // A reply or heartbeat being written to a peer that stopped reading gives up at once.
    stopWriting();

    connected = false;
    connectedAsClient = false;

    // Every wait below is short: nothing the link runs blocks (writes give up, files are read without
    // waiting for a writer), so work in flight ends within it; a host closing the plug-in never waits long.
    const auto waitLimit = std::chrono::milliseconds (shutdownWaitMs);

    // Callbacks in flight finish (one may be waiting for the audio block's lock); none starts after.
    {
        std::unique_lock<std::mutex> lock (callbackLock);
        callbacksClosed = true;
        if (! callbacksDone.wait_for (lock, waitLimit, [this] { return callbacksInFlight == 0; }))
            juce::Logger::writeToLog ("Tessary link: a callback was still running when the link shut down");
    }

    // Every job sees the stop at its next look.
    if (! pool.removeAllJobs (true, shutdownWaitMs))
        juce::Logger::writeToLog ("Tessary link: a job was still running when the link shut down");

    // Polled rather than a timed lock, which the thread checker cannot follow.
    std::unique_lock<std::mutex> lock (pipeLifecycleLock, std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (! lock.try_lock() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    if (! lock.owns_lock())
        juce::Logger::writeToLog ("Tessary link: the pipe was still being made when the link shut down");
    disconnect (false);
}

//==============================================================================
bool IpcManager::enterCallback()
{
    const std::lock_guard<std::mutex> lock (callbackLock);
    if (callbacksClosed)
        return false;
    ++callbacksInFlight;
    return true;
}

void IpcManager::exitCallback()
{
    {
        const std::lock_guard<std::mutex> lock (callbackLock);
        --callbacksInFlight;
    }
    callbacksDone.notify_all();
}

void IpcManager::callConnected()
{
    if (enterCallback())
    {
        onConnected();
        exitCallback();
    }
}

void IpcManager::callDisconnected()
{
    if (enterCallback())
    {
        onDisconnected();
        exitCallback();
    }
}

//==============================================================================
void IpcManager::sendMessageExternal (const juce::MemoryBlock& payload)
{
    if (! isConnected())
        return;

    IpcMessage frame;
    frame.kind = IpcMessage::data;
    frame.payload.replaceAll (payload.getData(), payload.getSize());
    sendFrame (frame);
}

void IpcManager::sendFrame (const IpcMessage& frame)
{
    // A frame none of which went out is simply lost; one that went out in part has put the
    // peer's reading out of step for good, so the pipe is made anew under a new name.
    if (sendMessage (frame.toMemoryBlock(), timings.frameWriteTimeoutMs) == SendResult::streamBroken)
        recreateAfterBrokenStream();
}

void IpcManager::connectionMade()
{
}

void IpcManager::connectionLost()
{
    if (connected.exchange (false))
    {
        removePipeFromLockFile (getCurrentPipeName());
        callDisconnected();
    }

    if (connectedAsClient)
    {
        removePipeFromLockFile (getRemotePipeName());
        setRemotePipeName ({});
        registeredId = -1;
        connectedAsClient = false;
        callDisconnected();
    }
}

void IpcManager::messageReceived (const juce::MemoryBlock& message)
{
    if (shuttingDown || ! enterCallback())
        return;

    if (const auto frame = IpcMessage::fromMemoryBlock (message))
        handleFrame (*frame);

    exitCallback();
}

void IpcManager::handleFrame (const IpcMessage& frame)
{
    const auto type = ownType.load();

    auto reply = [this, type] (int kind, int value)
    {
        IpcMessage answer;
        answer.kind = kind;
        answer.senderId = registeredId;
        answer.clientType = type;
        answer.value = value;
        sendFrame (answer);
    };

    switch (frame.kind)
    {
        case IpcMessage::hello:
            reply (IpcMessage::helloReply, 0);
            connected = true;
            onConnected();
            startHeartbeatSending();
            {
                int generation;
                {
                    // A listener still watching an earlier greeting ends: it would count this
                    // greeting's silence before its delay has passed.
                    const std::lock_guard<std::mutex> lock (waitLock);
                    generation = ++delayedStartGeneration;
                    ++listenerGeneration;
                }
                wake.notify_all();
                pool.addJob ([this, generation] { runDelayedListenerStart (generation); });
            }
            break;

        case IpcMessage::helloReply:
            if (helloReplyEvent != nullptr)
                helloReplyEvent->signal();
            break;

        case IpcMessage::goodbye:
            connected = false;
            removePipeFromLockFile (getCurrentPipeName());
            onDisconnected();
            stopHeartbeatListener();
            break;

        case IpcMessage::heartbeat:
            if (connected || connectedAsClient)
            {
                signalHeartbeat();
            }
            else if (type != connectingSide)
            {
                // The peer is back, or greets without a Hello: watch it at once.
                connected = true;
                onConnected();
                startHeartbeatListener();
                startHeartbeatSending();
            }
            break;

        case IpcMessage::identifyRequest:
            if (type == tessary || type == quillon)
                reply (IpcMessage::identifyReply, frame.value);
            break;

        case IpcMessage::data:
            if (auto message = TandemMessage::tryFromMemoryBlock (frame.payload))
                onMessage (std::move (*message));
            break;

        default:
            break;
    }
}

//==============================================================================
void IpcManager::signalHeartbeat()
{
    {
        const std::lock_guard<std::mutex> lock (waitLock);
        ++heartbeatCount;
    }
    wake.notify_all();
}

void IpcManager::stopHeartbeatListener()
{
    // Ends a running listener even if a greeting sets the connected flag again before it looks.
    {
        const std::lock_guard<std::mutex> lock (waitLock);
        ++listenerGeneration;
        ++heartbeatCount;
    }
    wake.notify_all();
}

void IpcManager::startHeartbeatSending()
{
    if (heartbeatSendingStarted.exchange (true))
        return;

    const auto generation = pipeGeneration.load();
    pool.addJob ([this, generation] { runHeartbeatSender (generation); });
}

void IpcManager::runHeartbeatSender (int generationOfPipe)
{
    int stop;
    {
        const std::lock_guard<std::mutex> lock (waitLock);
        stop = senderStop;
    }

    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (waitLock);
            if (wake.wait_for (lock, std::chrono::milliseconds (timings.heartbeatIntervalMs),
                               [&] { return senderStop != stop || shuttingDown; }))
                break;
        }

        // The sender belongs to the pipe it started on; a closed or re-made pipe ends it.
        if (! isConnected() || pipeGeneration != generationOfPipe)
            break;

        IpcMessage heartbeat;
        heartbeat.kind = IpcMessage::heartbeat;
        sendFrame (heartbeat);
    }

    heartbeatSendingStarted = false;
}

void IpcManager::runDelayedListenerStart (int generation)
{
    {
        std::unique_lock<std::mutex> lock (waitLock);
        if (wake.wait_for (lock, std::chrono::milliseconds (timings.listenerStartDelayMs),
                           [&] { return delayedStartGeneration != generation || shuttingDown; }))
            return;
    }

    startHeartbeatListener();
}

void IpcManager::startHeartbeatListener()
{
    int generation;
    {
        const std::lock_guard<std::mutex> lock (waitLock);
        generation = ++listenerGeneration;
    }
    wake.notify_all();
    pool.addJob ([this, generation] { runHeartbeatListener (generation); });
}

void IpcManager::runHeartbeatListener (int generation)
{
    const auto watchesClient = ownType == connectingSide;
    auto& watched = watchesClient ? connectedAsClient : connected;

    juce::uint64 seen;
    {
        const std::lock_guard<std::mutex> lock (waitLock);
        seen = heartbeatCount;
    }

    for (;;)
    {
        if (! watched)
            return;

        {
            std::unique_lock<std::mutex> lock (waitLock);
            const auto woken = wake.wait_for (lock, std::chrono::milliseconds (timings.heartbeatTimeoutMs), [&]
            {
                return heartbeatCount != seen || listenerGeneration != generation || shuttingDown;
            });

            // A newer listener took over, or the link is going.
            if (listenerGeneration != generation || shuttingDown)
                return;

            if (woken)
            {
                seen = heartbeatCount;
                lock.unlock();
                if (! isConnected())
                    return;
                continue;
            }
        }

        peerSilent();
        return;
    }
}

void IpcManager::peerSilent()
{
    if (ownType == connectingSide)
    {
        removePipeFromLockFile (getRemotePipeName());
        connectedAsClient = false;
        setRemotePipeName ({});
        {
            const std::lock_guard<std::mutex> lock (pipeLifecycleLock);
            disconnect (true);
        }
        callDisconnected();
        return;
    }

    // The pipe stays open and the sender keeps going; the peer's next Heartbeat or Hello connects again.
    connected = false;
    removePipeFromLockFile (getCurrentPipeName());
    callDisconnected();
}
