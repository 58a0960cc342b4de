#include "ResizingThread.h"

#include <new>
#include <vector>

ResizingThread::ResizingThread (std::function<void()> work)
    : juce::Thread ("Buffer resizing thread"), housekeeping (std::move (work))
{
}

ResizingThread::~ResizingThread()
{
    // Deleted only once it has ended (stopOrLeave); ends here otherwise.
    stopWithin (1000);
}

bool ResizingThread::stopWithin (int timeoutMs)
{
    signalThreadShouldExit();
    notify();
    if (waitForThreadToExit (timeoutMs))
        return true;

    const std::lock_guard<std::mutex> lock (ownerLock);
    ownerGone = true;
    return false;
}

void ResizingThread::stopOrLeave (std::unique_ptr<ResizingThread>& thread, int timeoutMs)
{
    if (thread == nullptr)
        return;

    if (thread->stopWithin (timeoutMs))
    {
        thread.reset();
        return;
    }

    // Kept where it stays reachable, so that nothing reports it as lost.
    static std::mutex keptLock;
    static auto* kept = new std::vector<std::unique_ptr<ResizingThread>>();
    const std::lock_guard<std::mutex> lock (keptLock);
    kept->push_back (std::move (thread));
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
    while (! threadShouldExit())
    {
        if (housekeeping)
            callOwner (housekeeping);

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

                if (jobCallback && ! threadShouldExit())
                    callOwner ([&] { jobCallback (buffer); });
            }
            catch (const std::bad_alloc&)
            {
            }

            jobCallback = nullptr;
            jobState.store (idle, std::memory_order_release);
        }

        wait (10);
    }

    if (housekeeping)
        callOwner (housekeeping);
}
