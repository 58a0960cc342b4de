#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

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

    // Runs request on a thread of its own, with a canceller of its own, and waits for its result
    // until this canceller is cancelled; then it returns fallback at once. The framework's web
    // stream notices a cancel only between waits of up to a second, so a request still under way is
    // cancelled and left to end by itself: it owns everything it uses (its captures, its canceller).
    template <typename Result>
    Result runUntilCancelled (std::function<Result (WebRequestCanceller*)> request, Result fallback)
    {
        struct Detached
        {
            WebRequestCanceller canceller;
            std::promise<Result> result;
        };

        if (isCancelled())
            return fallback;

        auto detached = std::make_shared<Detached>();
        auto result = detached->result.get_future();
        std::thread ([detached, work = std::move (request)] { detached->result.set_value (work (&detached->canceller)); }).detach();

        while (result.wait_for (std::chrono::milliseconds (20)) != std::future_status::ready)
        {
            if (isCancelled())
            {
                detached->canceller.cancelAll();
                return fallback;
            }
        }
        return result.get();
    }

private:
    std::mutex lock;
    juce::Array<juce::WebInputStream*> streams;
    std::atomic<bool> cancelled { false };
};
