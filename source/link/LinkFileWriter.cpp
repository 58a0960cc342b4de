#include "LinkFileWriter.h"

#include "common/ThreadStart.h"

namespace
{
std::atomic<int> threadsRunning { 0 };
ThreadStart writerStarts { "Tessary link: ", "the link's file rewrites" };
} // namespace

LinkFileWriter::LinkFileWriter() : queue (std::make_shared<Queue>())
{
}

void LinkFileWriter::post (Task task)
{
    {
        const std::lock_guard<std::mutex> l (queue->lock);
        queue->tasks.push_back (std::move (task));
        if (queue->threadRunning)
            return;
        queue->threadRunning = true;
    }

    ++threadsRunning;

    // Owner: the queue it shares. Never joined: it ends once the queue is empty, whoever has gone.
    auto thread = writerStarts.start ([owned = queue] { run (owned); });
    if (thread.joinable())
    {
        thread.detach();
        return;
    }

    // No thread to be had: the rewrite is dropped (the next refresh writes again), and a later
    // post tries to start a thread anew rather than waiting for one that never came.
    {
        const std::lock_guard<std::mutex> l (queue->lock);
        queue->tasks.clear();
        queue->threadRunning = false;
    }
    --threadsRunning;
}

void LinkFileWriter::run (std::shared_ptr<Queue> queue)
{
    for (;;)
    {
        Task task;
        {
            const std::lock_guard<std::mutex> l (queue->lock);
            if (queue->tasks.empty())
            {
                queue->threadRunning = false;
                break;
            }
            task = std::move (queue->tasks.front());
            queue->tasks.pop_front();
        }
        task();
    }

    queue.reset();
    --threadsRunning;
}

int LinkFileWriter::numThreadsRunning() noexcept
{
    return threadsRunning.load();
}
