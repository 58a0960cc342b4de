#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace LinkLogTest
{
// Takes the place of the process's logger while it lives and keeps every line written.
class LogCapture : public juce::Logger
{
public:
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    // How many lines written so far contain all of the given texts.
    int count (std::initializer_list<juce::String> texts) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (const auto& line : lines)
        {
            bool all = true;
            for (const auto& text : texts)
                all = all && line.contains (text);
            n += all ? 1 : 0;
        }
        return n;
    }

    juce::String all() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lines.joinIntoString ("\n");
    }

protected:
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (message);
    }

private:
    juce::Logger* previous;
    mutable std::mutex mutex;
    juce::StringArray lines;
};

// Runs fn on a thread of its own and tells whether it returned within timeoutMs. A call that hangs
// fails the test instead of the whole run: its thread is left behind.
inline bool returnsWithin (std::function<void()> fn, int timeoutMs)
{
    std::packaged_task<void()> task (std::move (fn));
    auto done = task.get_future();
    std::thread (std::move (task)).detach();

    // A processor destroyed on another thread holds the message thread at its end, as a host's
    // message thread keeps handling messages meanwhile, so does this wait when it runs there.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || ! messages->isThisTheMessageThread())
        return done.wait_for (std::chrono::milliseconds (timeoutMs)) == std::future_status::ready;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (done.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        messages->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace LinkLogTest
