/*
 * Runs the processor under four threads at once for about two and a half seconds: one processes
 * audio blocks, one changes parameters and presses buttons, one toggles the link and its glide
 * time, and one reads what a display would read. They meet in the processor, through its
 * parameters, request flags and atomics, while the host's play head belongs to the audio thread.
 * Once they have ended, the main thread processes silence and checks each looper's readable length
 * against its capacity.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "EngineTestHost.h"
#include "support/AudioThread.h"
#include "../sequencer/TestStepMidiModule.h"

namespace
{
using Layout = EngineTestHost::Layout;
} // namespace

// The audio thread records, loops, follows a host whose tempo and transport change and steps a timed
// module, while another thread moves all 26 parameters, switches macro mode back and forth, changes
// the looper count and presses the window's buttons, a link thread comes and goes with glide times,
// and a window thread reads what the panel reads.
TEST (ParameterReactionStress, AllParametersModeSwitchesAndLooperCountWhileAudioRuns)
{
    EngineTestHost host (21);
    ASSERT_TRUE (host.prepare (48000.0, 256, Layout::stereoToStereo));
    auto& p = *host.processor;
    host.set (ParameterIds::looperBufferNumber, 5.0f);

    {
        auto& sequencer = p.tandemManager.pitchSequencer;
        const std::lock_guard<std::recursive_mutex> lock (p.engineLinkLock);
        auto module = std::make_unique<TestStepMidiModule> (sequencer.playbackInfo, nullptr, MidiModule::REGULAR);
        module->progression.synced = false;
        // Unsynced, 3 ms is 144 samples at 48 kHz, shorter than a block of 256, so a step of that
        // length ends inside a block.
        module->progression.seconds = 0.003;
        sequencer.modules.push_back ({ PitchSequencerManager::StepSequencer, std::move (module), 1 });
        sequencer.setMaximumBlockSize (256);
        sequencer.playSequence (false);
    }

    std::atomic<bool> stop { false };

    HostBlock block (2, 256);
    // Each thread draws from its own generator, as juce::Random must not be shared between threads
    // without a lock. The seeds are fixed, but the interleaving still differs from run to run.
    juce::Random audioRandom (3);
    AudioThread audio ([&] (juce::int64 index)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                block.audio.setSample (channel, i, EngineTestHost::sineBursts (index * 256 + i, channel, 9000, 3000));

        // The host's play head is read on this thread only.
        if (index % 40 == 0)
        {
            host.playHead.playing = ! host.playHead.playing;
            host.playHead.tempo = 40.0 + 200.0 * audioRandom.nextDouble();
        }

        block.process (p);
        // The play head moves on after the block, so the block with index 2 is processed at sample
        // 512, in step with the test signal above.
        host.playHead.timeInSamples = (index + 1) * 256;
    });

    std::thread control ([&]
    {
        juce::Random random (5);
        const auto parameters = p.getParameters();

        for (int i = 0; ! stop.load(); ++i)
        {
            for (auto* parameter : parameters)
                if (random.nextInt (4) == 0)
                    parameter->setValueNotifyingHost (random.nextFloat());

            // The intervals 3, 5, 7, 11 and 13 share no factor, so they all fall together at i = 0
            // and then not before i = 15015; in between the mix of actions keeps changing.
            if (i % 5 == 0)
                p.toggleMacroMode();
            if (i % 3 == 0)
                p.parameterState.getParameter (ParameterIds::looperBufferNumber)->setValueNotifyingHost (random.nextFloat());

            switch (i % 7)
            {
                case 0: p.toggleTempoSync(); break;
                case 1: p.toggleLiveMode(); break;
                case 2: p.toggleTransportControl(); break;
                case 3: p.toggleQuantization(); break;
                case 4: p.toggleFadeTimeMode(); break;
                case 5: p.setSemitonePitch (random.nextInt (25) - 12); break;
                default: p.toggleRecordingEnabled(); break;
            }

            if (i % 11 == 0)
                p.pauseRequested = true;
            if (i % 13 == 0)
                p.resumeRequested = true;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    std::thread link ([&]
    {
        juce::Random random (8);
        while (! stop.load())
        {
            p.communicationManager.ipcManager.connected = random.nextBool();
            p.glideSeconds = random.nextDouble() * 0.05;
            p.glideChanged = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
        }
    });

    std::thread window ([&]
    {
        while (! stop.load())
        {
            auto columns = 0;
            for (auto& snapshot : p.looperSnapshots)
                columns += snapshot.displayColumn.load() + (int) snapshot.readPosition.load();
            juce::ignoreUnused (columns, p.isPaused.load(), p.currentSemitones.load(), p.holdForever.load(),
                                p.inputLevel.load(), p.isRecording.load());
            p.lengthControlsChanged = false;
            p.reverseChanged = false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (2500));
    // The flag ends the three plain threads, while the audio thread has its own stop. Each
    // std::thread must be joined before it is destroyed, or the program terminates.
    stop = true;
    audio.stop();
    control.join();
    link.join();
    window.join();
    // Reset only after the joins, since the link thread could set the connection again and a
    // parameter change could start the timer again.
    p.communicationManager.ipcManager.connected = false;
    p.stopTimer();

    EXPECT_GT (audio.blocksDone(), 100);

    // Whatever happened, the records are consistent enough to go on playing.
    for (int i = 0; i < 40; ++i)
    {
        host.run (256, EngineTestHost::silence, 256);
        for (auto* looper : p.loopers)
            EXPECT_LE (looper->readableLength(), looper->capacity());
    }
}
