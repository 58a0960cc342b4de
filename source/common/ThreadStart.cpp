#include "ThreadStart.h"

#include <cstring>
#include <mutex>
#include <string>

namespace
{
// The test seam's state; only looked at while a test has switched it on.
struct TestRefusal
{
    std::atomic<bool> on { false };
    std::atomic<int> round { 0 };
    std::mutex lock;
    std::string whatPart;
    int startsAllowed = 0;
};

TestRefusal& testRefusal()
{
    // Never destroyed: a detached thread of ours may start another while the process exits.
    static auto* refusal = new TestRefusal();
    return *refusal;
}
} // namespace

void ThreadStart::refuseForTests (const char* whatPart, int startsAllowedFirst)
{
    auto& refusal = testRefusal();
    const std::lock_guard<std::mutex> l (refusal.lock);
    refusal.whatPart = whatPart != nullptr ? whatPart : "";
    refusal.startsAllowed = startsAllowedFirst;
    ++refusal.round;
    refusal.on = true;
}

void ThreadStart::stopRefusingForTests()
{
    auto& refusal = testRefusal();
    const std::lock_guard<std::mutex> l (refusal.lock);
    refusal.on = false;
}

bool ThreadStart::refusedForTests()
{
    auto& refusal = testRefusal();
    if (! refusal.on.load())
        return false;

    const std::lock_guard<std::mutex> l (refusal.lock);
    if (! refusal.on || std::strstr (what, refusal.whatPart.c_str()) == nullptr)
        return false;

    // A new round of refusals is logged again, so that each test sees its own line.
    if (seenRefusalRound.exchange (refusal.round) != refusal.round)
        refusalLogged = false;

    if (refusal.startsAllowed > 0)
    {
        --refusal.startsAllowed;
        return false;
    }
    return true;
}

void ThreadStart::noteRefusal (const char* reason)
{
    if (refusalLogged.exchange (true))
        return;

    juce::Logger::writeToLog (juce::String (logPrefix) + "no thread could be started for " + what + " (" + reason
                              + "); further refusals here are not logged");
}
