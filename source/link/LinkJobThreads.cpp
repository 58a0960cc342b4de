#include "LinkJobThreads.h"

bool LinkJobThreads::start (std::function<void()> job)
{
    std::list<std::unique_ptr<Job>> finishedJobs;
    {
        const std::lock_guard<std::mutex> l (lock);
        if (stopped)
            return false;

        for (auto it = jobs.begin(); it != jobs.end();)
        {
            const auto next = std::next (it);
            if ((*it)->finished.load (std::memory_order_acquire))
                finishedJobs.splice (finishedJobs.end(), jobs, it);
            it = next;
        }

        auto entry = std::make_unique<Job>();
        auto* raw = entry.get();
        // Owner: this object; stopAndJoin (the link's shutdown) joins it.
        raw->thread = std::thread ([raw, work = std::move (job)]
        {
            work();
            raw->finished.store (true, std::memory_order_release);
        });
        jobs.push_back (std::move (entry));
    }

    // Their threads have returned from their work, so these joins do not wait.
    joinFinished (finishedJobs);
    return true;
}

void LinkJobThreads::stopAndJoin()
{
    std::list<std::unique_ptr<Job>> running;
    {
        const std::lock_guard<std::mutex> l (lock);
        stopped = true;
        running.swap (jobs);
    }
    joinFinished (running);
}

void LinkJobThreads::joinFinished (std::list<std::unique_ptr<Job>>& finishedJobs)
{
    for (auto& job : finishedJobs)
        if (job->thread.joinable())
            job->thread.join();
    finishedJobs.clear();
}

int LinkJobThreads::numRunning() const
{
    const std::lock_guard<std::mutex> l (lock);
    int n = 0;
    for (const auto& job : jobs)
        n += job->finished.load (std::memory_order_acquire) ? 0 : 1;
    return n;
}
