/*
 * Checks how the engine reacts to parameter changes: hold times, looper fades, pitch, buffer
 * resizing, pausing and recording. Typically a test sets up loopers by hand, changes a parameter
 * or calls an operation, then processes one short block and reads the loopers' state. That block
 * matters because looper reactions wait for it, whereas pitch values, refresh flags and resize
 * requests are updated without one. Expected numbers are counted in samples at 48 kHz, so 0.1 s is
 * 4800.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "EngineTestHost.h"
#include "PlayingLoops.h"

namespace
{
using Layout = EngineTestHost::Layout;
using PlayingLoops::stateOf;

// Prepares a mono engine at 48 kHz and switches recording off, so the loopers hold just what a
// test puts in them. The result of prepare is kept in a field because a GoogleTest ASSERT can't be
// used in a constructor; each test asserts it first.
struct ReactionFixture
{
    ReactionFixture()
    {
        prepared = host.prepare (48000.0, 256, Layout::monoToMono);
        host.set (ParameterIds::recordingEnabled, 0.0f);
        run();
    }

    // Runs one block of silence by default. Tests pass 1 to read fade positions one sample after a
    // reaction.
    void run (int numSamples = 256) { host.run (numSamples, EngineTestHost::silence, 256); }

    EngineTestHost host;
    CairnV1AudioProcessor& p = *host.processor;
    bool prepared = false;
};

// Records every gesture and value change of every parameter, in order, as "id:begin", "id:end" and
// "id=value" (the value in the parameter's own units).
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    // Listening starts here, so whatever a test sets before creating the log leaves no event.
    explicit GestureLog (CairnV1AudioProcessor& processor) : p (processor)
    {
        for (auto* parameter : p.getParameters())
            parameter->addListener (this);
    }

    ~GestureLog() override
    {
        for (auto* parameter : p.getParameters())
            parameter->removeListener (this);
    }

    // Filled straight from the listener callbacks without a lock, so parameters may change on one
    // thread only while a log is attached.
    std::vector<juce::String> events;

private:
    juce::String idOf (int index) const
    {
        return dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index])->getParameterID();
    }

    void parameterValueChanged (int index, float value) override
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
        // The callback delivers a normalised value. A pitch of -5 in the range -12 to 12 arrives
        // as 7/24, about 0.2917, and is turned back and rounded so that float error can't upset
        // the comparison of texts.
        events.push_back (idOf (index) + "=" + juce::String (juce::roundToInt (parameter->convertFrom0to1 (value))));
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back (idOf (index) + (starting ? ":begin" : ":end"));
    }

    CairnV1AudioProcessor& p;
};
} // namespace

//==============================================================================
TEST (ParameterReactions, HoldTimeInSamplesAndInfinity)
{
    // The top of each range stands for an endless hold: 15 s normally, 60 s in macro mode, so 15 s
    // is endless in one mode and finite in the other. The sample count is seconds times 48000
    // either way, so 14.99 s gives 719520 and even an endless hold has a count.
    struct Case { const char* name; bool macro; const char* id; float seconds; bool forever; juce::uint64 samples; };
    const Case cases[] = {
        { "15 s is infinite", false, ParameterIds::decayRateSeconds, 15.0f, true, 720000 },
        { "14.99 s is finite", false, ParameterIds::decayRateSeconds, 14.99f, false, 719520 },
        { "1 s", false, ParameterIds::decayRateSeconds, 1.0f, false, 48000 },
        { "macro 60 s is infinite", true, ParameterIds::macroDecayRateSeconds, 60.0f, true, 2880000 },
        { "macro 15 s is finite", true, ParameterIds::macroDecayRateSeconds, 15.0f, false, 720000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReactionFixture f;
        ASSERT_TRUE (f.prepared);
        f.host.set (ParameterIds::macroMode, c.macro ? 1.0f : 0.0f);
        f.host.set (c.id, c.seconds);
        f.run();
        EXPECT_EQ (f.p.holdForever.load(), c.forever);
        EXPECT_EQ (f.p.holdSamples.load(), c.samples);
    }
}

// A finite hold restarts the hold of playing loopers in use and brings back those fading out, also on
// the way back from "Infinite"; loopers beyond the count are left alone.
TEST (ParameterReactions, HoldChangeRestartsLoopersInUse)
{
    ReactionFixture f;
    ASSERT_TRUE (f.prepared);
    // With a count of 3, slots 0 to 2 are in use and slots 3 and 4 lie beyond it.
    f.host.set (ParameterIds::looperBufferNumber, 3.0f);
    f.run();
    PlayingLoops::fillLoopers (f.p, 5);
    // Both fades began because the hold ran out.
    f.p.loopers[1]->state = LooperState::fadingOut;
    // Both fades are longer than the 1536 samples this test runs in all, so neither can end before
    // the checks.
    f.p.loopers[1]->fadeLength = 10000;
    f.p.loopers[1]->holdFade = true;
    f.p.loopers[4]->state = LooperState::fadingOut;
    f.p.loopers[4]->fadeLength = 100000;
    f.p.loopers[4]->holdFade = true;
    f.run (1024);

    ASSERT_TRUE (f.p.holdForever.load());
    f.host.set (ParameterIds::decayRateSeconds, 10.0f);
    f.run();

    EXPECT_FALSE (f.p.holdForever.load());
    EXPECT_EQ (stateOf (f.p, 0), LooperState::playing);
    // The count restarted at 0 and then advanced by the one block of 256; without the restart it
    // would be 1280.
    EXPECT_EQ (f.p.loopers[0]->samplesPlayed, 256u);
    EXPECT_EQ (stateOf (f.p, 1), LooperState::playing);
    EXPECT_EQ (f.p.loopers[1]->samplesPlayed, 256u);
    EXPECT_EQ (f.p.loopers[3]->samplesPlayed, 1024u + 256u);   // beyond the count
    EXPECT_EQ (stateOf (f.p, 4), LooperState::fadingOut);

    // Back to "Infinite": nothing restarts.
    f.host.set (ParameterIds::decayRateSeconds, 15.0f);
    f.run();
    EXPECT_TRUE (f.p.holdForever.load());
    EXPECT_EQ (f.p.loopers[0]->samplesPlayed, 512u);
}

// Looper count from 5 to 2 while all play: slots 2 to 4 fade out by the fade rule; a phrase fading in
// towards a slot beyond the count fades out within 0.1 s, one towards a slot in use goes on.
TEST (ParameterReactions, LooperCountFromFiveToTwo)
{
    for (const auto target : { 3, 1 })
    {
        SCOPED_TRACE ("phrase fading in towards slot " + std::to_string (target));
        ReactionFixture f;
        ASSERT_TRUE (f.prepared);
        f.host.set (ParameterIds::looperBufferNumber, 5.0f);
        f.host.set (ParameterIds::fadeTimePercentage, 50.0f);
        f.run();
        PlayingLoops::fillLoopers (f.p, 5);
        auto& recording = *f.p.recordingBuffer;
        PlayingLoops::load (recording, 48000, 480, LooperState::fadingIn);
        recording.fadeLength = 9600;
        // 2400 of 9600 samples is a quarter of the fade-in, so the phrase has reached a quarter of
        // its level when the count drops.
        recording.samplesPlayed = 2400;
        f.p.targetLooperIndex = target;

        f.host.set (ParameterIds::looperBufferNumber, 2.0f);
        f.run (1);

        for (int slot = 0; slot < 5; ++slot)
        {
            SCOPED_TRACE ("slot " + std::to_string (slot));
            EXPECT_EQ (stateOf (f.p, slot), slot < 2 ? LooperState::playing : LooperState::fadingOut);
            if (slot >= 2)
            {
                // The loaded phrase spans 48000 + 480 = 48480 samples, and the 50 % fade time
                // makes half of that.
                EXPECT_EQ (f.p.loopers[(size_t) slot]->fadeLength, 24240);
                EXPECT_EQ (f.p.loopers[(size_t) slot]->fadePosition, 1);
            }
        }

        if (target >= 2)
        {
            EXPECT_EQ (recording.state, LooperState::fadingOut);
            EXPECT_EQ (recording.fadeLength, 4800);
            // A fade-out of 4800 samples is down to a quarter of its level after three quarters of
            // its length, at 3600. Starting there keeps the level from jumping, and the one
            // processed sample adds 1.
            EXPECT_EQ (recording.fadePosition, 3600 + 1);
        }
        else
        {
            EXPECT_EQ (recording.state, LooperState::fadingIn);
        }

        // Raising the count changes no looper.
        f.host.set (ParameterIds::looperBufferNumber, 5.0f);
        f.run (1);
        // Slot 3 is within the count again, but its fade-out isn't taken back.
        EXPECT_EQ (stateOf (f.p, 3), LooperState::fadingOut);
    }
}

TEST (ParameterReactions, PitchAndRefreshFlags)
{
    ReactionFixture f;
    ASSERT_TRUE (f.prepared);

    f.host.set (ParameterIds::quantization, 1.0f); // octaves
    f.host.set (ParameterIds::semitonePlayback, 7.0f);
    // No block runs in this part: the change itself updates the pitch. In octaves 7 semitones go
    // to 12, which is 5 away while 0 is 7 away.
    EXPECT_EQ (f.p.currentSemitones.load(), 12);
    EXPECT_EQ (f.p.currentPitchRatio.load(), 2.0);
    f.host.set (ParameterIds::quantization, 0.0f);
    EXPECT_EQ (f.p.currentSemitones.load(), 7);
    // The comparison is exact, so the engine must hold the six-decimal 1.498307, not the full
    // 2^(7/12), which is about 1.49830708.
    EXPECT_EQ (f.p.currentPitchRatio.load(), 1.498307);

    struct FlagCase { const char* id; float value; std::atomic<bool>* flag; };
    const FlagCase flags[] = { { ParameterIds::reversePlayback, 1.0f, &f.p.reverseChanged },
                               { ParameterIds::tempoSynced, 1.0f, &f.p.lengthControlsChanged },
                               { ParameterIds::macroMode, 1.0f, &f.p.lengthControlsChanged } };
    for (const auto& c : flags)
    {
        SCOPED_TRACE (c.id);
        f.p.reverseChanged = false;
        f.p.lengthControlsChanged = false;
        f.host.set (c.id, c.value);
        EXPECT_TRUE (c.flag->load());
    }
}

// A length that grows asks for a buffer once, 100 ms after its last growth; a shorter one at once.
TEST (ParameterReactions, GrowingLengthsWaitShorterOnesResizeAtOnce)
{
    ReactionFixture f;
    ASSERT_TRUE (f.prepared);
    f.host.set (ParameterIds::macroMode, 1.0f);
    f.host.set (ParameterIds::macroLooperBufferLengthSeconds, 10.0f);
    f.run(); // macro mode and the length are taken over

    f.host.set (ParameterIds::macroLooperBufferLengthSeconds, 20.0f);
    // 20 s at 48 kHz is 960000 samples; the tolerance of 2 absorbs float rounding of the length.
    EXPECT_NEAR (f.p.pendingResizeLength.load(), 960000, 2);
    EXPECT_TRUE (f.p.isTimerRunning());

    f.host.set (ParameterIds::macroLooperBufferLengthSeconds, 12.0f);
    // 12 s is longer than the first 10 s but shorter than the 20 s just asked for, and the latter
    // decides. The waiting request is withdrawn, which reads as 0.
    EXPECT_EQ (f.p.pendingResizeLength.load(), 0);

    // After a shrink any change counts as growth.
    f.host.set (ParameterIds::macroLooperBufferLengthSeconds, 5.0f);
    EXPECT_NEAR (f.p.pendingResizeLength.load(), 240000, 2);
    f.p.stopTimer();
}

//==============================================================================
// Every operation of the window is a host gesture: begin, set, end on the parameter it changes.
TEST (ParameterReactions, TogglesAreHostGestures)
{
    // setUp runs before the log listens and operation after it, so expected lists the events of
    // the operation alone. Order counts: where one press changes two parameters, the first gesture
    // ends before the second begins.
    struct Case
    {
        const char* name;
        std::function<void (EngineTestHost&)> setUp;
        std::function<void (CairnV1AudioProcessor&)> operation;
        std::vector<juce::String> expected;
    };

    // A value event appears when the value really changes, so a pitch that is already set leaves
    // only begin and end, while an out-of-range pitch opens no gesture. Cases with an empty setUp
    // start from the defaults, for example transport control at 1, which steps to 2. The last
    // choice wraps round: transport 3 and quantization 2 both go to 0. Some presses move a second
    // parameter as well; for tempo sync and performance mode this happens in one direction only.
    const std::vector<Case> cases = {
        { "pitch in range", [] (EngineTestHost&) {}, [] (CairnV1AudioProcessor& p) { p.setSemitonePitch (-5); },
          { "semitonePlayback:begin", "semitonePlayback=-5", "semitonePlayback:end" } },
        { "pitch already set: a gesture without a change", [] (EngineTestHost& h) { h.set (ParameterIds::semitonePlayback, 4.0f); },
          [] (CairnV1AudioProcessor& p) { p.setSemitonePitch (4); }, { "semitonePlayback:begin", "semitonePlayback:end" } },
        { "pitch 13 does nothing", [] (EngineTestHost&) {}, [] (CairnV1AudioProcessor& p) { p.setSemitonePitch (13); }, {} },
        { "pitch -13 does nothing", [] (EngineTestHost&) {}, [] (CairnV1AudioProcessor& p) { p.setSemitonePitch (-13); }, {} },
        { "recording off", [] (EngineTestHost& h) { h.set (ParameterIds::recordingEnabled, 1.0f); },
          [] (CairnV1AudioProcessor& p) { p.toggleRecordingEnabled(); },
          { "recordingEnabled:begin", "recordingEnabled=0", "recordingEnabled:end" } },
        { "tempo sync on sets the jitter to 0", [] (EngineTestHost& h) { h.set (ParameterIds::slopCoefficient, 40.0f); },
          [] (CairnV1AudioProcessor& p) { p.toggleTempoSync(); },
          { "tempoSynced:begin", "tempoSynced=1", "tempoSynced:end", "slopCoefficient:begin", "slopCoefficient=0",
            "slopCoefficient:end" } },
        { "tempo sync off leaves the jitter",
          [] (EngineTestHost& h) { h.set (ParameterIds::slopCoefficient, 40.0f); h.set (ParameterIds::tempoSynced, 1.0f); },
          [] (CairnV1AudioProcessor& p) { p.toggleTempoSync(); }, { "tempoSynced:begin", "tempoSynced=0", "tempoSynced:end" } },
        { "macro mode on: fade time in seconds", [] (EngineTestHost&) {}, [] (CairnV1AudioProcessor& p) { p.toggleMacroMode(); },
          { "macroMode:begin", "macroMode=1", "macroMode:end", "fadeTimeMode:begin", "fadeTimeMode=1", "fadeTimeMode:end" } },
        { "macro mode off: fade time as a percentage",
          [] (EngineTestHost& h) { h.set (ParameterIds::macroMode, 1.0f); h.set (ParameterIds::fadeTimeMode, 1.0f); },
          [] (CairnV1AudioProcessor& p) { p.toggleMacroMode(); },
          { "macroMode:begin", "macroMode=0", "macroMode:end", "fadeTimeMode:begin", "fadeTimeMode=0", "fadeTimeMode:end" } },
        { "performance mode on", [] (EngineTestHost&) {}, [] (CairnV1AudioProcessor& p) { p.toggleLiveMode(); },
          { "liveMode:begin", "liveMode=1", "liveMode:end" } },
        { "performance mode off switches recording on",
          [] (EngineTestHost& h) { h.set (ParameterIds::liveMode, 1.0f); h.set (ParameterIds::recordingEnabled, 0.0f); },
          [] (CairnV1AudioProcessor& p) { p.toggleLiveMode(); },
          { "liveMode:begin", "liveMode=0", "liveMode:end", "recordingEnabled:begin", "recordingEnabled=1", "recordingEnabled:end" } },
        { "transport: Stop to No transport control", [] (EngineTestHost& h) { h.set (ParameterIds::transportControl, 3.0f); },
          [] (CairnV1AudioProcessor& p) { p.toggleTransportControl(); },
          { "transportControl:begin", "transportControl=0", "transportControl:end" } },
        { "transport: Pause to Restart", [] (EngineTestHost&) {}, [] (CairnV1AudioProcessor& p) { p.toggleTransportControl(); },
          { "transportControl:begin", "transportControl=2", "transportControl:end" } },
        { "quantisation: Octaves and fifths to None", [] (EngineTestHost& h) { h.set (ParameterIds::quantization, 2.0f); },
          [] (CairnV1AudioProcessor& p) { p.toggleQuantization(); },
          { "quantization:begin", "quantization=0", "quantization:end" } },
        { "quantisation: None to Octaves", [] (EngineTestHost&) {}, [] (CairnV1AudioProcessor& p) { p.toggleQuantization(); },
          { "quantization:begin", "quantization=1", "quantization:end" } },
        { "fade time mode: Percentage to Seconds", [] (EngineTestHost&) {}, [] (CairnV1AudioProcessor& p) { p.toggleFadeTimeMode(); },
          { "fadeTimeMode:begin", "fadeTimeMode=1", "fadeTimeMode:end" } },
        { "fade time mode: Seconds to Percentage", [] (EngineTestHost& h) { h.set (ParameterIds::fadeTimeMode, 1.0f); },
          [] (CairnV1AudioProcessor& p) { p.toggleFadeTimeMode(); },
          { "fadeTimeMode:begin", "fadeTimeMode=0", "fadeTimeMode:end" } },
    };

    // Prepared and not: the gestures and values are the same either way.
    for (const auto prepared : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (prepared ? " (prepared)" : " (not prepared)"));
            EngineTestHost host;
            if (prepared)
                ASSERT_TRUE (host.prepare (48000.0, 256));
            c.setUp (host);
            GestureLog log (*host.processor);
            c.operation (*host.processor);
            EXPECT_EQ (log.events, c.expected);
            host.processor->stopTimer();
        }
    }
}

// Switching macro mode empties every record whatever it holds: playing loopers fade out, paused ones
// are dropped at once, a phrase fading in fades out within 0.1 s from the level it had reached.
TEST (ParameterReactions, MacroModeSwitchEmptiesEveryRecord)
{
    for (const auto toMacro : { true, false })
    {
        SCOPED_TRACE (toMacro ? "on" : "off");
        ReactionFixture f;
        ASSERT_TRUE (f.prepared);
        // To be switched off, the mode must first be on. The block takes over that first switch,
        // so its emptying can't hit the loopers loaded below.
        if (! toMacro)
        {
            f.host.set (ParameterIds::macroMode, 1.0f);
            f.run();
        }
        PlayingLoops::fillLoopers (f.p, 3);
        f.p.loopers[2]->state = LooperState::paused;
        auto& recording = *f.p.recordingBuffer;
        PlayingLoops::load (recording, 48000, 480, LooperState::fadingIn);
        // 12000 of 48000 is a quarter level again, but with other lengths than in the looper count
        // test. The fade-out still starts at 3600, since its start follows from the level reached
        // and not from the samples played.
        recording.fadeLength = 48000;
        recording.samplesPlayed = 12000;

        f.p.toggleMacroMode();
        f.run (1);
        EXPECT_EQ (stateOf (f.p, 0), LooperState::fadingOut);
        EXPECT_EQ (stateOf (f.p, 1), LooperState::fadingOut);
        EXPECT_EQ (stateOf (f.p, 2), LooperState::empty);
        EXPECT_EQ (recording.state, LooperState::fadingOut);
        EXPECT_EQ (recording.fadeLength, 4800);
        EXPECT_EQ (recording.fadePosition, 3600 + 1); // from the quarter level its fade-in had reached
        EXPECT_EQ (f.p.macroModeParam->get(), toMacro);
        f.p.stopTimer();
    }
}

// Leaving performance mode while paused resumes the loopers at the next block.
TEST (ParameterReactions, LeavingPerformanceModeResumes)
{
    ReactionFixture f;
    ASSERT_TRUE (f.prepared);
    f.host.set (ParameterIds::liveMode, 1.0f);
    PlayingLoops::fillLoopers (f.p, 1);
    f.p.pauseRequested = true;
    f.run();
    ASSERT_TRUE (f.p.isPaused.load());

    // The toggle raises the resume request and switches recording on at once, before a block runs.
    // The fixture had switched recording off, so the check below proves a change.
    f.p.toggleLiveMode();
    EXPECT_TRUE (f.p.resumeRequested.load());
    EXPECT_TRUE (f.p.recordingEnabledParam->get());
    f.run();
    EXPECT_FALSE (f.p.isPaused.load());
    EXPECT_EQ (stateOf (f.p, 0), LooperState::playing);
}

// The emptying a macro switch asks for fades with the rule that held when the switch was made,
// not with the one the switch itself sets a moment later.
TEST (ParameterReactions, MacroSwitchFadesWithTheOldModesFadeRule)
{
    // The fade lengths tell the two rules apart: 0.5 s is 24000 samples, 100 % of a loaded phrase
    // is 48000 + 480 = 48480. The toggle sets the macro mode first and the fade time mode after
    // it, so by the next block the parameters already describe the new rule and the engine must
    // use the earlier one.
    const struct
    {
        const char* name;
        bool macroBefore;
        int fadeLength;
    } cases[] = {
        { "macro off: the old 0.5 s", true, 24000 },
        { "macro on: the old 100 % of the phrase", false, 48480 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReactionFixture f;
        ASSERT_TRUE (f.prepared);
        if (c.macroBefore)
        {
            // The toggle is used rather than setting the parameter, since it also puts the fade
            // time in seconds. The block then finishes this first switch before the loopers are
            // loaded.
            f.p.toggleMacroMode();
            f.run();
        }

        PlayingLoops::fillLoopers (f.p, 3);
        f.p.toggleMacroMode();
        EXPECT_NE (f.p.macroModeParam->get(), c.macroBefore);
        f.run (1);

        for (int slot = 0; slot < 3; ++slot)
        {
            EXPECT_EQ (stateOf (f.p, slot), LooperState::fadingOut);
            EXPECT_EQ (f.p.loopers[(size_t) slot]->fadeLength, c.fadeLength);
        }
    }
}

// A count drop during a recording towards a slot at or beyond the new count abandons the recording,
// as a pause does; a recording towards a slot still in use goes on.
TEST (ParameterReactions, LooperCountDropAbandonsARecordingTowardsADroppedSlot)
{
    // A sine with a peak of 0.6, about -4.4 dB, well above the default threshold of -30 dB, so it
    // starts a recording.
    const auto loud = [] (juce::int64 t, int) { return 0.6f * (float) std::sin (0.05 * (double) t); };

    for (const auto emptySlot : { 4, 1 })
    {
        SCOPED_TRACE ("recording towards slot " + std::to_string (emptySlot));
        ReactionFixture f;
        ASSERT_TRUE (f.prepared);
        f.host.set (ParameterIds::recordingEnabled, 1.0f);
        f.host.set (ParameterIds::looperBufferNumber, 5.0f);
        f.run();
        for (int slot = 0; slot < 5; ++slot)
            if (slot != emptySlot)
                PlayingLoops::load (*f.p.loopers[(size_t) slot], 48000, 480);

        f.host.run (512, loud, 256);
        ASSERT_TRUE (f.p.isRecording.load());
        ASSERT_EQ (f.p.targetLooperIndex.load(), emptySlot);

        f.host.set (ParameterIds::looperBufferNumber, 2.0f);
        f.host.run (256, loud, 256);

        // The loud input goes on, so a new recording may begin; the check rules out only one that
        // still heads for slot 2 or above.
        if (emptySlot >= 2)
            EXPECT_FALSE (f.p.isRecording.load() && f.p.targetLooperIndex.load() >= 2);
        else
            EXPECT_TRUE (f.p.isRecording.load() && f.p.targetLooperIndex.load() == emptySlot);
    }
}

// While no block runs (a stopped engine, a suspended track) changes pile up; none is lost: the hold
// takes its latest value and the emptying of a macro switch still happens, with the old fade rule.
TEST (ParameterReactions, NoChangeIsLostWhileNoBlockRuns)
{
    ReactionFixture f;
    ASSERT_TRUE (f.prepared);
    PlayingLoops::fillLoopers (f.p, 3);

    for (int i = 0; i < 300; ++i)
        f.host.set (ParameterIds::decayRateSeconds, 1.0f + (float) (i % 13));
    // 300 changes came before this with no block in between, and the 2 s set last is the value
    // that must count.
    f.host.set (ParameterIds::decayRateSeconds, 2.0f);
    f.p.toggleMacroMode();
    f.run (1);

    EXPECT_TRUE (f.p.holdForever.load()); // the macro hold's default is its maximum
    for (int slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE ("slot " + std::to_string (slot));
        EXPECT_EQ (stateOf (f.p, slot), LooperState::fadingOut);
        EXPECT_EQ (f.p.loopers[(size_t) slot]->fadeLength, 48480);
    }

    f.p.toggleMacroMode();
    for (int i = 0; i < 300; ++i)
        f.host.set (ParameterIds::looperBufferNumber, (float) (1 + i % 5));
    f.run (1);
    // Back in normal mode the hold is again the 2 s set before the first switch, 96000 samples:
    // the macro hold had only taken its place.
    EXPECT_EQ (f.p.holdSamples.load(), (juce::uint64) (2.0f * 48000.0f));
    EXPECT_FALSE (f.p.holdForever.load());
}
