/*
 * Drives one TandemManager's pitch sequencer from three threads and then checks that its module
 * list and its tree still agree. The audio callback holds the engine lock for its whole block, the
 * link thread makes 1000 rounds of updates and then raises linkDone, and the test's own thread
 * loops until it sees that flag. The final checks come after the link thread is joined and the
 * audio thread stopped, so they read a state that has come to rest.
 */
#include <gtest/gtest.h>

#include "TestStepMidiModule.h"
#include "sequencer/ModuleRegistry.h"
#include "sequencer/TandemManager.h"
#include "support/AudioThread.h"

#include <atomic>
#include <thread>

namespace
{
constexpr int testKindNumber = 13;

std::unique_ptr<MidiModule> makeTestKind (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
{
    return std::make_unique<TestStepMidiModule> (info, std::move (callback));
}

juce::AudioProcessorValueTreeState::ParameterLayout noParameters() { return {}; }
} // namespace

// An audio thread stepping and asking pitches block by block under the engine lock, a link thread
// installing and replacing modules and queueing MIDI, and a message thread reporting states and
// changing the trees, all at once.
TEST (SequencerStress, LinkAudioAndMessageThreadsShareTheSequencer)
{
    // Declared before the tandem, so it is destroyed after it and the test kind's scope covers the
    // tandem's whole life.
    ModuleRegistry::ScopedTestKind testKind (testKindNumber, &makeTestKind);
    juce::AudioProcessorGraph host;
    juce::AudioProcessorValueTreeState state (host, nullptr, "test", noParameters());
    // Recursive because the threads hold it while calling into a sequencer that is given the same
    // mutex. A plain mutex could not be taken again by the thread that already holds it.
    std::recursive_mutex engineLock;
    TandemManager tandem (state);
    auto& sequencer = tandem.pitchSequencer;
    sequencer.useEngineLinkLock (engineLock);
    sequencer.setMaximumBlockSize (256);

    std::atomic<bool> linkDone { false };

    AudioThread audio ([&] (juce::int64)
    {
        const std::lock_guard<std::recursive_mutex> block (engineLock);
        int sum = 0;
        for (int voice = 0; voice < 5; ++voice)
            sum += sequencer.getPitch (voice);
        if (! sequencer.modules.empty())
            sum += (int) sequencer.modules.front().module->getUpcomingRegularProgressionEvents (256).size();
        tandem.increment (128);
        tandem.increment (128);
        juce::ignoreUnused (sum);
    });

    std::thread link ([&]
    {
        // A fixed seed repeats the same draws in each run, so only the interleaving of the threads
        // varies.
        juce::Random random (77);
        const int kinds[] { 1, 2, testKindNumber };
        for (int i = 0; i < 1000; ++i)
        {
            const int kind = kinds[random.nextInt (3)];
            // The block is zeroed at the size used for its kind, and only its first 8 bytes are
            // then made random.
            juce::MemoryBlock settings ((size_t) (kind == 1 ? 28 : kind == 2 ? 32 : TestStepMidiModule::recordSize), true);
            random.fillBitsRandomly (settings.getData(), juce::jmin ((size_t) 8, settings.getSize()));
            ModulatorProgression progression;
            progression.style = (ModulatorProgression::Style) random.nextInt (4);
            progression.synced = false;
            progression.seconds = 0.001;
            sequencer.applyModuleUpdate (kind, settings, progression);

            juce::MidiBuffer events;
            events.addEvent (juce::MidiMessage::noteOn (1, 40 + random.nextInt (30), (juce::uint8) 90), random.nextInt (200));
            sequencer.queueLinkMidi (events);

            // Over 1000 rounds these remainders give 20 pitch class changes, 143 starts and 11
            // stops. Round 0 does all three.
            if (i % 50 == 0)
                sequencer.setAllowedPitchClasses ({ random.nextInt (12), random.nextInt (12) });
            if (i % 7 == 0)
                sequencer.playSequence (false);
            if (i % 97 == 0)
            {
                // The stop is made under the lock, unlike this thread's other calls, so it cannot
                // fall in the middle of an audio block.
                const std::lock_guard<std::recursive_mutex> lock (engineLock);
                tandem.stopSequence();
            }
        }
        linkDone = true;
    });

    // This thread stands for the message thread.
    juce::Random random (5);
    while (! linkDone.load())
    {
        MidiModule* module = nullptr;
        {
            const std::lock_guard<std::recursive_mutex> lock (engineLock);
            if (! sequencer.modules.empty())
                module = sequencer.modules.front().module.get();
        }

        // A module that has left the list is freed only on this thread (or with the sequencer),
        // so its late report is safe here and changes nothing.
        if (module != nullptr)
            module->declareStateChanged ("stress");

        const std::lock_guard<std::recursive_mutex> lock (engineLock);
        sequencer.sequencerTree.setProperty ("Octave", random.nextInt (3) - 1, nullptr);
        sequencer.sequencerTree.setProperty ("SlideTime", random.nextDouble(), nullptr);
    }

    link.join();
    audio.stop();
    EXPECT_GT (audio.blocksDone(), 0);
    // Each round installs or replaces, so 1000 updates must leave one entry, and the one child
    // must carry that entry's id.
    ASSERT_EQ (sequencer.modules.size(), 1u);
    EXPECT_EQ (sequencer.modulesTree.getNumChildren(), 1);
    EXPECT_EQ ((int) sequencer.modulesTree.getChild (0).getProperty ("ModuleId"), sequencer.modules.front().entryId);
}
