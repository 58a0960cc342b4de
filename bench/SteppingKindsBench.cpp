/*
 * Times the kinds that step through pitches, each with one step per block and with one step per
 * sample, and adds a MIDI filtering run for the probability kind.
 */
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
    // Set after makeRunning, which has already seeded this thread's random numbers with a fixed
    // value, so runs start alike.
    module->stepProbabilities.fill (0.5);

    // Twice the events' bytes are reserved here.
    ModuleBench::processBusyBlocks (state, *module, 2);
}
} // namespace

BENCHMARK (probabilityProcess)->Name ("ProbabilityMidiModule/process");
