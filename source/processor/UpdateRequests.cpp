#include "UpdateRequests.h"

#include <system_error>
#include <thread>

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
    try
    {
        std::thread ([owned = shared] { drain (owned); }).detach();
    }
    catch (const std::system_error&)
    {
        shared->queue.clear();
        return false;
    }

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
    shared->outcome.canceller.cancelAll();
}

bool UpdateRequests::isIdle() const
{
    const std::lock_guard<std::mutex> lock (shared->queueLock);
    return ! shared->draining;
}
