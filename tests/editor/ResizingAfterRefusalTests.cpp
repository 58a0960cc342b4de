#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "common/ThreadStart.h"
#include "editor/PreparedProcessor.h"
#include "editor/ResizableComponent.h"
#include "link/LinkLogCapture.h"

// A resizing thread the system refused at the full preparation is tried again by the next repeated
// preparation, by a length knob's release and by the toggles that switch macro mode or tempo sync on;
// until then a macro phrase longer than the buffers made at preparation can never be recorded, and
// the macro looper stays silent.
namespace
{
using Layout = EngineTestHost::Layout;
using LinkLogTest::LogCapture;

struct RefusedResizing
{
    RefusedResizing() { ThreadStart::refuseForTests ("the buffer resizing"); }
    ~RefusedResizing() { ThreadStart::stopRefusingForTests(); }
};

float loud (juce::int64 t, int) { return 0.5f * (float) std::sin (6.283185307179586 * 220.0 * (double) t / 48000.0); }

// Plays a loud passage long enough for one 10 s macro phrase, then silence, and returns the output's
// RMS over the silence, where only the macro looper can sound. A phrase can start only once the
// resizing thread has delivered a larger buffer: the loud input goes on, giving that thread time,
// until a recording starts or waitMs has passed.
float macroLooperLevelAfterTheInput (EngineTestHost& host, int waitMs)
{
    auto& p = *host.processor;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);
    while (! p.isRecording.load() && std::chrono::steady_clock::now() < deadline)
    {
        host.run (512, loud, 512);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    host.run (11 * 48000, loud, 512);

    double sum = 0.0;
    juce::int64 count = 0;
    host.run (3 * 48000, EngineTestHost::silence, 512, [&] (juce::int64, const juce::AudioBuffer<float>& block)
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                sum += (double) block.getSample (channel, i) * block.getSample (channel, i);
        count += block.getNumChannels() * block.getNumSamples();
    });
    return (float) std::sqrt (sum / (double) juce::jmax ((juce::int64) 1, count));
}
} // namespace

TEST (ResizingAfterRefusal, TheMacroLooperSoundsAgainAfterARepeatedPreparationAKnobReleaseOrAToggle)
{
    struct Case
    {
        const char* name;
        bool refusedAtFirst;
        bool refusedStill; // the refusal goes on through the later calls
        bool macroByToggle; // else macro mode is on before, by its parameter
        std::function<void (EngineTestHost&)> later;
        bool sounds;
    };

    const auto samePreparation = [] (EngineTestHost& host) { ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono)); };
    const auto knobRelease = [] (EngineTestHost& host)
    {
        ResizableComponent panel (*host.processor, host.processor->parameterState);
        ASSERT_TRUE (panel.macroLooperSizeKnob.onMouseUp);
        panel.macroLooperSizeKnob.onMouseUp();
    };
    const auto macroToggle = [] (EngineTestHost& host) { host.processor->toggleMacroMode(); };
    const auto tempoSyncToggle = [] (EngineTestHost& host) { host.processor->toggleTempoSync(); };

    const Case cases[] = {
        { "nothing after the refusal", true, false, false, [] (EngineTestHost&) {}, false },
        { "a preparation of the same layout", true, false, false, samePreparation, true },
        { "a length knob's release", true, false, false, knobRelease, true },
        { "macro mode switched on by its toggle", true, false, true, macroToggle, true },
        { "tempo sync switched on by its toggle", true, false, false, tempoSyncToggle, true },
        { "a preparation still refused", true, true, false, samePreparation, false },
        { "a preparation with nothing refused", false, false, false, samePreparation, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;
        EngineTestHost host;
        auto& p = *host.processor;

        std::optional<RefusedResizing> refused;
        if (c.refusedAtFirst)
            refused.emplace();
        ASSERT_TRUE (host.prepare (48000.0, 512, Layout::monoToMono));
        ASSERT_NE (p.resizingThread, nullptr);
        const auto* threadBefore = p.resizingThread.get();
        EXPECT_EQ (p.resizingThread->isThreadRunning(), ! c.refusedAtFirst);
        if (! c.refusedStill)
            refused.reset();

        // Switched on by its parameter, as a host's automation does, unless the row's call is the
        // toggle, which starts the thread itself. Synced, the phrase is four bars: 8 s at the tempo
        // assumed without a host's.
        if (! c.macroByToggle)
            host.set (ParameterIds::macroMode, 1.0f);
        host.set (ParameterIds::macroLooperBufferLengthSeconds, 10.0f);
        host.set (ParameterIds::macroLooperBufferLengthSynced, 9.0f);
        host.run (4 * 512, EngineTestHost::silence, 512);

        c.later (host);
        EXPECT_EQ (p.resizingThread.get(), threadBefore);
        EXPECT_EQ (p.resizingThread->isThreadRunning(), c.sounds);
        host.run (4 * 512, EngineTestHost::silence, 512);
        ASSERT_TRUE (p.cachedMacroMode.load());

        const auto level = macroLooperLevelAfterTheInput (host, c.sounds ? 20000 : 500);
        if (c.sounds)
            EXPECT_GT (level, 0.01f);
        else
            EXPECT_LT (level, 0.001f);

        // Tried once per call, and a refusal still logged once for the place.
        EXPECT_EQ (log.count ({ "no thread could be started for", "the buffer resizing" }), c.refusedAtFirst ? 1 : 0) << log.all();
        refused.reset();
    }
}
