#pragma once

#include <juce_core/juce_core.h>
#include "support/MessageThreadWait.h"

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
    return waitHandlingMessages ([&done] { return done.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; },
                                 timeoutMs);
}
} // namespace LinkLogTest
