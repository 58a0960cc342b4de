#pragma once

#include <functional>
#include <memory>
#include <mutex>

template <typename Signature>
class LinkCallback;

// A callback slot that its owner may replace while another thread runs it: a call works on its own
// reference to the function object, so a replacement never destroys a function that is running.
// An empty slot is skipped. Not for the audio thread (it takes a short lock).
template <typename... Args>
class LinkCallback<void (Args...)>
{
public:
    using Function = std::function<void (Args...)>;

    LinkCallback() = default;
    LinkCallback (const LinkCallback&) = delete;
    LinkCallback& operator= (const LinkCallback&) = delete;

    LinkCallback& operator= (Function function)
    {
        auto replacement = function ? std::make_shared<const Function> (std::move (function)) : nullptr;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            current.swap (replacement);
        }
        return *this; // the old function goes here, or with the last call still running it
    }

    LinkCallback& operator= (std::nullptr_t) { return *this = Function(); }

    explicit operator bool() const { return get() != nullptr; }

    Function copy() const
    {
        const auto function = get();
        return function != nullptr ? *function : Function();
    }

    void operator() (Args... args) const
    {
        if (const auto function = get())
            (*function) (std::forward<Args> (args)...);
    }

private:
    std::shared_ptr<const Function> get() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return current;
    }

    mutable std::mutex mutex;
    std::shared_ptr<const Function> current;
};
