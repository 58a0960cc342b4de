#include "LiveLinkFixture.h"
#include "processor/EngineTestHost.h"
#include "support/AllocationGuard.h"
#include "support/AudioThread.h"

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
