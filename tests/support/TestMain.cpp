#include "link/LinkFileWriter.h"
#include "link/LinkFilesChild.h"
#include "processor/UpdateRequests.h"
#include "support/IsolatedTestMain.h"

#include <cstdio>

namespace
{
// Our threads that nobody joins (update requests and their aborts, link file rewrites) may outlive
// the test that started them; they end by themselves. The program waits for them, so that none
// still releases a lock of the framework (its web lock) while the exiting process destroys it. The
// bound only ends a program whose thread never ends.
bool detachedThreadsEnded()
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000u;
    while (UpdateRequests::numThreadsRunning() > 0 || LinkFileWriter::numThreadsRunning() > 0)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            std::fprintf (stderr, "A web request or link file thread was still running a minute after the tests.\n");
            return false;
        }
        juce::Thread::sleep (10);
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (const auto childResult = runLinkFilesChildIfAsked (argc, argv); childResult >= 0)
        return childResult;

    return runIsolatedTests (argc, argv, detachedThreadsEnded);
}
