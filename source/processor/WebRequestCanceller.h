#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <mutex>

// Lets the owner of background web requests stop them promptly: a request registers its stream
// while it runs, and cancelAll() aborts every registered stream (a blocking connect or read then
// returns at once) and refuses new ones.
class WebRequestCanceller
{
public:
    // Keeps a stream registered for its own lifetime; check isActive() before connecting.
    class Registration
    {
    public:
        Registration (WebRequestCanceller* owner, juce::WebInputStream& stream);
        ~Registration();

        // False once the owner was cancelled: the stream must not be used.
        bool isActive() const noexcept { return active; }

    private:
        WebRequestCanceller* owner;
        juce::WebInputStream& stream;
        bool active = false;

        JUCE_DECLARE_NON_COPYABLE (Registration)
    };

    void cancelAll();
    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    std::mutex lock;
    juce::Array<juce::WebInputStream*> streams;
    std::atomic<bool> cancelled { false };
};
