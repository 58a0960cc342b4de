#include "ModuleBench.h"

#include "sequencer/BrownianMidiModule.h"
#include "sequencer/ProbabilityMidiModule.h"
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/SquaresMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"

TESSARY_MODULE_BENCH (StepSequencerMidiModule);
TESSARY_MODULE_BENCH (TuringMachineMidiModule);
TESSARY_MODULE_BENCH (RandomizerMidiModule);
TESSARY_MODULE_BENCH (SquaresMidiModule);
TESSARY_MODULE_BENCH (BrownianMidiModule);
TESSARY_MODULE_BENCH (ProbabilityMidiModule);

namespace
{
// The note filter over a block with four note-ons, four note-offs and a controller.
void probabilityProcess (benchmark::State& state)
{
    PlaybackInfo info;
    auto module = ModuleBench::makeRunning<ProbabilityMidiModule> (info, (double) ModuleBench::blockSize);
    module->stepProbabilities.fill (0.5);

    juce::MidiBuffer events;
    for (int i = 0; i < 4; ++i)
    {
        events.addEvent (juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100), 4 + 8 * i);
        events.addEvent (juce::MidiMessage::noteOff (1, 60 + i), 64 + 8 * i);
    }
    events.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 100);

    juce::MidiBuffer midi;
    midi.ensureSize ((size_t) events.data.size() * 2);
    juce::uint64 position = 0;

    for (auto _ : state)
    {
        midi.clear();
        for (const auto metadata : events)
            midi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
        module->process (midi, ModuleBench::blockSize, position, 0, false);
        position += ModuleBench::blockSize;
        benchmark::DoNotOptimize (midi.data.begin());
    }
}
} // namespace

BENCHMARK (probabilityProcess)->Name ("ProbabilityMidiModule/process");
