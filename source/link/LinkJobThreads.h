#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The link's short jobs (the pipe's creation, heartbeats, the listener and its delay, the registry
// timer) on a few threads of its own, in the order they were queued. A job never waits on the
// disk, the network or the message thread; it waits only on its owner's condition, which a stop
// wakes. So stopping is a join with no time limit: it is short by construction, and nothing is
// ever killed (the framework's pool kills a thread that is late, which aborts the process).
class LinkJobThreads
{
public:
    explicit LinkJobThreads (int numThreads) : size (numThreads) {}
    ~LinkJobThreads() { stopAndJoin(); }

    LinkJobThreads (const LinkJobThreads&) = delete;
    LinkJobThreads& operator= (const LinkJobThreads&) = delete;

    // Queues the job; it runs once a thread is free. Dropped (false) once stopAndJoin has begun,
    // and when no thread runs and none could be started.
    bool start (std::function<void()> job);

    // Drops the jobs not yet started and joins the threads once their running jobs have ended.
    // Never from a job.
    void stopAndJoin();

private:
    void run();

    const int size;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    bool stopped = false;
};
