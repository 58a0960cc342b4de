// IpcManager: the pipe's creation, the registry and lock files, registration and restore.
#include "IpcManager.h"

#include "common/UserFolders.h"

#include <cstdlib>

juce::File IpcManager::defaultFifoFolder()
{
    if (const auto* fromEnvironment = std::getenv ("TESSARY_LINK_FIFO_FOLDER"))
    {
        const auto path = juce::String::fromUTF8 (fromEnvironment);
        // A relative or empty value is passed over as if the variable were unset, because
        // juce::File has to be built from an absolute path.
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
    // Type word "tessary", id 7 and time 1700000000000 give "norvane_tessary_7_2_1700000000000".
    // The time keeps a pipe made later for the same id from reusing the old name.
    return pipeNamePrefix + "_" + typeWord + "_" + juce::String (id) + "_2_" + juce::String (timeMs);
}

juce::String IpcManager::getCurrentPipeName() const
{
    // Jobs and the reading thread use the names at the same time, and a juce::String may not be
    // copied while another thread assigns it. The caller gets its own copy, which stays valid
    // after the lock is released.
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
    // Type and callbacks are in place before the creation is queued, so a peer greeting the new
    // pipe is answered with this type and reaches these callbacks.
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

// Overwrites a request that is still waiting instead of adding a second one. Each call starts a
// job, but the first job to run takes the request and clears creationQueued, so the others return
// without making a pipe.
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

    // Dropped (no thread could be started): nothing is queued any more, so that the next
    // registration or restored id starts a creation of its own.
    if (! startJob ([this] { runQueuedCreation(); }))
    {
        const juce::ScopedLock sl (registrationLock);
        creationQueued = false;
    }
}

bool IpcManager::startJob (std::function<void()> job)
{
    // Owner: jobs, which shutdown stops and joins.
    return ! shuttingDown && jobs.start (std::move (job));
}

void IpcManager::runQueuedCreation()
{
    if (beforeQueuedCreation)
        beforeQueuedCreation();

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
    // Called with registrationLock released, so that a restored id arriving during the creation
    // can get in and leave its request instead of waiting for the pipe.
    createClientPipe (typeWord, id);
}

void IpcManager::recreateAfterBrokenStream()
{
    const auto typeWord = [this]
    {
        const juce::ScopedLock sl (registrationLock);
        return lastTypeWord;
    }();

    // An empty type word means no creation has succeeded yet, so there is nothing to repeat.
    // Otherwise the last id is used again, and the clock gives the pipe its new name.
    if (typeWord.isNotEmpty())
        queueCreation (typeWord, lastCreationId);
}

void IpcManager::stopRegistryRefresher()
{
    {
        // The counter changes under waitLock so that a refresher between testing its condition and
        // going to sleep cannot miss the wake-up.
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
        // From here on applyRestoredId does not close or register anything itself; it sets
        // recreateRequested, which is looked at once the pipe is made.
        creatingPipe = true;
    }

    if (beforePipeCreation)
        beforePipeCreation();

    juce::String name;
    bool made = false;
    {
        const std::lock_guard<std::mutex> lock (pipeLifecycleLock);
        // Looked at under the lock that shutdown takes for its final disconnect: either the flag
        // is seen here, or shutdown closes whatever pipe this creation makes.
        if (shuttingDown)
            return;

        disconnect (true);

        if (afterCreationCheck)
            afterCreationCheck();

        // The clock is read once and each try adds a millisecond: from 5000 the names end in 5000,
        // 5001 and so on up to 5004. The loop stops at the first success, so name is then that of
        // the open pipe.
        const auto time = clock();
        for (int attempt = 0; attempt < maxPipeNameTries && ! made; ++attempt)
        {
            name = makePipeName (typeWord, id, time + attempt);
            made = createPipe (fifoPathOf (name).getFullPathName(), timings.messageCompletionMs);
        }

        // Ends a heartbeat sender left from the previous pipe, which compares this number with the
        // one it started with.
        if (made)
            ++pipeGeneration;
    }

    if (! made)
    {
        // A shutdown that began meanwhile refuses every new pipe: nothing went wrong.
        if (! shuttingDown)
            juce::Logger::writeToLog ("Tessary link: no pipe could be made for id " + juce::String (id));
        return;
    }

    bool recreate;
    {
        const juce::ScopedLock sl (registrationLock);
        creatingPipe = false;
        // Clearing creatingPipe and taking the request happen under one lock. A restore before
        // this point is picked up here; one after it sees no creation in progress and registers
        // anew by itself.
        recreate = std::exchange (recreateRequested, false);
        lastTypeWord = typeWord;
        lastCreationId = recreate ? registeredId.load() : id;

        if (! recreate)
        {
            // Only a pipe that is kept becomes the current one, since the registry entry is
            // written from this name.
            setCurrentPipeName (name);
            currentPipeId = id;
        }
    }

    // Example: id 8 is restored while the pipe for id 3 is being made. That pipe is closed without
    // being announced, and a new job reads registeredId when it runs and makes one for 8.
    if (recreate)
    {
        {
            const std::lock_guard<std::mutex> lock (pipeLifecycleLock);
            disconnect (true);
        }
        startJob ([this, typeWord] { createClientPipe (typeWord, registeredId); });
        return;
    }

    // Must follow setCurrentPipeName, whose value it copies. It announces the pipe at once, as the
    // refresher first waits a whole interval.
    queueRegistryEntry();

    int generation;
    {
        const std::lock_guard<std::mutex> lock (waitLock);
        generation = ++refresherGeneration;
    }
    wake.notify_all();
    startJob ([this, generation] { runRegistryRefresher (generation); });
}

void IpcManager::runRegistryRefresher (int generation)
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (waitLock);
            // Heartbeats and other signals wake this shared condition too. The predicate sends the
            // thread back to sleep for the rest of the same interval, so they neither hasten nor
            // delay a refresh. True means stop; false means the interval has passed.
            if (wake.wait_for (lock, std::chrono::milliseconds (timings.registryRefreshMs),
                               [&] { return refresherGeneration != generation || shuttingDown; }))
                return;
        }

        // While reading has stopped nobody can reach this pipe: let its line go stale.
        if (isConnected())
            queueRegistryEntry();
    }
}

void IpcManager::applyRestoredId (int id)
{
    // Held to the end, so a creation can neither start nor finish between the checks below and the
    // storing of the id.
    const juce::ScopedLock sl (registrationLock);

    // A creation queued but not started takes the restored id, so that the pipe's name and the
    // HelloReply agree; it closes the current pipe itself.
    if (creationQueued)
    {
        queuedCreationId = id;
        registeredId = id;
        return;
    }

    // An unchanged id leaves an open pipe alone. With no pipe open and none being made, only the
    // id is stored.
    if (isConnected() && ! creatingPipe && registeredId != id)
    {
        // Comes before the new registration because it copies the current pipe name, which the
        // next creation replaces; later, the old line would no longer be found.
        queueRegistryRemoval();
        {
            const std::lock_guard<std::mutex> lock (pipeLifecycleLock);
            disconnect (true);
        }

        // Registering replaces both callbacks, so copies of the present ones are passed in to keep
        // them across the change of id.
        if (ownType == tessary)
            registerAsTessary (id, onConnected.copy(), onDisconnected.copy());
        else if (ownType == quillon)
            registerAsQuillon (id, onConnected.copy(), onDisconnected.copy());
    }
    else if (creatingPipe)
    {
        recreateRequested = true;
    }

    // Stored before the lock is released, so a creation that finds recreateRequested set also
    // finds the new id here.
    registeredId = id;
}

//==============================================================================
juce::File IpcManager::getConfigFile (const juce::String& fileName)
{
    if (shuttingDown)
        return {};

    return LinkFileEdits::makeFile (getLinkFolder(), fileName);
}

juce::File IpcManager::getLinkFolder() const
{
    auto folder = UserFolders::applicationData()
                      .getChildFile (applicationSupportFolderName)
                      .getChildFile (makerFolderName)
                      .getChildFile (peerProductFolderName);
    return folder;
}

LinkFileEdits::Context IpcManager::fileContext() const
{
    LinkFileEdits::Context context;
    context.folder = getLinkFolder();
    context.fifoFolder = fifoFolder;
    context.registryFileName = registryFileName;
    context.lockFileName = lockFileName;
    context.temporaryFileSuffix = temporaryFileSuffix;
    // Gives "norvane_tessary_", whichever type this instance registered as.
    context.productPrefix = (pipeNamePrefix + "_" + tessaryTypeWord + "_").toStdString();
    // A shared pointer, so the notes live on for rewrites that outlast this object.
    context.notes = fileNotes;
    return context;
}

void IpcManager::addOrUpdatePipeEntry()
{
    if (! shuttingDown)
        LinkFileEdits::addOrUpdateEntry (fileContext(), getCurrentPipeName().toStdString(), clock());
}

void IpcManager::removePipeEntry()
{
    if (! shuttingDown)
        LinkFileEdits::removeEntry (fileContext(), getCurrentPipeName().toStdString());
}

void IpcManager::removePipeFromLockFile (const juce::String& pipeName)
{
    if (! shuttingDown)
        LinkFileEdits::removeFromLockFile (fileContext(), pipeName.toStdString());
}

// Everything a queued rewrite uses is copied now: it may run after this instance has gone.
void IpcManager::queueRegistryEntry()
{
    if (shuttingDown)
        return;
    // The time is that of queueing, not of writing, so an entry held up by a slow disk does not
    // look fresher than it is.
    fileWriter.post ([context = fileContext(), name = getCurrentPipeName().toStdString(), time = clock()]
                     { LinkFileEdits::addOrUpdateEntry (context, name, time); });
}

void IpcManager::queueRegistryRemoval()
{
    if (shuttingDown)
        return;
    fileWriter.post ([context = fileContext(), name = getCurrentPipeName().toStdString()]
                     { LinkFileEdits::removeEntry (context, name); });
}

// Queued even while shutting down: a peer's claim is released whenever it ends.
void IpcManager::queueLockRelease (const juce::String& pipeName)
{
    // The name is copied here, so callers may clear the remote pipe name straight after queueing,
    // as connectionLost does.
    fileWriter.post ([context = fileContext(), name = pipeName.toStdString()]
                     { LinkFileEdits::removeFromLockFile (context, name); });
}
