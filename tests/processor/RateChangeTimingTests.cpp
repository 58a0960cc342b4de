#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "EngineTestHost.h"
#include "PitchShifterRecord.h"
#include "PlayingLoops.h"

// What is set in seconds lasts those seconds when the host prepares again at another rate: the hold,
// the link's glide, the recording lockouts and the sequencer's steps.

namespace
{
using Layout = EngineTestHost::Layout;

// A host whose clock is kept in seconds, since the sample rate changes under it.
struct TimedHost
{
    using Input = std::function<float (double seconds)>;
    using BlockCheck = std::function<void (double start, double end, const juce::AudioBuffer<float>& block)>;

    TimedHost() { host.playHead.tempo = 120.0; }

    bool prepare (double rate, int block = 256) { return host.prepare (rate, block, Layout::monoToMono); }

    void run (double seconds, const Input& input, int blockSize, const BlockCheck& check = {})
    {
        const auto rate = host.rate;
        const auto first = host.position;
        const auto begin = now;
        const auto samples = (juce::int64) std::llround (seconds * rate);
        host.run (samples, [&] (juce::int64 i, int) { return input != nullptr ? input (begin + (double) (i - first) / rate) : 0.0f; },
                  blockSize, [&] (juce::int64 start, const juce::AudioBuffer<float>& block)
        {
            const auto blockStart = begin + (double) (start - first) / rate;
            if (check)
                check (blockStart, blockStart + (double) block.getNumSamples() / rate, block);
        });
        now = begin + (double) samples / rate;
    }

    EngineTestHost host;
    CairnV1AudioProcessor& p = *host.processor;
    double now = 0.0;
};

float loud (double t) { return 0.5f * (float) std::sin (6.283185307179586 * 220.0 * t); }

float peakOf (const juce::AudioBuffer<float>& block) { return block.getMagnitude (0, 0, block.getNumSamples()); }

// When a looper held for one second fades, in seconds from the hold's start: the first block after
// 0.45 s whose peak is below half the level just after the host prepared again (at newRate, 0.4 s
// in), or just after 0.4 s without a change. Each rate is judged against its own full level.
std::optional<double> holdEnd (std::optional<double> newRate)
{
    TimedHost h;
    EXPECT_TRUE (h.prepare (48000.0));
    h.host.set (ParameterIds::recordingEnabled, 0.0f);
    h.host.set (ParameterIds::dryVolumePercent, 0.0f);
    h.host.set (ParameterIds::wetVolumePercent, 100.0f);
    h.run (0.01, {}, 256);
    PlayingLoops::load (*h.p.loopers[0], 4800, 48);

    h.host.set (ParameterIds::decayRateSeconds, 1.0f); // the hold starts again with the next block
    const auto start = h.now;
    std::vector<std::pair<double, float>> peaks;
    const auto keep = [&peaks, start] (double blockStart, double, const juce::AudioBuffer<float>& block)
    { peaks.emplace_back (blockStart - start, peakOf (block)); };

    h.run (0.4, {}, 256, keep);
    if (newRate.has_value())
        EXPECT_TRUE (h.prepare (*newRate));
    h.run (1.2, {}, 256, keep);

    auto full = 0.0f;
    for (const auto& [t, peak] : peaks)
        if (t >= 0.45 && t < 0.6)
            full = juce::jmax (full, peak);
    EXPECT_GT (full, 0.1f);

    for (const auto& [t, peak] : peaks)
        if (t >= 0.45 && peak < 0.5f * full)
            return t;
    return std::nullopt;
}

// How long the rate of a phrase recorded after the host prepared again (at newRate) takes to follow
// a pitch change over the link, with a quarter-second glide set at 48 kHz.
std::optional<double> glideDuration (double newRate)
{
    TimedHost h;
    EXPECT_TRUE (h.prepare (48000.0, 64));
    auto& p = h.p;
    auto& sequencer = p.tandemManager.pitchSequencer;
    h.host.set (ParameterIds::looperBufferLengthSeconds, 0.2f);
    p.communicationManager.ipcManager.connected = true;
    sequencer.applyModuleUpdate (PitchSequencerManager::PitchShifter, shifterPitches ({ 0, 0, 0, 0, 0 }), {});
    p.glideSeconds = 0.25;
    p.glideChanged = true;
    h.run (0.01, {}, 64);

    EXPECT_TRUE (h.prepare (newRate, 64));
    // A burst from 0.05 s records a 0.2 s phrase; it has faded in by 0.6 s.
    h.run (0.6, [start = h.now] (double t) { return t - start >= 0.05 && t - start < 0.3 ? loud (t) : 0.0f; }, 64);

    LooperBuffer* phrase = nullptr;
    for (auto& record : p.looperRecords)
        if (record.state != LooperState::empty)
            phrase = &record;
    EXPECT_NE (phrase, nullptr);

    std::optional<double> reached;
    if (phrase != nullptr)
    {
        sequencer.applyModuleUpdate (PitchSequencerManager::PitchShifter, shifterPitches ({ 12, 12, 12, 12, 12 }), {});
        const auto start = h.now;
        h.run (0.4, {}, 64, [&] (double, double end, const juce::AudioBuffer<float>&)
        {
            if (! reached.has_value() && std::abs (phrase->playbackRate.getCurrentValue() - 2.0) < 1.0e-9)
                reached = end - start;
        });
    }
    p.communicationManager.ipcManager.connected = false;
    return reached;
}

// How long a playing looper's rate takes to follow the "Pitch" control after the host prepared again
// (at newRate), the link that had set a quarter-second glide being lost before.
std::optional<double> glideDurationWithoutLink (double newRate)
{
    TimedHost h;
    EXPECT_TRUE (h.prepare (48000.0, 64));
    auto& p = h.p;
    h.host.set (ParameterIds::recordingEnabled, 0.0f);
    p.communicationManager.ipcManager.connected = true;
    p.glideSeconds = 0.25;
    p.glideChanged = true;
    h.run (0.01, {}, 64);
    p.communicationManager.ipcManager.connected = false;
    p.requestRateJumpForLostLink();
    h.run (0.01, {}, 64);
    PlayingLoops::load (*p.loopers[0], 4800, 48);

    EXPECT_TRUE (h.prepare (newRate, 64));
    h.host.set (ParameterIds::semitonePlayback, 12.0f);
    std::optional<double> reached;
    const auto start = h.now;
    h.run (0.4, {}, 64, [&] (double, double end, const juce::AudioBuffer<float>&)
    {
        if (! reached.has_value() && std::abs (p.loopers[0]->playbackRate.getCurrentValue() - 2.0) < 1.0e-9)
            reached = end - start;
    });
    return reached;
}
} // namespace

// A hold of one second ends one second after it started, whether the host prepares again at a higher
// or a lower rate while it runs.
TEST (RateChangeTiming, HoldLastsItsTimeAcrossAChangeOfRate)
{
    const auto unchanged = holdEnd (std::nullopt);
    ASSERT_TRUE (unchanged.has_value());
    EXPECT_NEAR (*unchanged, 1.05, 0.03);

    for (const double newRate : { 96000.0, 24000.0 })
    {
        SCOPED_TRACE (newRate);
        const auto end = holdEnd (newRate);
        EXPECT_TRUE (end.has_value()) << "still holding at 1.6 s";
        EXPECT_NEAR (end.value_or (1.6), *unchanged, 0.015);
    }
}

// A glide time set at one rate lasts that time for a phrase recorded after the host prepared again
// at twice or half the rate; once the link is lost, there is no glide at the new rate either.
TEST (RateChangeTiming, GlideLastsItsTimeForAPhraseRecordedAfterAChangeOfRate)
{
    for (const double newRate : { 96000.0, 24000.0 })
    {
        SCOPED_TRACE (newRate);
        const auto duration = glideDuration (newRate);
        EXPECT_TRUE (duration.has_value()) << "the rate never reached its target within 0.4 s";
        EXPECT_NEAR (duration.value_or (0.4), 0.25, 64.0 / newRate + 1.0e-6);

        // Without a peer there is no glide: a pitch change takes effect in its block.
        const auto withoutLink = glideDurationWithoutLink (newRate);
        EXPECT_TRUE (withoutLink.has_value()) << "the rate never reached its target within 0.4 s";
        EXPECT_LE (withoutLink.value_or (0.4), 64.0 / newRate + 1.0e-6);
    }
}

// No recording starts for 2.5 s after a pause or a preset load that empties the loopers, when the
// host prepares again at another rate before the next block, and when the preset came before the
// first preparation.
TEST (RateChangeTiming, RecordingLockoutLastsItsTimeAcrossAChangeOfRate)
{
    enum Event { pause, presetLoad, presetLoadBeforePreparing };
    const struct
    {
        const char* name;
        Event event;
        double newRate;
    } cases[] {
        { "pause, then 96 kHz", pause, 96000.0 },
        { "pause, then 24 kHz", pause, 24000.0 },
        { "preset, then 96 kHz", presetLoad, 96000.0 },
        { "preset, then 44.1 kHz", presetLoad, 44100.0 },
        { "preset before the first preparation at 48 kHz", presetLoadBeforePreparing, 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TimedHost h;
        auto& p = h.p;
        const auto loadPreset = [&p] { p.loadPreset ("Fresh", p.getParameterXml()->toString(), true); };

        double start = 0.0;
        if (c.event == presetLoadBeforePreparing)
        {
            loadPreset();
            ASSERT_TRUE (h.prepare (c.newRate));
        }
        else
        {
            ASSERT_TRUE (h.prepare (48000.0));
            h.run (0.05, {}, 256);
            start = h.now;
            if (c.event == pause)
            {
                p.pauseRequested = true;
                h.run (256.0 / 48000.0, {}, 256);
            }
            else
            {
                loadPreset();
            }
            ASSERT_TRUE (h.prepare (c.newRate));
        }

        std::optional<double> recordingFrom;
        h.run (3.0, loud, 256, [&] (double blockStart, double, const juce::AudioBuffer<float>&)
        {
            if (! recordingFrom.has_value() && p.isRecording.load())
                recordingFrom = blockStart - start;
        });
        EXPECT_TRUE (recordingFrom.has_value()) << "no recording within 3 s";
        EXPECT_NEAR (recordingFrom.value_or (3.0), 2.5, 512.0 / c.newRate + 1.0e-6);
    }
}

// A sequence stepping on its clock keeps its grid when the host prepares again in the middle of a
// step: the step in progress ends when it would have, and every later one starts on the grid.
TEST (RateChangeTiming, SequencerStepsStayOnTheirGridAcrossAChangeOfRate)
{
    ModulatorProgression quarterNotes;
    ModulatorProgression halfSeconds;
    halfSeconds.synced = false;
    halfSeconds.seconds = 0.5;

    const struct
    {
        const char* name;
        int kind;
        ModulatorProgression progression;
    } kinds[] {
        { "step sequencer in quarter notes", PitchSequencerManager::StepSequencer, quarterNotes },
        { "step sequencer in half seconds", PitchSequencerManager::StepSequencer, halfSeconds },
        { "rhythm", PitchSequencerManager::Rhythm, quarterNotes },
    };

    for (const auto& k : kinds)
    {
        for (const double newRate : { 96000.0, 24000.0 })
        {
            SCOPED_TRACE (std::string (k.name) + " at " + std::to_string ((int) newRate));
            TimedHost h;
            ASSERT_TRUE (h.prepare (48000.0, 64));
            auto& p = h.p;
            auto& sequencer = p.tandemManager.pitchSequencer;
            h.host.set (ParameterIds::recordingEnabled, 0.0f);
            p.communicationManager.ipcManager.connected = true;
            sequencer.applyModuleUpdate (k.kind, {}, k.progression);
            sequencer.playSequence (false);

            std::vector<double> steps;
            juce::uint64 counted = 0;
            const auto watch = [&] (double, double end, const juce::AudioBuffer<float>&)
            {
                auto* module = sequencer.firstModule();
                for (; module != nullptr && counted < module->stepCount; ++counted)
                    steps.push_back (end);
            };

            h.run (1.25, {}, 64, watch);
            const auto before = steps.size();
            ASSERT_TRUE (h.prepare (newRate, 64));
            h.run (1.4, {}, 64, watch);
            p.communicationManager.ipcManager.connected = false;

            ASSERT_GE (before, 2u);
            const auto first = steps[0];
            const auto period = steps[1] - steps[0];
            EXPECT_NEAR (period, 0.5, 1.0e-9);

            // Every later step falls on the grid, none is skipped or taken twice.
            ASSERT_GT (steps.size(), before + 1);
            for (size_t i = before; i < steps.size(); ++i)
            {
                SCOPED_TRACE ("step " + std::to_string (i));
                EXPECT_NEAR (steps[i], first + (double) i * period, 64.0 / newRate + 1.0e-6);
            }
        }
    }
}
