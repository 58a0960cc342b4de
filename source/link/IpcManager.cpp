#include "IpcManager.h"

namespace
{
constexpr juce::uint32 linkMessageMagic = 0xF2B49E2Cu;
}

IpcManager::IpcManager() : juce::InterprocessConnection (false, linkMessageMagic)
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

void IpcManager::applyRestoredId (int id)
{
    const juce::SpinLock::ScopedLockType sl (registrationLock);

    if (isConnected() && ! creatingPipe && registeredId != id)
    {
        removePipeEntry (currentPipeName);
        disconnect (-1, Notify::yes);
        registerAsTessary (id, onConnected, onDisconnected);
    }
    else if (creatingPipe)
    {
        recreateRequested = true;
    }

    registeredId = id;
}

void IpcManager::removePipeEntry (const juce::String& pipeName)
{
    juce::ignoreUnused (pipeName);
}

juce::File IpcManager::getConfigFile (const juce::String& fileName)
{
    if (shuttingDown)
        return {};

    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("Application Support")
                      .getChildFile ("Norvane")
                      .getChildFile ("Vantor");
    folder.createDirectory();
    auto file = folder.getChildFile (fileName);
    if (! file.exists())
        file.create();
    return file;
}

void IpcManager::connectionMade()
{
}

void IpcManager::connectionLost()
{
}

void IpcManager::messageReceived (const juce::MemoryBlock& message)
{
    juce::ignoreUnused (message);
}
