#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Runs the link's file rewrites (registry and lock file) in order, on a thread of its own that
// nobody waits for: a slow disk can hold a write for long, and a host closing the plug-in, or the
// pipe's reading thread, must not wait for that. Each task owns everything it uses (copies and
// shared state) and reaches nothing of the link or the processor, so it may finish after both are
// gone. The thread ends by itself as soon as the queue is empty; each task is bounded, so that is
// soon after the last instance has closed.
class LinkFileWriter
{
public:
    using Task = std::function<void()>;

    LinkFileWriter();

    // Queues the task; starts the thread when none runs. Never waits for a task.
    void post (Task task);

    // Writer threads of this process still running (for tests).
    static int numThreadsRunning() noexcept;

private:
    struct Queue
    {
        std::mutex lock;
        std::deque<Task> tasks;
        bool threadRunning = false;
    };

    static void run (std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> queue;
};
