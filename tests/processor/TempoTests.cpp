#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "EngineTestHost.h"

namespace
{
using Layout = EngineTestHost::Layout;

// Prepares at a rate, applies the length settings and lets one block take over tempo and sync.
struct LengthCase
{
    const char* name;
    double sampleRate;
    std::optional<double> tempo;
    bool synced;
    bool macro;
    float lengthSetting; // seconds, or the choice index of the synced length
    std::optional<double> ratio;
    int expected;
};

void takeOverSettings (EngineTestHost& host)
{
    host.run (256, EngineTestHost::silence, 256);
}
} // namespace

TEST (TempoLengths, SecondsAndNoteValuesAtSeveralTemposAndRates)
{
    const LengthCase cases[] = {
        { "quarter note, 120 BPM, 48 kHz", 48000.0, 120.0, true, false, 9.0f, std::nullopt, 24000 },
        { "quarter note at +12 semitones lasts a quarter note", 48000.0, 120.0, true, false, 9.0f, 2.0, 48000 },
        { "sixty-fourth note, 120 BPM", 48000.0, 120.0, true, false, 0.0f, std::nullopt, 1500 },
        { "triplet sixteenth, 90 BPM, 44.1 kHz", 44100.0, 90.0, true, false, 2.0f, std::nullopt, 4900 },
        { "whole note without a host tempo uses 120", 48000.0, std::nullopt, true, false, 14.0f, std::nullopt, 96000 },
        { "dotted eighth, 140 BPM, 96 kHz, down a fifth", 96000.0, 140.0, true, false, 7.0f, 1.0 / 1.498307, 20594 },
        { "free-running 1.5 s at 44.1 kHz", 44100.0, 120.0, false, false, 1.5f, std::nullopt, 66150 },
        { "free-running ignores the pitch", 44100.0, 120.0, false, false, 1.5f, 2.0, 66150 },
        { "macro, eight bars, 60 BPM", 48000.0, 60.0, true, true, 13.0f, std::nullopt, 1536000 },
        { "macro, five beats, 100 BPM", 48000.0, 100.0, true, true, 4.0f, std::nullopt, 144000 },
        { "macro free-running 20 s", 48000.0, std::nullopt, false, true, 20.0f, std::nullopt, 960000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (c.sampleRate, 256));
        host.playHead.tempo = c.tempo;
        host.set (ParameterIds::tempoSynced, c.synced ? 1.0f : 0.0f);
        host.set (ParameterIds::macroMode, c.macro ? 1.0f : 0.0f);

        if (c.synced)
            host.set (c.macro ? ParameterIds::macroLooperBufferLengthSynced : ParameterIds::looperBufferLengthSynced, c.lengthSetting);
        else
            host.set (c.macro ? ParameterIds::macroLooperBufferLengthSeconds : ParameterIds::looperBufferLengthSeconds, c.lengthSetting);

        takeOverSettings (host);
        EXPECT_EQ (host.processor->calculateCurrentBufferLength (c.ratio), c.expected);
    }
}

// Every synced note value and macro bar value at 120 BPM and 48 kHz, where a bar is 96,000 samples.
TEST (TempoLengths, EveryNoteAndBarValueAt120BeatsPerMinute)
{
    struct Case
    {
        bool macro;
        int choice;
        int expected;
    };
    const Case cases[] = {
        { false, 0, 1500 },  { false, 1, 3000 },  { false, 2, 4000 },   { false, 3, 6000 },   { false, 4, 9000 },
        { false, 5, 8000 },  { false, 6, 12000 }, { false, 7, 18000 },  { false, 8, 16000 },  { false, 9, 24000 },
        { false, 10, 36000 }, { false, 11, 32000 }, { false, 12, 48000 }, { false, 13, 72000 }, { false, 14, 96000 },
        { true, 0, 24000 },   { true, 1, 48000 },   { true, 2, 72000 },   { true, 3, 96000 },   { true, 4, 120000 },
        { true, 5, 144000 },  { true, 6, 168000 },  { true, 7, 192000 },  { true, 8, 288000 },  { true, 9, 384000 },
        { true, 10, 480000 }, { true, 11, 576000 }, { true, 12, 672000 }, { true, 13, 768000 },
    };

    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 256));
    host.playHead.tempo = 120.0;
    host.set (ParameterIds::tempoSynced, 1.0f);

    for (const auto& c : cases)
    {
        const auto id = c.macro ? ParameterIds::macroLooperBufferLengthSynced : ParameterIds::looperBufferLengthSynced;
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (host.processor->parameterState.getParameter (id));
        ASSERT_NE (choice, nullptr);
        SCOPED_TRACE (juce::String (c.macro ? "macro " : "") + choice->choices[c.choice]);

        host.set (ParameterIds::macroMode, c.macro ? 1.0f : 0.0f);
        host.set (id, (float) c.choice);
        takeOverSettings (host);
        EXPECT_EQ (host.processor->calculateCurrentBufferLength(), c.expected);
    }
}

TEST (TempoLengths, QuantisationSnapsPitchOffsets)
{
    EngineTestHost host;
    struct Case { float choice; int in; int out; };
    const Case cases[] = { { 1, 6, 0 }, { 1, 7, 12 }, { 1, -7, -12 }, { 1, -6, 0 },
                           { 2, 4, 0 }, { 2, 5, 7 }, { 2, 9, 7 }, { 2, 10, 12 }, { 2, -5, -7 }, { 2, -10, -12 },
                           { 0, -11, -11 }, { 0, 3, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("choice " + std::to_string (c.choice) + ", " + std::to_string (c.in));
        host.set (ParameterIds::quantization, c.choice);
        EXPECT_EQ (host.processor->getQuantizedPitch (c.in), c.out);
    }
}

// A host tempo that is no number, or outside 1..1000 BPM, is ignored: the last good one stays, for the
// lengths and for the sequencer alike.
TEST (TempoLengths, UnusableHostTemposAreIgnored)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* name; double tempo; bool taken; };
    const Case cases[] = { { "NaN", std::numeric_limits<double>::quiet_NaN(), false }, { "infinity", inf, false },
                           { "minus infinity", -inf, false }, { "zero", 0.0, false }, { "negative", -120.0, false },
                           { "tiny", 0.001, false }, { "just below one", 0.999, false }, { "huge", 1.0e9, false },
                           { "just above 1000", 1000.5, false }, { "one", 1.0, true }, { "1000", 1000.0, true },
                           { "ordinary", 133.0, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineTestHost host;
        ASSERT_TRUE (host.prepare (48000.0, 256));
        auto& p = *host.processor;
        host.set (ParameterIds::tempoSynced, 1.0f);
        host.set (ParameterIds::looperBufferLengthSynced, 0.0f); // 1/64 bar
        host.playHead.tempo = 100.0;
        takeOverSettings (host);
        ASSERT_EQ (p.lastHostTempo.load(), 100.0);

        host.playHead.tempo = c.tempo;
        takeOverSettings (host);

        const auto expectedTempo = c.taken ? c.tempo : 100.0;
        EXPECT_EQ (p.lastHostTempo.load(), expectedTempo);
        EXPECT_EQ (p.tandemManager.pitchSequencer.playbackInfo.tempo.load(), expectedTempo);

        // Never gigabytes, never a loop of a few samples.
        const auto length = p.calculateCurrentBufferLength();
        EXPECT_GE (length, 3);
        EXPECT_LE (length, 48000 * 60 * 4 / 64 + 1);
    }
}

// The sequencer's context follows the engine: the host tempo (120 without one, not the sequencer's own
// start value) at every full preparation and at every change, the sample rate at every preparation.
TEST (TempoLengths, SequencerContextFollowsPreparationAndHostTempo)
{
    EngineTestHost host;
    auto& p = *host.processor;
    auto& info = p.tandemManager.pitchSequencer.playbackInfo;

    host.playHead.tempo.reset();
    ASSERT_TRUE (host.prepare (48000.0, 256));
    EXPECT_EQ (info.tempo.load(), 120.0);
    EXPECT_EQ (info.sampleRate.load(), 48000.0);

    host.playHead.tempo = 87.5;
    takeOverSettings (host);
    EXPECT_EQ (info.tempo.load(), 87.5);

    // A repeated preparation at another rate.
    ASSERT_TRUE (host.prepare (44100.0, 256));
    EXPECT_EQ (info.sampleRate.load(), 44100.0);
    EXPECT_EQ (info.tempo.load(), 87.5);

    // A full one (the layout changes) takes the last host tempo again.
    info.tempo = 70.0;
    ASSERT_TRUE (host.prepare (96000.0, 256, Layout::monoToStereo));
    EXPECT_EQ (info.sampleRate.load(), 96000.0);
    EXPECT_EQ (info.tempo.load(), 87.5);
}

// A slower host tempo makes a synced phrase longer than the recording buffer: the block asks for a
// larger one, and the resizing thread delivers it.
TEST (TempoLengths, TempoChangeGrowsTheRecordingBuffer)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 256));
    auto& p = *host.processor;
    host.set (ParameterIds::tempoSynced, 1.0f);
    host.set (ParameterIds::looperBufferLengthSynced, 14.0f); // one bar
    host.playHead.tempo = 120.0;
    takeOverSettings (host);
    ASSERT_EQ (p.recordingBuffer->capacity(), p.normalCapacity.load());

    host.playHead.tempo = 30.0;
    const auto needed = 384000 + 480;
    for (int attempt = 0; attempt < 400 && p.recordingBuffer->capacity() < needed; ++attempt)
    {
        takeOverSettings (host);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_GE (p.recordingBuffer->capacity(), needed);
    EXPECT_EQ (p.calculateCurrentBufferLength(), 384000);
}

// The tempo-sync switch takes effect for lengths only with the next block.
TEST (TempoLengths, TempoSyncIsTakenOverByTheBlock)
{
    EngineTestHost host;
    ASSERT_TRUE (host.prepare (48000.0, 256));
    auto& p = *host.processor;
    host.playHead.tempo = 120.0;
    host.set (ParameterIds::looperBufferLengthSeconds, 1.0f);
    host.set (ParameterIds::looperBufferLengthSynced, 9.0f);
    takeOverSettings (host);

    host.set (ParameterIds::tempoSynced, 1.0f);
    EXPECT_EQ (p.calculateCurrentBufferLength(), 48000);
    takeOverSettings (host);
    EXPECT_EQ (p.calculateCurrentBufferLength(), 24000);

    // Without a position the sync switch is still taken over.
    host.set (ParameterIds::tempoSynced, 0.0f);
    p.setPlayHead (nullptr);
    takeOverSettings (host);
    EXPECT_EQ (p.calculateCurrentBufferLength(), 48000);
}

// A host tempo below 20 BPM is kept as the host's (the sequencer follows it), but a synced loop is
// no longer than at 20 BPM: eight bars at 1 BPM would ask for hundreds of megabytes at once.
TEST (TempoLengths, TemposBelowTwentyAskForNoLongerLoopThanTwenty)
{
    struct Run
    {
        int length = 0;
        int capacity = 0;
        double engineTempo = 0.0, sequencerTempo = 0.0;
    };

    const auto runAt = [] (double tempo)
    {
        EngineTestHost host;
        Run run;
        if (! host.prepare (48000.0, 256))
            return run;
        auto& p = *host.processor;
        host.set (ParameterIds::macroMode, 1.0f);
        host.set (ParameterIds::tempoSynced, 1.0f);
        host.set (ParameterIds::macroLooperBufferLengthSynced, 13.0f); // eight bars
        host.playHead.tempo = 120.0;
        takeOverSettings (host);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        takeOverSettings (host);

        host.playHead.tempo = tempo;

        // Until the resizing thread has delivered room for the phrase and its crossfade, then once more.
        const auto wanted = p.calculateCurrentBufferLength() + 480;
        for (int attempt = 0; attempt < 400 && p.recordingBuffer->capacity() < wanted; ++attempt)
        {
            takeOverSettings (host);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        takeOverSettings (host);

        run.length = p.calculateCurrentBufferLength();
        run.capacity = p.recordingBuffer->capacity();
        run.engineTempo = p.lastHostTempo.load();
        run.sequencerTempo = p.tandemManager.pitchSequencer.playbackInfo.tempo.load();
        return run;
    };

    const auto atFloor = runAt (20.0);
    EXPECT_EQ (atFloor.length, 8 * 12 * 48000);
    ASSERT_GE (atFloor.capacity, atFloor.length);

    for (const auto tempo : { 1.0, 7.5, 19.99 })
    {
        SCOPED_TRACE (tempo);
        const auto slow = runAt (tempo);
        EXPECT_EQ (slow.length, atFloor.length);
        EXPECT_LE (slow.capacity, atFloor.capacity);
        EXPECT_EQ (slow.engineTempo, tempo);
        EXPECT_EQ (slow.sequencerTempo, tempo);
    }

    // Above the floor the loop follows the tempo as before.
    EXPECT_EQ (runAt (30.0).length, 8 * 8 * 48000);
}
