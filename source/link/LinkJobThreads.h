#pragma once

#include <atomic>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// The link's short jobs (the pipe's creation, heartbeats, the listener and its delay, the registry
// timer), each on a thread of its own. A job never waits on the disk, the network or the message
// thread; it waits only on its owner's condition, which a stop wakes. So stopping is a join with no
// time limit: it is short by construction, and nothing is ever killed.
class LinkJobThreads
{
public:
    LinkJobThreads() = default;
    ~LinkJobThreads() { stopAndJoin(); }

    LinkJobThreads (const LinkJobThreads&) = delete;
    LinkJobThreads& operator= (const LinkJobThreads&) = delete;

    // Starts the job unless stopAndJoin has begun (then it is dropped and false returned). Threads
    // of jobs that have ended are joined here, so finished jobs do not pile up.
    bool start (std::function<void()> job);

    // No job starts from now on; waits for every running one. Never from a job's own thread.
    void stopAndJoin();

    int numRunning() const;

private:
    struct Job
    {
        std::thread thread;
        std::atomic<bool> finished { false };
    };

    void joinFinished (std::list<std::unique_ptr<Job>>& finishedJobs);

    mutable std::mutex lock;
    std::list<std::unique_ptr<Job>> jobs;
    bool stopped = false;
};
