/*
 * Times the note-handling module kinds in two ways. One asks for pitches and advances the step
 * clock through the shared block driver; the other hands process the same busy MIDI block again
 * and again. Each benchmark builds its own running module before its timed loop, so setup is not
 * measured, and the registrations at the end pair each function with the name it reports under.
 */
#include "ModuleBench.h"

#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/TimingMidiModule.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
template <typename Kind>
void noteKindBlock (benchmark::State& state)
{
    ModuleBench::block<Kind> (state);
}

// The rhythm, and timing delaying by steps, with a step every sample.
void rhythmOneSampleSteps (benchmark::State& state)
{
    ModuleBench::oneSampleSteps<RhythmMidiModule> (state);
}

void timingOneSampleSteps (benchmark::State& state)
{
    PlaybackInfo info;
    info.blockSize = ModuleBench::blockSize;
    // A step of 1.0 sample can cut the 128-sample block into as many as 128 pieces, so one
    // iteration makes up to 128 * 5 = 640 getPitch calls.
    auto module = ModuleBench::makeRunning<TimingMidiModule> (info, 1.0);
    module->timingMode = TimingMidiModule::STEP_DELAYS;
    module->reserveForBlockSize (ModuleBench::blockSize);
    for (auto _ : state)
        ModuleBench::runBlock (*module, ModuleBench::blockSize);
}

// The note output over a block with four note-ons, four note-offs and a controller.
template <typename Kind>
void noteKindProcess (benchmark::State& state)
{
    // Declared before info and the module because info holds a pointer to it: locals are destroyed
    // in reverse order, so the parameter outlives both.
    juce::AudioParameterInt channel { "channel", "Channel", 0, 16, 1 };
    PlaybackInfo info;
    info.channelParameters[0] = &channel;
    auto module = ModuleBench::makeRunning<Kind> (info, (double) ModuleBench::blockSize);
    // These branches must be if constexpr: they name members of one kind, and a plain if would
    // have to compile for the other kinds too.
    if constexpr (std::is_same_v<Kind, TimingMidiModule>)
    {
        module->timingMode = TimingMidiModule::STEP_DELAYS;
        module->stepDelaysMs.fill (1);
    }
    if constexpr (std::is_same_v<Kind, RhythmMidiModule>)
        module->setModuleType (MidiModule::MODIFY, false, true);
    if constexpr (std::is_same_v<Kind, ChannelsMidiModule>)
        module->outputChannels = { 1, 2, 3, 0, 0 };

    // Reserves eight times the bytes of the block's own events, so events that a kind adds have
    // room before timing starts.
    ModuleBench::processBusyBlocks (state, *module, 8);
}
} // namespace

// TESSARY_MODULE_BENCH would add a one-sample-step run for each kind; here just the rhythm and
// timing kinds have one.
BENCHMARK (noteKindBlock<ChordMidiModule>)->Name ("ChordMidiModule/block");
BENCHMARK (noteKindBlock<ChannelsMidiModule>)->Name ("ChannelsMidiModule/block");
BENCHMARK (noteKindBlock<RhythmMidiModule>)->Name ("RhythmMidiModule/block");
BENCHMARK (noteKindBlock<LimiterMidiModule>)->Name ("LimiterMidiModule/block");
BENCHMARK (noteKindBlock<TimingMidiModule>)->Name ("TimingMidiModule/block");
BENCHMARK (rhythmOneSampleSteps)->Name ("RhythmMidiModule/oneSampleSteps");
BENCHMARK (timingOneSampleSteps)->Name ("TimingMidiModule/oneSampleSteps");
BENCHMARK (noteKindProcess<ChordMidiModule>)->Name ("ChordMidiModule/process");
BENCHMARK (noteKindProcess<ChannelsMidiModule>)->Name ("ChannelsMidiModule/process");
BENCHMARK (noteKindProcess<RhythmMidiModule>)->Name ("RhythmMidiModule/process");
BENCHMARK (noteKindProcess<LimiterMidiModule>)->Name ("LimiterMidiModule/process");
BENCHMARK (noteKindProcess<TimingMidiModule>)->Name ("TimingMidiModule/process");
