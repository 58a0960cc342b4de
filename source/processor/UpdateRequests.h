#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "WebRequestCanceller.h"

// The version check's and the download's requests. They may block on the network for seconds,
// and a host may unload the plug-in right after destroying it, so nobody ever waits for them:
// they run one after another on a thread of their own that ends when none is left, and that thread
// owns (shares) everything it reads or writes: the outcome below and each request's copies of its
// inputs. It never reaches the processor.
//
// cancelAll() only raises a flag on the caller's thread. Aborting a stream can itself wait: while a
// name lookup runs (a name server that never answers), the framework's cancel waits for the lookup to
// give up, holding the framework's process-wide web lock. So the streams are aborted on a short
// thread of ours, started at most once, that shares the same state and is never waited for. A
// request that is connecting or reading then ends within about a second (the framework's stream
// sees a cancel between waits of up to 980 ms); one in a name lookup, and that thread, end by
// themselves once the lookup returns. Without that thread (the system refused it) the flag alone
// stays: a request ends at its next look at it, or when its lookup and connection time out.
class UpdateRequests
{
public:
    // What the requests report, read by the processor and its windows.
    struct Outcome
    {
        WebRequestCanceller canceller;
        std::atomic<bool> available { false };
        std::mutex urlLock;
        juce::URL macUrl, windowsUrl;
        std::atomic<int> downloadStatus { 0 }; // 0 none, 1 running, 2 done, 3 failed
        // Raised when a download is queued, lowered by it once downloadStatus holds its outcome.
        std::atomic<bool> downloadUnderway { false };

        // Test seam: runs on the request's thread once its answer is in, before it is reported, so
        // that a test can hold a request past the processor's destruction. Set before a request starts.
        std::function<void()> beforeReport;
    };

    using Request = std::function<void (Outcome&)>;

    UpdateRequests() = default;
    // Cancels what is still under way and leaves it to end by itself.
    ~UpdateRequests();

    // Queues request behind the ones under way, starting the thread when none runs. False (and
    // nothing queued) once cancelled, or when no thread could be started.
    bool start (Request request);

    // Refuses new requests and has the running ones aborted; takes no lock that a request or an
    // abort may hold, and waits for nothing, so any thread may call it, the host's included.
    void cancelAll();

    // No request queued or running.
    bool isIdle() const;

    // The request and abort threads, of every instance, that have not ended yet.
    static int numThreadsRunning() noexcept;

    Outcome& outcome() const noexcept { return shared->outcome; }

private:
    struct Shared
    {
        Outcome outcome;
        mutable std::mutex queueLock;
        std::deque<Request> queue;
        bool draining = false;
        std::atomic<bool> abortStarted { false };
    };

    static void drain (const std::shared_ptr<Shared>& shared);
    static void abortStreams (const std::shared_ptr<Shared>& shared);

    const std::shared_ptr<Shared> shared { std::make_shared<Shared>() };

    JUCE_DECLARE_NON_COPYABLE (UpdateRequests)
};
