#include <gtest/gtest.h>

#include "TestStepMidiModule.h"
#include "support/AudioThread.h"

#include <atomic>
#include <mutex>
#include <thread>

// The 250 ms state report (message thread) against settings changes from the link thread and
// the step clock of the audio thread. The link and audio roles share a stand-in for
// engineLinkLock, as they do in the processor.
TEST (ModuleStateReportStress, ReportNeverRacesSettingsOrSteps)
{
    PlaybackInfo info;
    std::atomic<int> reportsSeen { 0 };
    TestStepMidiModule module (info, [&reportsSeen] (juce::String text, juce::String) {
        if (text.contains ("MODULE"))
            ++reportsSeen;
    });
    module.progression.synced = false;
    module.progression.seconds = 0.001;
    module.runState = MidiModule::running;

    std::recursive_mutex engineLinkLock;
    std::atomic<bool> done { false };

    std::thread link ([&] {
        juce::Random random (5);
        for (int i = 0; i < 2000; ++i)
        {
            const std::lock_guard<std::recursive_mutex> engine (engineLinkLock);
            const juce::ScopedLock sl (module.moduleLock);
            module.velocity = random.nextDouble();
            module.steps[(size_t) random.nextInt (8)] = random.nextInt (24);
            module.length = 1 + random.nextInt (8);
            module.setModifyMode (random.nextBool() ? MidiModule::SEMITONES : MidiModule::SCALE_DEGREES, false, true);
        }
        done = true;
    });

    AudioThread audio ([&] (juce::int64)
    {
        const std::lock_guard<std::recursive_mutex> engine (engineLinkLock);
        module.getUpcomingRegularProgressionEvents (64);
        module.increment (64, false);
        module.getPitch (3);
    });

    int reports = 0;
    while (! done)
    {
        module.timerCallback(); // what the one-shot timer runs on the message thread
        module.getState();
        ++reports;
    }

    link.join();
    audio.stop();
    EXPECT_EQ (reportsSeen.load(), reports);
}
