#pragma once

#include <benchmark/benchmark.h>

#include "sequencer/MidiModule.h"
#include "sequencer/PerThreadRandom.h"

#include <memory>

// Drives a pitch module as the audio block drives the sequencer's first module: the block is cut
// at the module's timed step boundaries, and each piece asks the pitch of the five loopers' voices
// and then advances the step clock.
namespace ModuleBench
{
constexpr int blockSize = 128;
constexpr double sampleRate = 48000.0;

inline void runBlock (MidiModule& module, int numSamples)
{
    const auto& boundaries = module.getUpcomingRegularProgressionEvents (numSamples);
    int start = 0;
    size_t next = 0;

    while (start < numSamples)
    {
        while (next < boundaries.size() && boundaries[next] <= start)
            ++next;
        const int end = next < boundaries.size() ? juce::jmin (boundaries[next], numSamples) : numSamples;

        for (int voice = 0; voice < 5; ++voice)
            benchmark::DoNotOptimize (module.getPitch (voice));
        module.increment (end - start, false);

        start = end;
    }
}

// A playing module of the kind with timed steps of the given length in samples.
template <typename Kind>
std::unique_ptr<Kind> makeRunning (PlaybackInfo& info, double stepSamples)
{
    PerThreadRandom::seedThisThreadForTesting (1);
    auto module = std::make_unique<Kind> (info, nullptr);
    module->progression.style = MidiModule::REGULAR;
    module->progression.synced = false;
    module->progression.seconds = stepSamples / sampleRate;
    module->runState = MidiModule::running;
    return module;
}

// One block at 48 kHz with a step as long as the block.
template <typename Kind>
void block (benchmark::State& state)
{
    PlaybackInfo info;
    auto module = makeRunning<Kind> (info, (double) blockSize);
    for (auto _ : state)
        runBlock (*module, blockSize);
}

// The same with a step every sample: the most pieces a block can have.
template <typename Kind>
void oneSampleSteps (benchmark::State& state)
{
    PlaybackInfo info;
    info.blockSize = blockSize;
    auto module = makeRunning<Kind> (info, 1.0);
    module->reserveForBlockSize (blockSize);
    for (auto _ : state)
        runBlock (*module, blockSize);
}
// Times process on a busy block (four notes on and off and a controller change) played again and
// again, as the audio block hands a note kind its MIDI.
inline void processBusyBlocks (benchmark::State& state, MidiModule& module, size_t reserveFactor)
{
    juce::MidiBuffer events;
    for (int i = 0; i < 4; ++i)
    {
        events.addEvent (juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100), 4 + 8 * i);
        events.addEvent (juce::MidiMessage::noteOff (1, 60 + i), 64 + 8 * i);
    }
    events.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 100);

    juce::MidiBuffer midi;
    midi.ensureSize ((size_t) events.data.size() * reserveFactor);
    juce::uint64 position = 0;

    for (auto _ : state)
    {
        midi.clear();
        for (const auto metadata : events)
            midi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
        module.process (midi, blockSize, position, 0, false);
        position += blockSize;
        benchmark::DoNotOptimize (midi.data.begin());
    }
}
} // namespace ModuleBench

// Registers <Kind>/block and <Kind>/oneSampleSteps.
#define TESSARY_MODULE_BENCH(Kind)                                                              \
    BENCHMARK (ModuleBench::block<Kind>)->Name (#Kind "/block");                               \
    BENCHMARK (ModuleBench::oneSampleSteps<Kind>)->Name (#Kind "/oneSampleSteps")
