/*
 * Runs chord, limiter and rhythm modules through random key presses cut into random windows, and
 * checks that no note they send is left sounding. Each table row pairs a name with a factory; the
 * loop at the end builds a new module from it for each run, sets it running and hands it to
 * expectEveryNoteEnds, which presses keys, releases them and stops the module. The modules share
 * one PlaybackInfo.
 */
#include <gtest/gtest.h>

#include "RandomWindowNoteRun.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/RhythmMidiModule.h"

#include <functional>
#include <memory>

// The note-making kinds that hold notes across windows, in the settings that map, drop, add or
// delay notes: whatever they do, what they send must end every note it begins.
TEST (RandomWindowNotes, ChordLimiterAndRhythmEndEveryNoteTheySend)
{
    // Declared before info, which keeps a pointer to it, so that it is destroyed after info.
    juce::AudioParameterInt channel { "channel", "Channel", 0, 16, 1 };
    PlaybackInfo info;
    info.sampleRate = 48000.0;
    info.channelParameters[0] = &channel;
    info.quantizedPitches = { 0, 2, 4, 5, 7, 9, 11 };

    const auto limiter = [&info] (int mode, int bottom, int top)
    {
        // The settings are captured by value because the factory runs long after this lambda's
        // parameters are gone; info outlives it and can stay a reference.
        return [&info, mode, bottom, top]
        {
            auto m = std::make_unique<LimiterMidiModule> (info, nullptr);
            m->limitMode = mode;
            // The run presses keys 60 to 65 only. The ranges used below, 61 to 63 and 62 to 63,
            // leave keys outside on both sides.
            m->rangeBottom = bottom;
            m->rangeTop = top;
            return std::unique_ptr<MidiModule> (std::move (m));
        };
    };
    const auto rhythm = [&info] (MidiModule::MidiModuleType type, int mode, bool lastNote)
    {
        return [&info, type, mode, lastNote]
        {
            auto m = std::make_unique<RhythmMidiModule> (info, nullptr);
            m->progression.synced = false;
            // 70 samples at 48000 a second, so several steps fall in each 256-sample block and
            // notes can begin or end inside a window.
            m->progression.seconds = 70.0 / 48000.0;
            m->setModuleType (type, false, true);
            m->rhythmMode = mode;
            m->useLastNote = lastNote;
            return std::unique_ptr<MidiModule> (std::move (m));
        };
    };

    const struct
    {
        const char* name;
        std::function<std::unique_ptr<MidiModule>()> make;
    } cases[] {
        { "chord, third and fifth", [&info] { return std::unique_ptr<MidiModule> (std::make_unique<ChordMidiModule> (info, nullptr)); } },
        { "chord, harmonies landing on played keys",
          [&info]
          {
              auto m = std::make_unique<ChordMidiModule> (info, nullptr);
              m->harmonies = { { { 1, true }, { -1, true }, { 2, true }, { 0, true }, { 7, true } } };
              return std::unique_ptr<MidiModule> (std::move (m));
          } },
        { "limiter fold", limiter (LimiterMidiModule::FOLD, 61, 63) },
        { "limiter mute", limiter (LimiterMidiModule::MUTE, 61, 63) },
        { "limiter clamp", limiter (LimiterMidiModule::CLAMP, 62, 63) },
        { "limiter pass", limiter (LimiterMidiModule::PASS, 61, 63) },
        { "rhythm generating", rhythm (MidiModule::GENERATE, RhythmMidiModule::GATE, false) },
        { "rhythm generating the last note", rhythm (MidiModule::GENERATE, RhythmMidiModule::GATE, true) },
        { "rhythm gate", rhythm (MidiModule::MODIFY, RhythmMidiModule::GATE, false) },
        { "rhythm quantising the last", rhythm (MidiModule::MODIFY, RhythmMidiModule::QUANTIZE_LAST, false) },
        { "rhythm quantising all", rhythm (MidiModule::MODIFY, RhythmMidiModule::QUANTIZE_ALL, false) },
    };

    // One generator serves all 11 * 8 = 88 runs. Presses differ from run to run yet repeat exactly
    // between executions, and adding or moving a case changes what the later ones receive.
    juce::Random random (31);
    for (const auto& c : cases)
        for (int run = 0; run < 8; ++run)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", run " << run);
            auto module = c.make();
            module->runState = MidiModule::running;
            RandomWindowNoteRun::expectEveryNoteEnds (*module, random);
        }
}
