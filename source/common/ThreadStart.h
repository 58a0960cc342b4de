#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

// Every thread of ours starts here. The system may refuse a thread (a thread or process limit, no
// memory): the caller then gets a thread that is not joinable and handles that where it started
// it; nothing retries. The first refusal at each place is logged.
class ThreadStart
{
public:
    // One place that starts threads. logPrefix ("Tessary link: ") and what ("the pipe's reading")
    // make its log line; both must outlive the process's threads (string literals).
    constexpr ThreadStart (const char* logPrefixToUse, const char* whatItRuns) noexcept
        : logPrefix (logPrefixToUse), what (whatItRuns)
    {
    }

    template <typename Function>
    std::thread start (Function&& function)
    {
        try
        {
            // A test's refusal is thrown as the system's is, so that it goes through the same catch.
            if (refusedForTests())
                throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again),
                                         "refused for a test");

            return std::thread (std::forward<Function> (function));
        }
        catch (const std::system_error& error)
        {
            noteRefusal (error.what());
            return {};
        }
    }

    const char* getWhat() const noexcept { return what; }

    // Test seam: from now on the places whose `what` contains whatPart (every place when empty)
    // refuse every start after the next startsAllowedFirst; each logs its next refusal again.
    static void refuseForTests (const char* whatPart, int startsAllowedFirst = 0);
    static void stopRefusingForTests();

private:
    bool refusedForTests();
    void noteRefusal (const char* reason);

    const char* logPrefix;
    const char* what;
    std::atomic<bool> refusalLogged { false };
    std::atomic<int> seenRefusalRound { 0 };
};
