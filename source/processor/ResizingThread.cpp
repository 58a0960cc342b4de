#include "ResizingThread.h"

#include <new>

ResizingThread::ResizingThread (std::function<void()> work)
    : juce::Thread ("Buffer resizing thread"), housekeeping (std::move (work))
{
}

ResizingThread::~ResizingThread()
{
    stopThread (-1);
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
            housekeeping();

        if (jobState.load (std::memory_order_acquire) == pending)
        {
            // A buffer that cannot be had drops the job; the next request asks again.
            try
            {
                auto buffer = std::make_unique<juce::AudioBuffer<float>> (jobChannels, jobSamples);

                // Every page written here, so the audio thread's first write takes no page fault.
                for (int channel = 0; channel < buffer->getNumChannels(); ++channel)
                    juce::FloatVectorOperations::clear (buffer->getWritePointer (channel), buffer->getNumSamples());
                if (jobCallback)
                    jobCallback (buffer);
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
        housekeeping();
}
