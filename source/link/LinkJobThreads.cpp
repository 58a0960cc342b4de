#include "LinkJobThreads.h"

#include "common/ThreadStart.h"

namespace
{
ThreadStart jobThreadStarts { "Tessary link: ", "the link's jobs" };
} // namespace

bool LinkJobThreads::start (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        if (stopped)
            return false;

        queue.push_back (std::move (job));

        // Owner: this object; stopAndJoin (the link's shutdown) joins them.
        while ((int) threads.size() < size)
        {
            auto thread = jobThreadStarts.start ([this] { run(); });
            if (! thread.joinable())
                break;
            threads.push_back (std::move (thread));
        }

        // Refused with no thread running, the job would never run: it is dropped. A thread that
        // runs takes it, and the pool fills up at a later start.
        if (threads.empty())
        {
            queue.pop_back();
            return false;
        }
    }
    changed.notify_one();
    return true;
}

void LinkJobThreads::run()
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> l (lock);
            changed.wait (l, [this] { return stopped || ! queue.empty(); });
            if (stopped)
                return;
            job = std::move (queue.front());
            queue.pop_front();
        }
        job();
    }
}

void LinkJobThreads::stopAndJoin()
{
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> running;
    {
        const std::lock_guard<std::mutex> l (lock);
        stopped = true;
        dropped.swap (queue);
        running.swap (threads);
    }
    changed.notify_all();

    for (auto& thread : running)
        thread.join();
}
