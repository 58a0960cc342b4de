#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <mutex>

// Lets the owner of background web requests stop them: a request registers its stream while it
// runs; markCancelled() refuses new ones and tells the running ones to stop at their next look,
// and cancelStreams() aborts every registered stream.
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

    // Takes no lock and waits for nothing: safe on any thread.
    void markCancelled() noexcept { cancelled = true; }

    // Marks, then aborts every registered stream. May block for as long as a stream's name lookup
    // still runs (the framework's cancel waits for it while holding its own process-wide lock, and
    // this holds the lock below meanwhile): never on a host's thread.
    void cancelStreams();

    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    std::mutex lock;
    juce::Array<juce::WebInputStream*> streams;
    std::atomic<bool> cancelled { false };
};
