#include <gtest/gtest.h>

#include "MidiHostStandIn.h"
#include "sequencer/SquaresMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"

namespace
{
using Event = MidiHostStandIn::Event;

// A playing module in GENERATE mode with a timed step every 100 samples.
template <typename Kind>
void playEvery100Samples (Kind& module)
{
    module.progression.synced = false;
    module.progression.seconds = 100.0 / 48000.0;
    module.runState = MidiModule::running;
}

std::vector<Event> noteOns (const juce::MidiBuffer& buffer)
{
    std::vector<Event> result;
    for (const auto& e : MidiHostStandIn::events (buffer))
        if ((e.status & 0xF0) == 0x90)
            result.push_back (e);
    return result;
}
} // namespace

// The step sequencer's stages shape its generated notes: a disabled stage makes none, a stage's
// velocity scales the note's, and its gate length shortens the note.
TEST (StepSequencerMidiModuleNotes, StagesGateScaleAndShortenGeneratedNotes)
{
    PlaybackInfo info;
    MidiHostStandIn host (info);
    StepSequencerMidiModule module (info, nullptr);
    for (int stage = 0; stage < 8; ++stage)
        module.table.stages[(size_t) stage].value = 60 + 2 * stage;
    module.table.stages[1].enabled = false;
    module.table.stages[2].velocity = 0.5;
    module.table.stages[0].gateLength = 0.5;
    playEvery100Samples (module);

    const auto out = host.run (module, {}, 400);

    EXPECT_EQ (noteOns (out), (std::vector<Event> { { 0, 0x90, 60, 101 }, { 200, 0x90, 64, 50 }, { 300, 0x90, 66, 101 } }));

    // The first note, at half the step's gate, ends at sample 50.
    bool endedAt50 = false;
    for (const auto& e : MidiHostStandIn::events (out))
        endedAt50 = endedAt50 || ((e.status & 0xF0) == 0x80 && e.note == 60 && e.sample == 50);
    EXPECT_TRUE (endedAt50);
}

// The squares' notes take the mean velocity of the squares that are on.
TEST (SquaresMidiModuleNotes, VelocityIsTheMeanOfTheSquaresOn)
{
    PlaybackInfo info;
    info.octave = 3; // notes from 60 up
    MidiHostStandIn host (info);
    SquaresMidiModule module (info, nullptr);
    module.data.squares[0].velocity = 0.5;
    module.data.squares[1].velocity = 0.25;
    playEvery100Samples (module);

    // Steps 0..3 turn on: nothing, square 0, square 1, squares 0 and 1.
    const auto out = host.run (module, {}, 400);
    EXPECT_EQ (noteOns (out), (std::vector<Event> { { 0, 0x90, 60, 101 }, { 100, 0x90, 62, 50 },
                                                    { 200, 0x90, 64, 25 }, { 300, 0x90, 66, 37 } }));
}
