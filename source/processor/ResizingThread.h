#pragma once

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Allocates loop buffers off the audio thread, one job at a time, and hands each to the job's callback.
// Its work is short and cannot block (an allocation, then clearing in stretches that each look at a
// stop request; no disk, no network), so its owner stops it and joins it, with no time limit.
class ResizingThread
{
public:
    // Receives the new buffer and takes it over; it never allocates when it is made, so the audio
    // thread can ask too.
    using Callback = juce::dsp::FixedSizeFunction<48, void (std::unique_ptr<juce::AudioBuffer<float>>&)>;

    // housekeeping runs on this thread every time it wakes, job or not.
    explicit ResizingThread (std::function<void()> housekeeping = {});
    // Stops and joins the thread.
    ~ResizingThread();

    // Starts the thread unless it runs.
    void startThread();
    // Any thread, without waiting.
    bool isThreadRunning() const noexcept { return running.load (std::memory_order_acquire); }

    // Accepts the job unless one is pending; any thread, without waiting or allocating.
    // Returns whether it was accepted.
    bool startWork (int numChannels, int numSamples, Callback callback);

    bool isJobPending() const noexcept { return jobState.load (std::memory_order_acquire) != idle; }

    // Asks the thread to stop and joins it; a job under way ends at its next stretch without delivering.
    void stop();

    // Test seam: runs on the thread once a job's buffer is made, before it is delivered, so that a
    // test can hold a job past a stop request. Set before the thread starts.
    std::function<void()> beforeDelivery;

private:
    void run();
    bool threadShouldExit() const noexcept { return exitRequested.load (std::memory_order_acquire); }

    enum : int { idle = 0, claimed = 1, pending = 2 };

    // Claimed with one compare-and-exchange before the fields are written, published as pending after.
    std::atomic<int> jobState { idle };
    int jobChannels = 0;
    int jobSamples = 0;
    Callback jobCallback;
    std::function<void()> housekeeping;

    std::atomic<bool> exitRequested { false };
    std::atomic<bool> running { false };
    std::mutex lifecycleLock; // around starting and joining
    std::mutex wakeLock;
    std::condition_variable wake;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizingThread)
};
