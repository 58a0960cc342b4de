/*
 * Holds an exclusive flock on the folder by keeping a descriptor of it open. The constructor polls
 * without blocking until it gets the lock, fails or runs out of time. It leaves either a
 * descriptor or a reason in failure, so the caller asks isHeld afterwards.
 */
#include "LinkFolderLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

LinkFolderLock::LinkFolderLock (const juce::File& folder)
{
    // O_DIRECTORY refuses anything else before it is opened.
    const auto opened = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
    {
        failure = "the folder cannot be opened (" + juce::String (std::strerror (errno)) + ")";
        return;
    }

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitBoundMs);
    auto pause = std::chrono::milliseconds (1);
    for (;;)
    {
        if (::flock (opened, LOCK_EX | LOCK_NB) == 0)
        {
            descriptor = opened;
            return;
        }

        // Saved at once, since later calls may overwrite errno.
        const auto error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK)
        {
            failure = "the folder cannot be locked (" + juce::String (std::strerror (error)) + ")";
            break;
        }
        if (std::chrono::steady_clock::now() >= giveUp)
        {
            failure = "another process held the folder's lock for " + juce::String (waitBoundMs) + " ms";
            break;
        }
        std::this_thread::sleep_for (pause);
        // Pauses run 1, 2, 4, 8, then 16 ms, so a short hold is noticed quickly and a long one
        // costs few wake-ups.
        pause = std::min (pause * 2, std::chrono::milliseconds (16));
    }
    ::close (opened);
}

LinkFolderLock::~LinkFolderLock()
{
    // Closing the only descriptor of this open releases the lock.
    if (descriptor >= 0)
        ::close (descriptor);
}
