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
        queueLockRelease (getRemotePipeName());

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

    // Every wait below has no time limit and is short by construction: no callback, job or
    // delivery waits on the disk (rewrites go to the file writer), the network or the message
    // thread; writes to the peer give up now; a linked preset is bounded. A wait that gave up would
    // leave work running on members about to be destroyed.

    // Callbacks in flight finish (one may be waiting for the audio block's lock); none starts after.
    {
        std::unique_lock<std::mutex> lock (callbackLock);
        callbacksClosed = true;
        callbacksDone.wait (lock, [this] { return callbacksInFlight == 0; });
    }

    // Every job sees the stop at its next look; none starts from now on.
    jobs.stopAndJoin();

    // A creation in progress (none can start any more) finishes making its pipe first.
    const std::lock_guard<std::mutex> lock (pipeLifecycleLock);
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
    // peer's reading out of step for good, so the pipe is made anew under a new name. Asked from a
    // job: the sender may be the reading thread, which must not wait for registrationLock (a
    // restore holds it while it closes the pipe and so waits for the reading thread).
    if (sendMessage (frame.toMemoryBlock(), timings.frameWriteTimeoutMs) == SendResult::streamBroken)
        startJob ([this] { recreateAfterBrokenStream(); });
}

void IpcManager::connectionMade()
{
}

void IpcManager::connectionLost()
{
    if (connected.exchange (false))
    {
        queueLockRelease (getCurrentPipeName());
        callDisconnected();
    }

    if (connectedAsClient)
    {
        queueLockRelease (getRemotePipeName());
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
                startJob ([this, generation] { runDelayedListenerStart (generation); });
            }
            break;

        case IpcMessage::helloReply:
            if (helloReplyEvent != nullptr)
                helloReplyEvent->signal();
            break;

        case IpcMessage::goodbye:
            // The lock file's rewrite is queued, never waited for here: the reading thread may be
            // delivering while the processor is destroyed, and a slow disk would hold that.
            connected = false;
            queueLockRelease (getCurrentPipeName());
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
    startJob ([this, generation] { runHeartbeatSender (generation); });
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
    startJob ([this, generation] { runHeartbeatListener (generation); });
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
        queueLockRelease (getRemotePipeName());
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
    queueLockRelease (getCurrentPipeName());
    callDisconnected();
}
