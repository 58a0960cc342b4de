/*
 * Times processBlock over synthetic audio for several block sizes and prints a table with one
 * wall-clock and one CPU-time row for each. runBench picks the sizes and calls benchOnce, which
 * builds a new processor, warms it up, then times each block and, right after it, the control
 * kernel. BlockTimes reduces the samples to total, mean, 99.9th percentile and maximum. Memory is
 * reported once at the end, since the peak belongs to the whole process.
 */
#include "Bench.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <ctime>
#include <sys/resource.h>

#include "ControlKernel.h"
#include "RenderHost.h"
#include "processor/PluginProcessor.h"

namespace
{
constexpr double twoPi = 6.283185307179586;

// A phrase every 0.35 s: tones with a little noise, loud enough to keep the limiter working.
float benchInput (juce::int64 t, int channel, double rate, juce::Random& noise)
{
    // At 48000 Hz a phrase lasts 16800 samples, of which the first 5760 or so sound and the rest
    // are silent.
    const auto period = (juce::int64) (0.35 * rate);
    const auto within = t % period;
    if (within > (juce::int64) (0.12 * rate))
        return 0.0f;

    // Seven pitches in turn, from 180 Hz up to about 687 Hz (180 x 1.25^6), then over again. The
    // second channel is slightly detuned so that the two are not identical.
    const auto phrase = (double) (t / period % 7);
    const auto frequency = 180.0 * std::pow (1.25, phrase) * (channel == 0 ? 1.0 : 1.003);
    const auto envelope = std::exp (-(double) within / (0.05 * rate));
    // The tone starts at a peak of 1.4, above full scale, and has decayed to about 9% of that when
    // the phrase falls silent.
    return (float) (1.4 * envelope * std::sin (twoPi * frequency * (double) t / rate)) + 0.05f * (noise.nextFloat() - 0.5f);
}

// Time this thread has run, which a busy machine's other work does not inflate.
double threadCpuMicros()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1.0e6 + (double) now.tv_nsec * 1.0e-3;
}

struct BlockTimes
{
    double total = 0.0, mean = 0.0, p999 = 0.0, max = 0.0;

    // Takes the vector by value because it sorts it. An empty one gives zeros throughout: the
    // divisor is at least 1 and the percentile is skipped.
    static BlockTimes of (std::vector<double> micros)
    {
        BlockTimes times;
        for (const auto m : micros)
            times.total += m;
        times.mean = times.total / (double) juce::jmax ((size_t) 1, micros.size());
        std::sort (micros.begin(), micros.end());
        if (! micros.empty())
        {
            // With 7500 blocks the index is floor (0.999 x 7499) = 7491, which leaves the eight
            // slowest blocks above it.
            times.p999 = micros[(size_t) std::floor (0.999 * (double) (micros.size() - 1))];
            times.max = micros.back();
        }
        return times;
    }
};

// Linux gives this figure in kilobytes. It is a high-water mark that never falls, so it covers
// everything the process has done up to the call.
long peakResidentKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct BenchResult
{
    int blockSize = 0;
    double audioSeconds = 0.0, periodMicros = 0.0;
    BlockTimes wall, cpu;
    double controlWallMax = 0.0, controlCpuMax = 0.0;
    double busyLoopers = 0.0;
    juce::int64 loopBytes = 0;
};

// Runs one block size on a processor of its own, so no loops or settings carry over from the size
// before. A failure is reported through error, and the result is then incomplete and must not be
// used.
BenchResult benchOnce (const RenderOptions& options, double rate, int blockSize, juce::String& error)
{
    BenchResult result;
    result.blockSize = blockSize;

    auto processor = std::make_unique<CairnV1AudioProcessor>();
    // With no seed given, 1 is used, so repeated runs start from the same random state.
    processor->setRandomSeed (options.seed.value_or (1));

    // Every path at work: five loopers that keep playing, pitch, jitter, skips, short fades.
    error = RenderHost::applyParameterValues (*processor, { { ParameterIds::looperBufferNumber, "5" },
                                                            { ParameterIds::looperBufferLengthSeconds, "1" },
                                                            { ParameterIds::semitonePlayback, "7" },
                                                            { ParameterIds::slopCoefficient, "30" },
                                                            { ParameterIds::randomSkipPercentage, "20" },
                                                            { ParameterIds::fadeTimePercentage, "10" },
                                                            { ParameterIds::wetVolumePercent, "90" },
                                                            { ParameterIds::dryVolumePercent, "80" } });
    // The caller's values go in second and so override the defaults above.
    if (error.isEmpty())
        error = RenderHost::applyParameterValues (*processor, options.parameterValues);
    if (error.isNotEmpty())
        return result;

    // A copy, so that this run's block size replaces the requested one and block size variation is
    // off; the timings are all compared with one fixed period.
    auto benchOptions = options;
    benchOptions.blockSize = blockSize;
    benchOptions.varyBlockSizes = false;
    RenderHost host (benchOptions);
    if (error = host.prepare (*processor, rate, RenderHost::Timing::realTime); error.isNotEmpty())
        return result;

    // The parameter reactions take over the pitch and the hold when they exist; set what they would.
    processor->currentPitchRatio = processor->getPitchRatio (processor->getQuantizedPitch (juce::roundToInt (processor->semitonePlaybackParam->get())));
    processor->decayRateUpdated();

    auto* highpass = processor->parameterState.getParameter (ParameterIds::highpassFrequency);
    auto* lowpass = processor->parameterState.getParameter (ParameterIds::lowpassFrequency);
    auto* reverse = processor->parameterState.getParameter (ParameterIds::reversePlayback);

    const auto inputs = options.numInputChannels();
    // The block is processed in place, so it must hold the wider of the two sides.
    const auto channels = juce::jmax (inputs, options.numOutputChannels());
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    juce::Random noise (3);

    const auto warmUp = (juce::int64) (8.0 * rate);
    const auto measured = (juce::int64) (options.benchSeconds * rate);
    std::vector<double> wallMicros, cpuMicros;
    // Room is made beforehand so that storing a time does not reallocate in the middle of the
    // measurement. The extra 1 covers a last block that starts inside the measured span but runs
    // past it.
    wallMicros.reserve ((size_t) (measured / blockSize + 1));
    cpuMicros.reserve ((size_t) (measured / blockSize + 1));

    juce::int64 busyCount = 0, blocksCounted = 0;

    for (juce::int64 t = 0; t < warmUp + measured; t += blockSize)
    {
        // Filters that move and a direction that turns now and then, as automation would do.
        const auto seconds = (double) t / rate;
        // Normalised values: the highpass sweeps 0 to 0.3 in about 9 s and the lowpass 0.3 to 0.9
        // in about 5.7 s, so the two drift against each other.
        highpass->setValueNotifyingHost ((float) (0.15 + 0.15 * std::sin (seconds * 0.7)));
        lowpass->setValueNotifyingHost ((float) (0.6 + 0.3 * std::sin (seconds * 1.1)));
        // Counted in blocks: at 48000 Hz and 64 samples the direction flips every 1875 blocks,
        // starting with the very first.
        if (t / blockSize % (juce::int64) (2.5 * rate / blockSize) == 0)
            reverse->setValueNotifyingHost (reverse->getValue() < 0.5f ? 1.0f : 0.0f);

        for (int channel = 0; channel < inputs; ++channel)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (channel, i, benchInput (t + i, channel, rate, noise));
        // Channels beyond the inputs still hold the previous block's output and would otherwise be
        // fed back in.
        for (int channel = inputs; channel < channels; ++channel)
            block.clear (channel, 0, blockSize);

        // The CPU clock is read outside the wall clock, so the wall time spans the call alone.
        // Input is generated before either starts and is not counted.
        const auto cpuBegan = threadCpuMicros();
        const auto began = juce::Time::getHighResolutionTicks();
        processor->processBlock (block, midi);
        const auto ended = juce::Time::getHighResolutionTicks();
        const auto cpuEnded = threadCpuMicros();
        // Shares the readings taken at the end of the block as its own start, so it runs under
        // nearly the same conditions as the block it is compared with.
        controlKernel();
        const auto controlEnded = juce::Time::getHighResolutionTicks();
        const auto controlCpuEnded = threadCpuMicros();
        // Moves on during warm-up too, so the host's time keeps step with t.
        host.playHead.timeInSamples += blockSize;

        if (t < warmUp)
            continue;

        wallMicros.push_back (juce::Time::highResolutionTicksToSeconds (ended - began) * 1.0e6);
        cpuMicros.push_back (cpuEnded - cpuBegan);
        result.controlWallMax = juce::jmax (result.controlWallMax,
                                            juce::Time::highResolutionTicksToSeconds (controlEnded - ended) * 1.0e6);
        result.controlCpuMax = juce::jmax (result.controlCpuMax, controlCpuEnded - cpuEnded);
        for (auto* looper : processor->loopers)
            busyCount += looper->state != LooperState::empty ? 1 : 0;
        ++blocksCounted;
    }

    // Counts allocated capacity, not recorded length: 48000 samples in 2 channels of 4-byte floats
    // come to 384000 bytes.
    for (const auto& record : processor->looperRecords)
        result.loopBytes += (juce::int64) record.capacity() * record.numChannels() * (juce::int64) sizeof (float);

    // Uses the blocks actually timed rather than benchSeconds, because the last block may run past
    // the requested span.
    result.audioSeconds = (double) blocksCounted * blockSize / rate;
    result.wall = BlockTimes::of (std::move (wallMicros));
    result.cpu = BlockTimes::of (std::move (cpuMicros));
    // The time one block has to finish in: 64 samples at 48000 Hz give about 1333 microseconds.
    result.periodMicros = blockSize / rate * 1.0e6;
    // Average number of loopers not empty after a block: 37500 counted over 7500 blocks gives 5.
    result.busyLoopers = (double) busyCount / (double) juce::jmax ((juce::int64) 1, blocksCounted);
    return result;
}
} // namespace

int runBench (const RenderOptions& options)
{
    const auto rate = options.sampleRate.value_or (48000.0);

    std::vector<int> blockSizes { 64, 128, 512 };
    // A size already in the list is not run twice; another one, such as 256, is added at the end.
    if (std::find (blockSizes.begin(), blockSizes.end(), options.blockSize) == blockSizes.end())
        blockSizes.push_back (options.blockSize);

    std::printf ("bench: %.0f Hz, %d in / %d out, %.1f s measured after 8 s of warm-up, one core\n", rate,
                 options.numInputChannels(), options.numOutputChannels(), options.benchSeconds);
    std::printf ("(wall: elapsed time; cpu: this thread's own time, which other work on the machine does not inflate;\n"
                 " control max: the worst of a fixed arithmetic kernel timed after every block: a worst block is the\n"
                 " engine's only when the control's worst is far smaller)\n");
    std::printf ("%6s %5s %12s %10s %10s %13s %10s %11s %15s %13s\n", "block", "clock", "real-time x", "mean us",
                 "p99.9 us", "p99.9/period", "max us", "max/period", "control max us", "busy loopers");

    juce::int64 loopBytes = 0;
    for (const auto blockSize : blockSizes)
    {
        juce::String error;
        const auto result = benchOnce (options, rate, blockSize, error);
        if (error.isNotEmpty())
        {
            std::cerr << "tessary-render: " << error << std::endl;
            return 1;
        }

        // The largest run counts, not the sum, because each processor is destroyed before the next
        // is built.
        loopBytes = juce::jmax (loopBytes, result.loopBytes);
        for (const auto* clock : { "wall", "cpu" })
        {
            const auto wall = std::string (clock) == "wall";
            const auto& times = wall ? result.wall : result.cpu;
            // The real-time factor is audio time over processing time: 10 s of audio in 0.5 s
            // gives 20. The small floor keeps a total of zero from dividing.
            std::printf ("%6d %5s %12.1f %10.2f %10.2f %12.2f%% %10.2f %10.2f%% %15.2f %13.2f\n", blockSize, clock,
                         result.audioSeconds * 1.0e6 / juce::jmax (1.0e-3, times.total), times.mean, times.p999,
                         100.0 * times.p999 / result.periodMicros, times.max, 100.0 * times.max / result.periodMicros,
                         wall ? result.controlWallMax : result.controlCpuMax, result.busyLoopers);
        }
    }

    const auto peakMegabytes = (double) peakResidentKilobytes() / 1024.0;
    const auto loopMegabytes = (double) loopBytes / (1024.0 * 1024.0);
    // The bound is only printed for comparison and does not affect the return value. Loops of 10
    // MB give 32 MB.
    std::printf ("peak resident memory %.1f MB; the loops' own samples %.1f MB (bound 1.2 x loops + 20 MB = %.1f MB)\n",
                 peakMegabytes, loopMegabytes, 1.2 * loopMegabytes + 20.0);
    return 0;
}
