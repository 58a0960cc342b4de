#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "EngineTestHost.h"

namespace
{
using Layout = EngineTestHost::Layout;

float loud (juce::int64 t, int) { return 0.5f * (float) std::sin (6.283185307179586 * 220.0 * (double) t / 48000.0); }

// Runs blocks until the condition holds, giving the resizing thread time between them.
bool runUntil (EngineTestHost& host, const EngineTestHost::Signal& signal, const std::function<bool()>& condition,
               int maxBlocks = 2000)
{
    for (int i = 0; i < maxBlocks; ++i)
    {
        if (condition())
            return true;
        host.run (512, signal, 512);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return condition();
}

std::unique_ptr<BufferHandOver::Delivery> makeDelivery (int channels, int samples, int generation, int target)
{
    auto delivery = std::make_unique<BufferHandOver::Delivery>();
    delivery->buffer = std::make_unique<juce::AudioBuffer<float>> (channels, samples);
    delivery->buffer->clear();
    delivery->generation = generation;
    delivery->targetRecord = target;
    return delivery;
}
} // namespace

TEST (EngineResize, MacroPhraseThatDoesNotFitIsDroppedOnceAndRecordedAfterTheBufferGrows)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    host.set (ParameterIds::macroMode, 1.0f);
    host.set (ParameterIds::macroLooperBufferLengthSeconds, 10.0f);
    host.run (2 * 512, EngineTestHost::silence, 512);
    ASSERT_TRUE (p.cachedMacroMode.load());

    const auto capacityBefore = p.recordingBuffer->capacity();
    ASSERT_EQ (capacityBefore, p.normalCapacity.load());

    // The first loud block triggers; 10 s plus the tail does not fit, so the phrase is dropped.
    host.run (512, loud, 512);
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_EQ (p.recordingBuffer->capacity(), capacityBefore);

    // With the input still loud, the next phrase starts once the larger buffer is in place.
    auto recordedWithSmallBuffer = false;
    ASSERT_TRUE (runUntil (host, loud, [&]
    {
        if (p.isRecording.load() && p.recordingBuffer->capacity() == capacityBefore)
            recordedWithSmallBuffer = true;
        return p.isRecording.load();
    }));
    EXPECT_FALSE (recordedWithSmallBuffer);
    EXPECT_GE (p.recordingBuffer->capacity(), 480000 + 480 + 10);
    EXPECT_EQ (p.recordingBuffer->length, 480480);
}

TEST (EngineResize, ABufferAskedForBeforeANewFullPreparationIsNeverInstalled)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    host.run (512, EngineTestHost::silence, 512);

    // A mono buffer delivered after the processor was prepared again for stereo.
    const auto staleGeneration = p.preparationGeneration.load();
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::stereoToStereo));
    ASSERT_TRUE (p.bufferHandOver.offer (makeDelivery (1, 500000, staleGeneration, BufferHandOver::recordingRecord)));

    host.run (512, EngineTestHost::silence, 512);
    EXPECT_FALSE (p.bufferHandOver.hasWaiting());
    EXPECT_EQ (p.recordingBuffer->numChannels(), 2);
    EXPECT_EQ (p.recordingBuffer->capacity(), p.normalCapacity.load());

    // A delivery of the right shape and generation is installed.
    ASSERT_TRUE (runUntil (host, EngineTestHost::silence, [&] { return p.bufferHandOver.canGiveBack(); }));
    ASSERT_TRUE (p.bufferHandOver.offer (makeDelivery (2, 300000, p.preparationGeneration.load(), BufferHandOver::recordingRecord)));
    host.run (512, EngineTestHost::silence, 512);
    EXPECT_EQ (p.recordingBuffer->capacity(), 300000);
}

TEST (EngineResize, ANewRecordingBufferWaitsUntilTheRecordIsEmptyAndNotRecording)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    host.set (ParameterIds::looperBufferLengthSeconds, 0.5f);
    host.set (ParameterIds::fadeTimePercentage, 10.0f);
    host.run (512, EngineTestHost::silence, 512);

    host.run (2 * 512, loud, 512);
    ASSERT_TRUE (p.isRecording.load());
    auto* const recordingRecord = p.recordingBuffer;
    const auto* const bufferInUse = recordingRecord->audio.get();

    ASSERT_TRUE (p.bufferHandOver.offer (makeDelivery (1, 250000, p.preparationGeneration.load(), BufferHandOver::recordingRecord)));

    // Through the rest of the recording and the fade-in, the record keeps the buffer it records into.
    for (int i = 0; i < 1000 && p.recordingBuffer == recordingRecord; ++i)
    {
        ASSERT_EQ (recordingRecord->audio.get(), bufferInUse);
        host.run (512, EngineTestHost::silence, 512);
    }
    ASSERT_NE (p.recordingBuffer, recordingRecord) << "the phrase became a looper";

    // Installed into the record that records next, once it is empty and idle.
    host.run (512, EngineTestHost::silence, 512);
    EXPECT_EQ (p.recordingBuffer->capacity(), 250000);
    EXPECT_EQ (recordingRecord->audio.get(), bufferInUse) << "the phrase keeps its samples";
}

TEST (EngineResize, ALooperBufferArrivingAfterTheLooperPlaysAgainIsFreed)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    host.run (512, EngineTestHost::silence, 512);

    auto& looper = *p.loopers[2];
    const auto index = (int) (&looper - p.looperRecords.data());
    looper.state = LooperState::playing;
    looper.length = 1000;
    looper.passEnd = looper.previousPassEnd = 1000;
    const auto* const kept = looper.audio.get();

    ASSERT_TRUE (p.bufferHandOver.offer (makeDelivery (1, 5000, p.preparationGeneration.load(), index)));
    host.run (512, EngineTestHost::silence, 512);
    EXPECT_EQ (looper.audio.get(), kept);
    EXPECT_FALSE (p.bufferHandOver.hasWaiting());

    // An empty looper takes its smaller buffer and drops its pending shrink.
    ASSERT_TRUE (runUntil (host, EngineTestHost::silence, [&] { return p.bufferHandOver.canGiveBack(); }));
    looper.state = LooperState::empty;
    looper.shrinkPending = true;
    ASSERT_TRUE (p.bufferHandOver.offer (makeDelivery (1, 5000, p.preparationGeneration.load(), index)));
    host.run (512, EngineTestHost::silence, 512);
    EXPECT_EQ (looper.capacity(), 5000);
    EXPECT_FALSE (looper.shrinkPending);
}

TEST (EngineResize, SwitchingMacroModeOffShrinksTheOversizedBuffersAfterTheirFade)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host.processor;
    host.set (ParameterIds::macroMode, 1.0f);
    host.set (ParameterIds::macroLooperBufferLengthSeconds, 5.0f);
    host.set (ParameterIds::fadeTimeMode, 1.0f);
    host.set (ParameterIds::fadeTimeSeconds, 0.05f);
    host.run (512, EngineTestHost::silence, 512);

    // Record one macro phrase (after the buffer has grown) and let it become a looper.
    ASSERT_TRUE (runUntil (host, loud, [&] { return p.isRecording.load(); }));
    ASSERT_TRUE (runUntil (host, EngineTestHost::silence, [&] { return p.loopers[0]->state == LooperState::playing; }));
    ASSERT_GT (p.loopers[0]->capacity(), p.normalCapacity.load());

    host.set (ParameterIds::macroMode, 0.0f);
    p.requestEmptyLoopersForModeChange();
    host.run (512, EngineTestHost::silence, 512);
    EXPECT_EQ (p.loopers[0]->state, LooperState::fadingOut);
    EXPECT_TRUE (p.loopers[0]->shrinkPending);

    // Both the looper (after its fade) and the recording record come back to the normal size.
    ASSERT_TRUE (runUntil (host, EngineTestHost::silence, [&]
    {
        for (auto& record : p.looperRecords)
            if (record.capacity() != p.normalCapacity.load())
                return false;
        return true;
    }));
    for (auto& record : p.looperRecords)
        EXPECT_FALSE (record.shrinkPending);
}

//==============================================================================
TEST (ResizingThreadJobs, OneJobAtATimeAndAFailedAllocationDropsTheJob)
{
    ResizingThread thread;
    thread.startThread();

    std::atomic<int> delivered { 0 };
    std::atomic<int> channels { 0 }, samples { 0 };
    ASSERT_TRUE (thread.startWork (2, 1000, [&] (std::unique_ptr<juce::AudioBuffer<float>>& buffer)
    {
        channels = buffer->getNumChannels();
        samples = buffer->getNumSamples();
        buffer.reset();
        ++delivered;
    }));
    EXPECT_FALSE (thread.startWork (1, 10, [] (std::unique_ptr<juce::AudioBuffer<float>>&) {})) << "a job is pending";

    for (int i = 0; i < 500 && thread.isJobPending(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    EXPECT_FALSE (thread.isJobPending());
    EXPECT_EQ (delivered.load(), 1);
    EXPECT_EQ (channels.load(), 2);
    EXPECT_EQ (samples.load(), 1000);

   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer allocators abort on impossible sizes instead of failing them";
   #else
    // More memory than the machine has: the job is dropped and the thread carries on.
    ASSERT_TRUE (thread.startWork (1 << 14, 1 << 30, [&] (std::unique_ptr<juce::AudioBuffer<float>>&) { ++delivered; }));
    for (int i = 0; i < 500 && thread.isJobPending(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    EXPECT_FALSE (thread.isJobPending());
    EXPECT_EQ (delivered.load(), 1);
    EXPECT_TRUE (thread.isThreadRunning());
   #endif
}

// A stop asked for while a large buffer is being made ends the job at once: nothing is delivered,
// and the stop returns without waiting for the whole buffer.
TEST (ResizingThreadJobs, AStopDoesNotWaitForALargeBuffer)
{
   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer allocators prepare the whole buffer before the job can look at a stop";
   #endif
    auto thread = std::make_unique<ResizingThread>();
    thread->startThread();

    std::atomic<int> delivered { 0 };
    ASSERT_TRUE (thread->startWork (2, 1 << 27, [&] (std::unique_ptr<juce::AudioBuffer<float>>&) { ++delivered; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    thread->stop();
    EXPECT_FALSE (thread->isThreadRunning());
    EXPECT_EQ (delivered.load(), 0);
}

// A resize job held well past any bounded wait while its processor is destroyed: the destructor
// waits for it and the thread is gone when it returns (a thread left behind could run on after a
// host has released the library), and the held job delivers nothing to the processor that is going.
TEST (ResizingThreadJobs, DestroyingTheProcessorJoinsAJobHeldPastItsStop)
{
    auto host = std::make_unique<EngineTestHost>();
    ASSERT_TRUE (host->prepare (48000.0, 512, Layout::monoToMono));
    auto& p = *host->processor;
    ASSERT_NE (p.resizingThread, nullptr);

    std::atomic<bool> entered { false }, released { false };
    std::atomic<int> threadId { 0 };
    // Set before the job is asked for; the job's hand-over orders it before the thread reads it.
    p.resizingThread->beforeDelivery = [&]
    {
        threadId = (int) ::gettid();
        entered = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (700));
        released = true;
    };

    // A macro phrase longer than the buffer makes the recording record grow.
    host->set (ParameterIds::macroMode, 1.0f);
    host->set (ParameterIds::macroLooperBufferLengthSeconds, 5.0f);
    ASSERT_TRUE (runUntil (*host, loud, [&] { return entered.load(); }));

    host.reset();
    EXPECT_TRUE (released.load()) << "the destructor returned while the job still ran";
    const auto task = juce::File ("/proc/self/task/" + juce::String (threadId.load()));
    EXPECT_FALSE (task.exists()) << "the resizing thread outlived its processor";
}
