#pragma once

#include <gtest/gtest.h>

#include "link/CommunicationManager.h"
#include "peer/PeerSimulator.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

// The link in the test process with its timings scaled down twenty times, so that heartbeats,
// the listener's delay and time-out and the registry refresh pass quickly; a stand-in peer opens
// the instance's pipe.
namespace LiveLinkTest
{
constexpr int scale = 20;

inline IpcManager::Timings scaledTimings()
{
    IpcManager::Timings t;
    t.heartbeatIntervalMs /= scale;
    t.listenerStartDelayMs /= scale;
    t.heartbeatTimeoutMs /= scale;
    t.registryRefreshMs /= scale * 10;
    t.frameWriteTimeoutMs /= 5;
    t.messageCompletionMs /= scale;
    return t;
}

// The scaled timings for a test whose peer sends no heartbeat and that is not about losing it: the
// silence is counted only after a minute, so a busy machine that is slow to reach the next step
// never loses the peer for it. A Goodbye still ends the link at once.
inline IpcManager::Timings scaledTimingsKeepingASilentPeer()
{
    auto t = scaledTimings();
    t.heartbeatTimeoutMs = 60000;
    return t;
}

// The bound only ends a test whose event never comes; a busy machine may take seconds to get there.
template <typename Predicate>
bool waitUntil (Predicate&& predicate, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

// An id of this test process, so that pipe names in the shared /tmp never meet another process's.
inline int processId (int n = 0)
{
    return (int) (::getpid() % 100000) * 100 + n;
}

inline juce::File linkFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support/Norvane/Vantor");
}

inline juce::String readText (const juce::String& fileName)
{
    return linkFolder().getChildFile (fileName).loadFileAsString();
}

// One FIFO of a pipe, in the folder this test's links make theirs in.
inline juce::File fifoFile (const juce::String& pipeName, const char* ending)
{
    return IpcManager::defaultFifoFolder().getChildFile (pipeName + ending);
}

inline bool fifosExist (const juce::String& pipeName)
{
    return fifoFile (pipeName, "_in").exists() || fifoFile (pipeName, "_out").exists();
}

// What the link reported, with times.
struct LinkEvents
{
    void connected() { add (connects); }
    void disconnected() { add (losses); }

    int numConnects() { const std::lock_guard<std::mutex> l (mutex); return (int) connects.size(); }
    int numLosses() { const std::lock_guard<std::mutex> l (mutex); return (int) losses.size(); }

    juce::uint32 lastLossTime() { const std::lock_guard<std::mutex> l (mutex); return losses.empty() ? 0 : losses.back(); }

    void add (std::vector<juce::uint32>& list)
    {
        const std::lock_guard<std::mutex> l (mutex);
        list.push_back (juce::Time::getMillisecondCounter());
    }

    std::mutex mutex;
    std::vector<juce::uint32> connects, losses;
};

// Keeps a peer alive from a thread of its own.
struct HeartbeatThread
{
    HeartbeatThread (PeerSimulator& p, int intervalMs) : thread ([this, &p, intervalMs]
    {
        while (! stop)
        {
            p.sendHeartbeat();
            juce::Thread::sleep (intervalMs);
        }
    })
    {
    }

    ~HeartbeatThread()
    {
        stop = true;
        thread.join();
    }

    std::atomic<bool> stop { false };
    std::thread thread;
};

class LiveLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        linkFolder().deleteRecursively();
        comms = std::make_unique<CommunicationManager>();
        link().timings = scaledTimings();
    }

    void TearDown() override
    {
        peer.disconnect();
        comms.reset();
    }

    IpcManager& link() { return comms->ipcManager; }

    // Registers as a listening instance and waits for its pipe and its registry line: the pipe's
    // name is public before the line (and the folder it lives in) is written.
    void registerLink (int id)
    {
        link().registerAsTessary (id, [this] { events.connected(); }, [this] { events.disconnected(); });
        comms->productType = CommunicationManager::tessaryProduct;
        ASSERT_TRUE (waitUntil ([&] { return link().isConnected() && link().getCurrentPipeName().isNotEmpty(); }));
        ASSERT_TRUE (waitUntil ([&] { return readText (".connections.registry").contains (link().getCurrentPipeName() + " "); }));
    }

    void connectPeer() { ASSERT_TRUE (peer.connect (link().getCurrentPipeName())); }

    void claimPipe()
    {
        ASSERT_TRUE (linkFolder().getChildFile (".connections.lock").replaceWithText ("other\n" + link().getCurrentPipeName()));
    }

    bool claimReleased() { return readText (".connections.lock") == "other"; }

    std::unique_ptr<CommunicationManager> comms;
    LinkEvents events;
    PeerSimulator peer;
};
} // namespace LiveLinkTest
