#pragma once

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Allocates loop buffers off the audio thread, one job at a time, and hands each to the job's callback.
class ResizingThread : public juce::Thread
{
public:
    // Receives the new buffer and takes it over; it never allocates when it is made, so the audio
    // thread can ask too.
    using Callback = juce::dsp::FixedSizeFunction<48, void (std::unique_ptr<juce::AudioBuffer<float>>&)>;

    // housekeeping runs on this thread every time it wakes, job or not.
    explicit ResizingThread (std::function<void()> housekeeping = {});
    ~ResizingThread() override;

    // Accepts the job unless one is pending; any thread, without waiting or allocating.
    // Returns whether it was accepted.
    bool startWork (int numChannels, int numSamples, Callback callback);

    bool isJobPending() const noexcept { return jobState.load (std::memory_order_acquire) != idle; }

    // Asks the thread to stop and waits at most timeoutMs, never killing it. True once it has ended.
    // False when it still runs: it then calls neither the housekeeping nor a job's callback any more,
    // so their owner may go, but the object must outlive the thread (see stopOrLeave).
    bool stopWithin (int timeoutMs);

    // Stops the thread within timeoutMs and deletes it; one still running is kept (never deleted)
    // and ends by itself, touching only itself.
    static void stopOrLeave (std::unique_ptr<ResizingThread>& thread, int timeoutMs);

    void run() override;

private:
    // Runs fn unless the owner has gone; the owner's going waits for a call in progress.
    template <typename Fn>
    void callOwner (Fn&& fn)
    {
        const std::lock_guard<std::mutex> lock (ownerLock);
        if (! ownerGone)
            fn();
    }

    enum : int { idle = 0, claimed = 1, pending = 2 };

    // Claimed with one compare-and-exchange before the fields are written, published as pending after.
    std::atomic<int> jobState { idle };
    int jobChannels = 0;
    int jobSamples = 0;
    Callback jobCallback;
    std::function<void()> housekeeping;
    std::mutex ownerLock;
    bool ownerGone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizingThread)
};
