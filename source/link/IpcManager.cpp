#include "IpcManager.h"

#include "LinkTextFile.h"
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
IpcManager::IpcManager() : juce::InterprocessConnection (false, messageMagic)
{
}

IpcManager::~IpcManager()
{
    shutdown();
}

void IpcManager::shutdown()
{
    shuttingDown = true;
    connected = false;
    connectedAsClient = false;
    pool.removeAllJobs (true, 250);
    disconnect (250, Notify::no);
}

void IpcManager::registerAsTessary (int id, std::function<void()> connectedCallback, std::function<void()> disconnectedCallback)
{
    ownType = tessary;
    onConnected = std::move (connectedCallback);
    onDisconnected = std::move (disconnectedCallback);
    juce::ignoreUnused (id);
}

juce::String IpcManager::makePipeName (const juce::String& typeWord, int id) const
{
    return pipeNamePrefix + "_" + typeWord + "_" + juce::String (id) + "_2_" + juce::String (clock());
}

void IpcManager::applyRestoredId (int id)
{
    const juce::SpinLock::ScopedLockType sl (registrationLock);

    if (isConnected() && ! creatingPipe && registeredId != id)
    {
        removePipeEntry();
        disconnect (-1, Notify::yes);
        registerAsTessary (id, onConnected, onDisconnected);
    }
    else if (creatingPipe)
    {
        recreateRequested = true;
    }

    registeredId = id;
}

juce::String IpcManager::getCurrentPipeName() const
{
    const juce::ScopedLock sl (pipeNameLock);
    return currentPipeName;
}

void IpcManager::setCurrentPipeName (const juce::String& name)
{
    const juce::ScopedLock sl (pipeNameLock);
    currentPipeName = name;
}

//==============================================================================
juce::File IpcManager::getConfigFile (const juce::String& fileName)
{
    if (shuttingDown)
        return {};

    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile (applicationSupportFolderName)
                      .getChildFile (makerFolderName)
                      .getChildFile (peerProductFolderName);
    folder.createDirectory();

    auto file = folder.getChildFile (fileName);
    if (! file.exists())
        file.create();
    return file;
}

void IpcManager::addOrUpdatePipeEntry()
{
    const auto pipeName = getCurrentPipeName();
    const juce::ScopedLock sl (LinkTextFile::getLock());

    const auto registry = getConfigFile (registryFileName);
    if (registry == juce::File())
        return;

    juce::StringArray lines;
    if (! LinkTextFile::readLines (registry, lines))
        return;

    const auto entry = pipeName + " " + juce::String (clock());
    bool replaced = false;

    for (auto& line : lines)
    {
        const auto word = LinkTextFile::firstWord (line);
        if (word.isNotEmpty() && word == pipeName)
        {
            line = entry;
            replaced = true;
            break;
        }
    }

    if (! replaced)
        lines.add (entry);

    LinkTextFile::writeLines (registry, lines, temporaryFileSuffix);
}

void IpcManager::removePipeEntry()
{
    const auto pipeName = getCurrentPipeName();
    const juce::ScopedLock sl (LinkTextFile::getLock());

    const auto registry = getConfigFile (registryFileName);
    if (! registry.existsAsFile())
        return;

    juce::StringArray lines;
    if (! LinkTextFile::readLines (registry, lines))
        return;

    bool removed = false;
    for (int i = lines.size(); --i >= 0;)
    {
        const auto word = LinkTextFile::firstWord (lines[i]);
        if (word.isNotEmpty() && word == pipeName)
        {
            lines.remove (i);
            removed = true;
        }
    }

    if (removed)
        LinkTextFile::writeLines (registry, lines, temporaryFileSuffix);
}

void IpcManager::removePipeFromLockFile (const juce::String& pipeName)
{
    const juce::ScopedLock sl (LinkTextFile::getLock());

    const auto lockFile = getConfigFile (lockFileName);
    if (! lockFile.existsAsFile())
        return;

    juce::StringArray lines;
    if (! LinkTextFile::readLines (lockFile, lines))
        return;

    for (int i = lines.size(); --i >= 0;)
        if (lines[i] == pipeName)
            lines.remove (i);

    LinkTextFile::writeLines (lockFile, lines, temporaryFileSuffix);
}

//==============================================================================
void IpcManager::sendMessageExternal (const juce::MemoryBlock& payload)
{
    if (! isConnected())
        return;

    IpcMessage frame;
    frame.kind = IpcMessage::data;
    frame.payload.replaceAll (payload.getData(), payload.getSize());
    sendMessage (frame.toMemoryBlock());
}

void IpcManager::connectionMade()
{
}

void IpcManager::connectionLost()
{
}

void IpcManager::messageReceived (const juce::MemoryBlock& message)
{
    if (shuttingDown)
        return;

    if (const auto frame = IpcMessage::fromMemoryBlock (message))
        handleFrame (*frame);
}

void IpcManager::handleFrame (const IpcMessage& frame)
{
    if (frame.kind == IpcMessage::data)
    {
        // A message that fails a length check is dropped whole, before anything sees it.
        if (auto message = TandemMessage::tryFromMemoryBlock (frame.payload))
            if (onMessage)
                onMessage (std::move (*message));
    }
}
