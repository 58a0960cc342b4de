#include "ResizingThread.h"

#include "common/ThreadStart.h"

#include <chrono>
#include <new>

namespace
{
ThreadStart resizingStarts { "Tessary: ", "the buffer resizing" };
} // namespace

ResizingThread::ResizingThread (std::function<void()> work)
    : housekeeping (std::move (work))
{
}

ResizingThread::~ResizingThread()
{
    stop();
}

void ResizingThread::startThread()
{
    const std::lock_guard<std::mutex> lifecycle (lifecycleLock);
    if (thread.joinable())
        return;

    exitRequested.store (false, std::memory_order_release);

    // Refused, no job is accepted (the callers look at isThreadRunning()).
    thread = resizingStarts.start ([this] { run(); });
    running.store (thread.joinable(), std::memory_order_release);
}

void ResizingThread::stop()
{
    const std::lock_guard<std::mutex> lifecycle (lifecycleLock);
    {
        const std::lock_guard<std::mutex> lock (wakeLock);
        exitRequested.store (true, std::memory_order_release);
    }
    wake.notify_all();

    if (thread.joinable())
        thread.join();
    running.store (false, std::memory_order_release);
}

bool ResizingThread::startWork (int numChannels, int numSamples, Callback callback)
{
    if (numChannels < 0 || numSamples < 0)
        return false;

    auto expected = (int) idle;
    if (! jobState.compare_exchange_strong (expected, claimed, std::memory_order_acquire))
        return false;

    jobChannels = numChannels;
    jobSamples = numSamples;
    jobCallback = std::move (callback);
    jobState.store (pending, std::memory_order_release);
    return true;
}

void ResizingThread::run()
{
    juce::Thread::setCurrentThreadName ("Buffer resizing");

    while (! threadShouldExit())
    {
        if (housekeeping)
            housekeeping();

        if (jobState.load (std::memory_order_acquire) == pending)
        {
            // A buffer that cannot be had drops the job; the next request asks again.
            try
            {
                auto buffer = std::make_unique<juce::AudioBuffer<float>> (jobChannels, jobSamples);

                // Every page written here, so the audio thread's first write takes no page fault; in
                // stretches, so that a stop request does not wait for a large buffer.
                constexpr int stretch = 1 << 18;
                for (int channel = 0; channel < buffer->getNumChannels() && ! threadShouldExit(); ++channel)
                    for (int start = 0; start < buffer->getNumSamples() && ! threadShouldExit(); start += stretch)
                        juce::FloatVectorOperations::clear (buffer->getWritePointer (channel, start),
                                                            juce::jmin (stretch, buffer->getNumSamples() - start));

                if (beforeDelivery)
                    beforeDelivery();

                if (jobCallback && ! threadShouldExit())
                    jobCallback (buffer);
            }
            catch (const std::bad_alloc&)
            {
            }

            jobCallback = nullptr;
            jobState.store (idle, std::memory_order_release);
        }

        // The audio thread cannot wake it without waiting on a lock, so it looks for a job every 10 ms.
        std::unique_lock<std::mutex> lock (wakeLock);
        wake.wait_for (lock, std::chrono::milliseconds (10), [this] { return threadShouldExit(); });
    }

    if (housekeeping)
        housekeeping();
}
