#include "UpdateRequests.h"

#include "common/ThreadStart.h"

namespace
{
ThreadStart requestThreads { "Tessary: ", "the web requests" };
ThreadStart abortThreads { "Tessary: ", "aborting web requests" };
} // namespace

UpdateRequests::~UpdateRequests()
{
    cancelAll();
}

bool UpdateRequests::start (Request request)
{
    const std::lock_guard<std::mutex> lock (shared->queueLock);
    if (shared->outcome.canceller.isCancelled())
        return false;

    shared->queue.push_back (std::move (request));
    if (shared->draining)
        return true;

    // Owned by the queue it drains, and never joined: it ends once the queue is empty.
    auto thread = requestThreads.start ([owned = shared] { drain (owned); });
    if (! thread.joinable())
    {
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
    auto thread = abortThreads.start ([owned = shared] { abortStreams (owned); });
    if (thread.joinable())
        thread.detach();
}

void UpdateRequests::abortStreams (const std::shared_ptr<Shared>& shared)
{
    juce::Thread::setCurrentThreadName ("Tessary abort");
    shared->outcome.canceller.cancelStreams();
}

bool UpdateRequests::isIdle() const
{
    const std::lock_guard<std::mutex> lock (shared->queueLock);
    return ! shared->draining;
}
