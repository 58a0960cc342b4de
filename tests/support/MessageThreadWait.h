#pragma once

#include <juce_events/juce_events.h>

#include <chrono>

// A processor destroyed off the message thread holds the message thread at the end of its
// destruction, as the framework's own clients do; a host's message thread keeps handling messages
// meanwhile. A test that waits on the message thread for such a destruction does the same, or the
// two wait for each other. Off the message thread this is a plain polling wait.
template <typename Predicate>
bool waitHandlingMessages (Predicate&& done, int timeoutMs)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = messages != nullptr && messages->isThisTheMessageThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (onMessageThread)
            messages->runDispatchLoopUntil (5);
        else
            juce::Thread::sleep (2);
    }
    return true;
}
