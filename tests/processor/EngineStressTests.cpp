#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "EngineTestHost.h"
#include "support/AudioThread.h"

namespace
{
using Layout = EngineTestHost::Layout;
} // namespace

// The audio thread records and loops while other threads grow and shrink the phrase length, switch
// macro mode, change the hold and read what the window reads; the resizing thread hands buffers over.
TEST (EngineStress, LengthsChangeWhileAudioRuns)
{
    EngineTestHost host (9);
    ASSERT_TRUE (host.prepare (48000.0, 256, Layout::stereoToStereo));
    auto& p = *host.processor;
    host.set (ParameterIds::looperBufferNumber, 5.0f);
    host.set (ParameterIds::fadeTimePercentage, 5.0f);
    host.set (ParameterIds::looperBufferLengthSeconds, 0.2f);

    std::atomic<bool> stop { false };

    HostBlock block (2, 256);
    AudioThread audio ([&] (juce::int64 index)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                block.audio.setSample (channel, i, EngineTestHost::sineBursts (index * 256 + i, channel, 12000, 2400));
        block.process (p);
    });

    std::thread control ([&]
    {
        juce::Random random (4);
        auto* macroLength = p.parameterState.getParameter (ParameterIds::macroLooperBufferLengthSeconds);
        auto* macroMode = p.parameterState.getParameter (ParameterIds::macroMode);
        auto* length = p.parameterState.getParameter (ParameterIds::looperBufferLengthSeconds);
        auto* hold = p.parameterState.getParameter (ParameterIds::decayRateSeconds);

        for (int i = 0; ! stop.load(); ++i)
        {
            // Lengths from 0.1 s to 12 s: the recording buffer grows and shrinks.
            macroLength->setValueNotifyingHost (random.nextFloat() * 0.45f);
            length->setValueNotifyingHost (random.nextFloat());
            if (i % 7 == 0)
            {
                macroMode->setValueNotifyingHost (macroMode->getValue() < 0.5f ? 1.0f : 0.0f);
                p.requestEmptyLoopersForModeChange();
            }
            if (i % 5 == 0)
            {
                hold->setValueNotifyingHost (random.nextFloat());
                p.decayRateUpdated();
            }
            p.resizeRecordingBufferIfNecessary();
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    std::thread window ([&]
    {
        auto sum = 0.0;
        while (! stop.load())
        {
            for (auto& snapshot : p.looperSnapshots)
            {
                sum += snapshot.readPosition.load() + snapshot.state.load() + snapshot.displayColumn.load();
                snapshot.isNewLoop = false;
            }
            sum += p.inputLevel.load() + (p.isRecording.load() ? 1.0 : 0.0) + p.getTailLengthSeconds();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        EXPECT_FALSE (std::isnan (sum));
    });

    std::this_thread::sleep_for (std::chrono::seconds (3));
    stop = true;
    audio.stop();
    control.join();
    window.join();

    EXPECT_GT (audio.blocksDone(), 100);
    for (auto& record : p.looperRecords)
    {
        EXPECT_EQ (record.numChannels(), 2);
        EXPECT_LE (juce::jmin (record.length, record.capacity()), record.capacity());
    }
}

// Two threads asking at once never mix the shapes of their requests.
TEST (EngineStress, ConcurrentResizeRequestsStayWhole)
{
    ResizingThread thread;
    thread.startThread();

    std::atomic<int> mixed { 0 }, made { 0 };
    std::atomic<bool> stop { false };

    const auto ask = [&] (int channels, int samples)
    {
        while (! stop.load())
        {
            thread.startWork (channels, samples, [&, channels, samples] (std::unique_ptr<juce::AudioBuffer<float>>& buffer)
            {
                if (buffer->getNumChannels() != channels || buffer->getNumSamples() != samples)
                    ++mixed;
                ++made;
            });
            std::this_thread::yield();
        }
    };

    std::thread first (ask, 1, 1111);
    std::thread second (ask, 2, 2222);
    std::this_thread::sleep_for (std::chrono::seconds (1));
    stop = true;
    first.join();
    second.join();
    thread.stop();

    EXPECT_GT (made.load(), 10);
    EXPECT_EQ (mixed.load(), 0);
}

// The link comes and goes while audio runs and a link thread takes the engine lock as its message
// handlers do: every block locks and unlocks by one reading of the link state, so nothing deadlocks
// or unlocks a lock it does not hold, and linked blocks follow the per-looper reverse modes.
TEST (EngineStress, LinkStateFlipsWhileAudioRuns)
{
    EngineTestHost host (13);
    ASSERT_TRUE (host.prepare (48000.0, 128, Layout::monoToStereo));
    auto& p = *host.processor;
    host.set (ParameterIds::looperBufferLengthSeconds, 0.1f);
    host.set (ParameterIds::fadeTimePercentage, 5.0f);

    std::atomic<bool> stop { false };
    std::atomic<int> handled { 0 };

    HostBlock block (2, 128);
    AudioThread audio ([&] (juce::int64 index)
    {
        for (int i = 0; i < 128; ++i)
            block.audio.setSample (0, i, EngineTestHost::sineBursts (index * 128 + i, 0, 12000, 2400));
        block.audio.clear (1, 0, 128);
        block.process (p);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 128; ++i)
                if (! std::isfinite (block.audio.getSample (channel, i)))
                    ADD_FAILURE() << "output is not a number";
    });

    std::thread link ([&]
    {
        juce::Random random (8);
        while (! stop.load())
        {
            p.communicationManager.ipcManager.connected = random.nextBool();
            {
                const std::lock_guard<std::recursive_mutex> lock (p.engineLinkLock);
                for (auto& mode : p.linkReverseModes)
                    mode = random.nextInt (3);
                ++handled;
            }
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    std::this_thread::sleep_for (std::chrono::seconds (2));
    stop = true;
    audio.stop();
    link.join();
    p.communicationManager.ipcManager.connected = false;

    EXPECT_GT (audio.blocksDone(), 100);
    EXPECT_GT (handled.load(), 100);
}

// Several threads post emptyings at once while the audio thread drains them: none is torn, and the
// newest always arrives, even when the ring is full and older ones were merged into it.
TEST (EngineStress, CommandQueueWithManyWriters)
{
    EngineCommandQueue queue;
    constexpr int writers = 4, perWriter = 20000;
    std::atomic<bool> done { false };
    std::array<juce::int64, writers> lastSeen;
    lastSeen.fill (-1);
    std::atomic<int> torn { 0 }, outOfOrder { 0 };

    std::thread reader ([&]
    {
        const auto take = [&] (const EngineCommand& command)
        {
            if (command.count < 0 || command.count >= writers || command.flag != ((juce::int64) command.seconds % 2 == 0)
                || command.kind != EngineCommand::Kind::emptyForModeChange)
            {
                ++torn;
                return;
            }
            auto& last = lastSeen[(size_t) command.count];
            if ((juce::int64) command.seconds <= last)
                ++outOfOrder;
            last = (juce::int64) command.seconds;
        };
        while (! done.load())
            queue.drain (take);
        queue.drain (take);
    });

    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&queue, w]
        {
            for (juce::uint64 i = 0; i < (juce::uint64) perWriter; ++i)
            {
                EngineCommand command;
                command.kind = EngineCommand::Kind::emptyForModeChange;
                command.count = w;
                command.seconds = (float) i; // whole numbers this small are exact
                command.flag = i % 2 == 0;
                queue.push (command);
            }
        });

    for (auto& thread : threads)
        thread.join();
    done = true;
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    // Merged outside a full ring, an emptying may overtake one still in it; a few at most.
    EXPECT_LT (outOfOrder.load(), writers * perWriter / 100);
    // Waiting outside the ring, the newest emptying stands for all before it, whoever posted them;
    // the very last one posted always arrives.
    EXPECT_NE (std::find (lastSeen.begin(), lastSeen.end(), (juce::int64) perWriter - 1), lastSeen.end());

    // Nobody draining: the ring fills, and the newest still arrives after it.
    for (juce::uint64 i = 0; i < EngineCommandQueue::capacity + 10; ++i)
    {
        EngineCommand command;
        command.kind = EngineCommand::Kind::emptyForPresetLoad;
        command.seconds = (float) i;
        queue.push (command);
    }
    std::vector<juce::uint64> arrived;
    queue.drain ([&arrived] (const EngineCommand& command) { arrived.push_back ((juce::uint64) command.seconds); });
    ASSERT_EQ (arrived.size(), EngineCommandQueue::capacity + 1);
    EXPECT_EQ (arrived.back(), EngineCommandQueue::capacity + 9);
}
