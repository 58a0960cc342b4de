#include "UpdateRequests.h"

#include "common/ThreadStart.h"

#include <curl/curl.h>

namespace
{
std::atomic<int> threadsRunning { 0 };
ThreadStart requestThreads { "Tessary: ", "the web requests" };
ThreadStart abortThreads { "Tessary: ", "aborting web requests" };

// The framework never sets libcurl up itself, so a first request would leave that to libcurl inside
// it, on our request thread: a host that exits meanwhile tears down what that set-up is building (the
// TLS library's locks) under the thread's feet. So it is done here, on the thread that starts the
// first request, before any request thread runs, once per process. It is never undone: a request of
// ours may outlive every instance, and libcurl counts a host's own set-up and clean-up beside ours.
void setUpNetworkLibraryOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}
} // namespace

UpdateRequests::~UpdateRequests()
{
    cancelAll();
}

bool UpdateRequests::start (Request request)
{
    setUpNetworkLibraryOnce();

    const std::lock_guard<std::mutex> lock (shared->queueLock);
    if (shared->outcome.canceller.isCancelled())
        return false;

    shared->queue.push_back (std::move (request));
    if (shared->draining)
        return true;

    // Owned by the queue it drains, and never joined: it ends once the queue is empty.
    ++threadsRunning;
    auto thread = requestThreads.start ([owned = shared]() mutable
    {
        drain (owned);
        // Counted out only after its last use of the shared state (a stream may go with it).
        owned.reset();
        --threadsRunning;
    });
    if (! thread.joinable())
    {
        --threadsRunning;
        shared->queue.clear();
        return false;
    }
    thread.detach();

    shared->draining = true;
    return true;
}

void UpdateRequests::drain (const std::shared_ptr<Shared>& shared)
{
    juce::Thread::setCurrentThreadName ("Tessary update");

    for (;;)
    {
        Request next;
        {
            const std::lock_guard<std::mutex> lock (shared->queueLock);
            if (shared->queue.empty())
            {
                shared->draining = false;
                return;
            }
            next = std::move (shared->queue.front());
            shared->queue.pop_front();
        }

        // A cancelled request returns at once.
        next (shared->outcome);
    }
}

void UpdateRequests::cancelAll()
{
    // The flag on this thread, which may be the host's: nothing here may wait on the network.
    shared->outcome.canceller.markCancelled();
    if (shared->abortStarted.exchange (true))
        return;

    {
        // No request runs, and none can start after the flag: nothing to abort.
        const std::lock_guard<std::mutex> lock (shared->queueLock);
        if (! shared->draining)
            return;
    }

    // Owned by the shared state it aborts (it keeps the canceller and each stream it cancels alive),
    // and never joined: it ends once every abort has returned. Refused, the flag alone stays.
    ++threadsRunning;
    auto thread = abortThreads.start ([owned = shared]() mutable
    {
        abortStreams (owned);
        owned.reset();
        --threadsRunning;
    });
    if (thread.joinable())
        thread.detach();
    else
        --threadsRunning;
}

void UpdateRequests::abortStreams (const std::shared_ptr<Shared>& shared)
{
    juce::Thread::setCurrentThreadName ("Tessary abort");
    shared->outcome.canceller.cancelStreams();
}

int UpdateRequests::numThreadsRunning() noexcept
{
    return threadsRunning.load();
}

bool UpdateRequests::isIdle() const
{
    const std::lock_guard<std::mutex> lock (shared->queueLock);
    return ! shared->draining;
}
