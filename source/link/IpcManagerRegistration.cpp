// IpcManager: the pipe's creation, the registry and lock files, registration and restore.
#include "IpcManager.h"

#include "common/UserFolders.h"
#include "common/Utf8Text.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// An over-full registry is still read, up to this, so that the lines of closed pipes can go.
constexpr juce::int64 maxRegistryReadBytes = 16 * 1024 * 1024;

bool fifoExists (const juce::File& folder, const juce::String& pipeName, const char* ending)
{
    return folder.getChildFile (juce::File::createLegalFileName (pipeName) + ending).exists();
}
} // namespace

juce::File IpcManager::defaultFifoFolder()
{
    if (const auto* fromEnvironment = std::getenv ("TESSARY_LINK_FIFO_FOLDER"))
    {
        const auto path = juce::String::fromUTF8 (fromEnvironment);
        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
    }
    return juce::File ("/tmp");
}

juce::File IpcManager::fifoPathOf (const juce::String& pipeName) const
{
    // The framework's own naming, so that in /tmp a pipe is where it would put it.
    return fifoFolder.getChildFile (juce::File::createLegalFileName (pipeName));
}

juce::String IpcManager::makePipeName (const juce::String& typeWord, int id, juce::int64 timeMs) const
{
    return pipeNamePrefix + "_" + typeWord + "_" + juce::String (id) + "_2_" + juce::String (timeMs);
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

juce::String IpcManager::getRemotePipeName() const
{
    const juce::ScopedLock sl (pipeNameLock);
    return remotePipeName;
}

void IpcManager::setRemotePipeName (const juce::String& name)
{
    const juce::ScopedLock sl (pipeNameLock);
    remotePipeName = name;
}

//==============================================================================
void IpcManager::registerAsTessary (int id, std::function<void()> connectedCallback, std::function<void()> disconnectedCallback)
{
    ownType = tessary;
    onConnected = std::move (connectedCallback);
    onDisconnected = std::move (disconnectedCallback);
    queueCreation (tessaryTypeWord, id);
}

void IpcManager::registerAsQuillon (int id, std::function<void()> connectedCallback, std::function<void()> disconnectedCallback)
{
    ownType = quillon;
    onConnected = std::move (connectedCallback);
    onDisconnected = std::move (disconnectedCallback);
    queueCreation (quillonTypeWord, id);
}

void IpcManager::queueCreation (const juce::String& typeWord, int id)
{
    if (shuttingDown)
        return;

    {
        const juce::ScopedLock sl (registrationLock);
        queuedTypeWord = typeWord;
        queuedCreationId = id;
        creationQueued = true;
    }
    pool.addJob ([this] { runQueuedCreation(); });
}

void IpcManager::runQueuedCreation()
{
    juce::String typeWord;
    int id;
    {
        // Registrations in a row make one new pipe, with the newest id.
        const juce::ScopedLock sl (registrationLock);
        if (! creationQueued)
            return;
        creationQueued = false;
        typeWord = queuedTypeWord;
        id = queuedCreationId;
    }
    createClientPipe (typeWord, id);
}

void IpcManager::recreateAfterBrokenStream()
{
    const auto typeWord = [this]
    {
        const juce::ScopedLock sl (registrationLock);
        return lastTypeWord;
    }();

    if (typeWord.isNotEmpty())
        queueCreation (typeWord, lastCreationId);
}

void IpcManager::stopRegistryRefresher()
{
    {
        const std::lock_guard<std::mutex> lock (waitLock);
        ++refresherGeneration;
    }
    wake.notify_all();
}

void IpcManager::createClientPipe (const juce::String& typeWord, int id)
{
    if (shuttingDown)
        return;

    if (currentPipeId != -1)
        stopRegistryRefresher();

    {
        const juce::ScopedLock sl (registrationLock);
        creatingPipe = true;
    }

    if (beforePipeCreation)
        beforePipeCreation();

    juce::String name;
    bool made = false;
    {
        const std::lock_guard<std::mutex> lock (pipeLifecycleLock);
        if (shuttingDown)
            return;

        disconnect (true);

        const auto time = clock();
        for (int attempt = 0; attempt < maxPipeNameTries && ! made; ++attempt)
        {
            name = makePipeName (typeWord, id, time + attempt);
            made = createPipe (fifoPathOf (name).getFullPathName(), timings.messageCompletionMs);
        }

        if (made)
            ++pipeGeneration;
    }

    if (! made)
    {
        juce::Logger::writeToLog ("Tessary link: no pipe could be made for id " + juce::String (id));
        return;
    }

    bool recreate;
    {
        const juce::ScopedLock sl (registrationLock);
        creatingPipe = false;
        recreate = std::exchange (recreateRequested, false);
        lastTypeWord = typeWord;
        lastCreationId = recreate ? registeredId.load() : id;

        if (! recreate)
        {
            setCurrentPipeName (name);
            currentPipeId = id;
        }
    }

    if (recreate)
    {
        {
            const std::lock_guard<std::mutex> lock (pipeLifecycleLock);
            disconnect (true);
        }
        pool.addJob ([this, typeWord] { createClientPipe (typeWord, registeredId); });
        return;
    }

    addOrUpdatePipeEntry();

    int generation;
    {
        const std::lock_guard<std::mutex> lock (waitLock);
        generation = ++refresherGeneration;
    }
    wake.notify_all();
    pool.addJob ([this, generation] { runRegistryRefresher (generation); });
}

void IpcManager::runRegistryRefresher (int generation)
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (waitLock);
            if (wake.wait_for (lock, std::chrono::milliseconds (timings.registryRefreshMs),
                               [&] { return refresherGeneration != generation || shuttingDown; }))
                return;
        }

        // While reading has stopped nobody can reach this pipe: let its line go stale.
        if (isConnected())
            addOrUpdatePipeEntry();
    }
}

void IpcManager::applyRestoredId (int id)
{
    const juce::ScopedLock sl (registrationLock);

    // A creation queued but not started takes the restored id, so that the pipe's name and the
    // HelloReply agree; it closes the current pipe itself.
    if (creationQueued)
    {
        queuedCreationId = id;
        registeredId = id;
        return;
    }

    if (isConnected() && ! creatingPipe && registeredId != id)
    {
        removePipeEntry();
        {
            const std::lock_guard<std::mutex> lock (pipeLifecycleLock);
            disconnect (true);
        }

        if (ownType == tessary)
            registerAsTessary (id, onConnected.copy(), onDisconnected.copy());
        else if (ownType == quillon)
            registerAsQuillon (id, onConnected.copy(), onDisconnected.copy());
    }
    else if (creatingPipe)
    {
        recreateRequested = true;
    }

    registeredId = id;
}

//==============================================================================
juce::File IpcManager::getConfigFile (const juce::String& fileName)
{
    if (shuttingDown)
        return {};

    auto folder = UserFolders::applicationData()
                      .getChildFile (applicationSupportFolderName)
                      .getChildFile (makerFolderName)
                      .getChildFile (peerProductFolderName);
    folder.createDirectory();

    // Made only where nothing stands, not even a link to nothing (its target is not ours to make);
    // whatever else stands there is judged when it is read.
    auto file = folder.getChildFile (fileName);
    const auto made = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (made >= 0)
        ::close (made);
    return file;
}

bool IpcManager::readLinkFile (const juce::File& file, LinkTextFile::Lines& lines, juce::int64 maxBytes)
{
    const auto result = LinkTextFile::read (file, lines, maxBytes);
    const auto path = file.getFullPathName();
    const std::lock_guard<std::mutex> lock (refusalLock);

    if (! result.wasRefused())
    {
        loggedRefusals.erase (path);
        return true;
    }

    // Said once while the file stays refused for the same reason, not at every refresh.
    const auto reason = BoundedFileReader::describe (result, (size_t) maxBytes);
    auto& logged = loggedRefusals[path];
    if (logged != reason)
    {
        logged = reason;
        juce::Logger::writeToLog ("Tessary link: refused " + path + ": " + reason + "; it is left as it is");
    }
    return false;
}

namespace
{
// Every registry rewrite drops this product's lines whose two FIFOs are gone (pipes closed or
// left by a crashed process), so the file cannot fill up for good. Other products' lines stay.
void dropClosedPipes (LinkTextFile::Lines& lines, const juce::File& fifoFolder, const std::string& productPrefix, const std::string& ownName)
{
    lines.erase (std::remove_if (lines.begin(), lines.end(), [&] (const std::string& line)
    {
        const auto word = LinkTextFile::firstWord (line);
        if (word == ownName || word.compare (0, productPrefix.size(), productPrefix) != 0)
            return false;
        if (! Utf8Text::isWellFormed (word.data(), word.size()))
            return false;
        const auto name = juce::String::fromUTF8 (word.data(), (int) word.size());
        return ! fifoExists (fifoFolder, name, "_in") && ! fifoExists (fifoFolder, name, "_out");
    }), lines.end());
}

bool writeRegistry (const juce::File& registry, const LinkTextFile::Lines& lines, const juce::String& suffix)
{
    if ((juce::int64) LinkTextFile::join (lines).size() > LinkTextFile::maxFileBytes)
    {
        juce::Logger::writeToLog ("Tessary link: the registry is full; this instance's pipe is not announced");
        return false;
    }
    return LinkTextFile::writeLines (registry, lines, suffix);
}
} // namespace

void IpcManager::addOrUpdatePipeEntry()
{
    const auto pipeName = getCurrentPipeName().toStdString();
    const juce::ScopedLock sl (LinkTextFile::getLock());

    const auto registry = getConfigFile (registryFileName);
    if (registry == juce::File())
        return;

    LinkTextFile::Lines lines;
    if (! readLinkFile (registry, lines, maxRegistryReadBytes))
        return;

    const auto entry = pipeName + " " + juce::String (clock()).toStdString();
    bool replaced = false;

    for (auto& line : lines)
    {
        const auto word = LinkTextFile::firstWord (line);
        if (! word.empty() && word == pipeName)
        {
            line = entry;
            replaced = true;
            break;
        }
    }

    if (! replaced)
        lines.push_back (entry);

    dropClosedPipes (lines, fifoFolder, (pipeNamePrefix + "_" + tessaryTypeWord + "_").toStdString(), pipeName);
    writeRegistry (registry, lines, temporaryFileSuffix);
}

void IpcManager::removePipeEntry()
{
    const auto pipeName = getCurrentPipeName().toStdString();
    const juce::ScopedLock sl (LinkTextFile::getLock());

    const auto registry = getConfigFile (registryFileName);
    if (registry == juce::File())
        return;

    LinkTextFile::Lines lines;
    if (! readLinkFile (registry, lines, maxRegistryReadBytes))
        return;

    const auto before = lines.size();
    lines.erase (std::remove_if (lines.begin(), lines.end(), [&] (const std::string& line)
    {
        const auto word = LinkTextFile::firstWord (line);
        return ! word.empty() && word == pipeName;
    }), lines.end());

    if (lines.size() == before)
        return;

    dropClosedPipes (lines, fifoFolder, (pipeNamePrefix + "_" + tessaryTypeWord + "_").toStdString(), pipeName);
    writeRegistry (registry, lines, temporaryFileSuffix);
}

void IpcManager::removePipeFromLockFile (const juce::String& pipeName)
{
    const auto name = pipeName.toStdString();
    const juce::ScopedLock sl (LinkTextFile::getLock());

    const auto lockFile = getConfigFile (lockFileName);
    if (lockFile == juce::File())
        return;

    LinkTextFile::Lines lines;
    if (! readLinkFile (lockFile, lines, LinkTextFile::maxFileBytes))
        return;

    lines.erase (std::remove (lines.begin(), lines.end(), name), lines.end());
    LinkTextFile::writeLines (lockFile, lines, temporaryFileSuffix);
}
