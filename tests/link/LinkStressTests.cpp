#include "LiveLinkFixture.h"
#include "processor/EngineTestHost.h"
#include "support/AllocationGuard.h"
#include "support/AudioThread.h"
#include "support/MessageThreadWait.h"

#include <thread>

using namespace LiveLinkTest;

// An audio thread plays blocks at 48 kHz while a peer streams module updates, MIDI floods,
// reverse modes, glide times, pitch classes and playback commands, and comes and goes; the audio
// blocks never allocate and nothing races.
TEST (LinkStress, PeerChurnWhileAudioRuns)
{
    EngineTestHost host;
    auto& p = *host.processor;
    p.instanceId = processId (80);
    p.communicationManager.ipcManager.timings = scaledTimings();
    ASSERT_TRUE (host.prepare (48000.0, 256));
    auto& link = p.communicationManager.ipcManager;
    ASSERT_TRUE (waitUntil ([&] { return link.isConnected() && link.getCurrentPipeName().isNotEmpty(); }));

    PeerSimulator peer;
    ASSERT_TRUE (peer.connect (link.getCurrentPipeName()));

    std::atomic<size_t> allocations { 0 };

    HostBlock block (2, 256);
    AudioThread audio ([&] (juce::int64 index)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                block.audio.setSample (c, i, 0.5f * (float) std::sin (0.05 * (double) (index * 256 + i)));
        const ScopedAllocationCount count;
        block.process (p);
        allocations += count.count();
    });

    // The instance's replies and heartbeats are read, so its writes never wait.
    std::atomic<bool> readerStop { false };
    std::thread reader ([&]
    {
        while (! readerStop)
            peer.receiveBody (50);
    });

    juce::Random random (7);
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    int round = 0;
    while (juce::Time::getMillisecondCounter() < end)
    {
        TandemMessage m;
        auto frameOnly = false;
        switch (round++ % 9)
        {
            case 0: peer.sendHello(); frameOnly = true; break;
            case 1:
                m.kind = TandemMessage::ModulatorUpdate;
                m.type = 1 + random.nextInt (2);
                break;
            case 2:
                m.kind = TandemMessage::Midi;
                for (int i = 0; i < 200; ++i)
                    m.midi.addEvent (juce::MidiMessage::noteOn (1, 40 + random.nextInt (40), (juce::uint8) 100), random.nextInt (512));
                break;
            case 3:
                m.kind = TandemMessage::Reverse;
                for (auto& mode : m.reverse.modes)
                    mode = random.nextInt (3);
                break;
            case 4:
                m.kind = TandemMessage::GlideTime;
                m.glideSeconds = random.nextDouble() * 0.1;
                break;
            case 5:
                m.kind = TandemMessage::Playback;
                m.playbackStatus = (TandemMessage::PlaybackMessage::PlaybackStatus) random.nextInt (3);
                break;
            case 6:
                m.kind = TandemMessage::QuantizePitches;
                m.pitchClasses.add (random.nextInt (12));
                break;
            case 7: m.kind = TandemMessage::StateRequest; break;
            default:
                if (random.nextBool())
                    peer.sendGoodbye();
                else
                    peer.sendHeartbeat();
                frameOnly = true;
                break;
        }

        if (! frameOnly)
            peer.sendMessage (m);
        juce::Thread::sleep (1);
    }

    audio.stop();
    readerStop = true;
    reader.join();

    EXPECT_GT (audio.blocksDone(), 0);
    EXPECT_EQ (allocations.load(), 0u);
}

// What a busy host does: several threads create processors, prepare them, run a few blocks, let
// the link start (and sometimes not) and destroy them, a few hundred in all, while other threads
// keep every core busy. No destroy may abort, hang or leave a thread of the link running.
TEST (LinkStress, CreatePrepareDestroyChurnUnderLoad)
{
    constexpr int churnThreads = 3, processorsPerThread = 80;
    linkFolder().deleteRecursively();

    std::atomic<bool> loadStop { false };
    std::vector<std::thread> load;
    for (unsigned i = 0; i < juce::jmax (1u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back ([&loadStop]
        {
            volatile double sink = 0.0;
            while (! loadStop.load (std::memory_order_relaxed))
                for (int k = 0; k < 10000; ++k)
                    sink = sink + std::sqrt ((double) k);
        });

    std::atomic<int> destroyed { 0 }, slowDestroys { 0 }, churnsDone { 0 };
    std::vector<std::thread> churn;
    for (int t = 0; t < churnThreads; ++t)
        churn.emplace_back ([&, t]
        {
            juce::Random random (100 + t);
            for (int n = 0; n < processorsPerThread; ++n)
            {
                // The framework's parameter state starts its timer before it adds its parameters, so
                // one made off the message thread is made while that thread is held.
                std::unique_ptr<EngineTestHost> made;
                {
                    const juce::MessageManagerLock messageThreadHeld;
                    made = std::make_unique<EngineTestHost> ((juce::int64) n);
                }
                auto& host = *made;
                host.processor->instanceId = processId (60 + t);
                host.processor->communicationManager.ipcManager.timings = scaledTimings();
                if (! host.prepare (48000.0, 256))
                    continue;
                host.run (256 * (1 + random.nextInt (4)), EngineTestHost::silence, 256);

                // Sometimes gone before the link has made its pipe, sometimes after.
                const auto& link = host.processor->communicationManager.ipcManager;
                if (random.nextBool())
                    waitUntil ([&] { return link.isConnected(); }, 200);
                else
                    juce::Thread::sleep (random.nextInt (5));

                const auto start = juce::Time::getMillisecondCounter();
                host.processor.reset();
                if (juce::Time::getMillisecondCounter() - start > 5000)
                    ++slowDestroys;
                ++destroyed;
            }
            ++churnsDone;
        });

    // The destroys on the churn threads end by holding the message thread, this one.
    waitHandlingMessages ([&churnsDone] { return churnsDone.load() == churnThreads; }, 30 * 60 * 1000);
    for (auto& thread : churn)
        thread.join();
    loadStop = true;
    for (auto& thread : load)
        thread.join();

    EXPECT_EQ (destroyed.load(), churnThreads * processorsPerThread);
    EXPECT_EQ (slowDestroys.load(), 0) << "a destroy hung for seconds";
    EXPECT_TRUE (waitUntil ([] { return LinkFileWriter::numThreadsRunning() == 0; }, 5000));
    linkFolder().deleteRecursively();
}
