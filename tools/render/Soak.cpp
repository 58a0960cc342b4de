#include "Soak.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "ControlKernel.h"
#include "SoakPeer.h"
#include "processor/PluginProcessor.h"

namespace
{
using Clock = std::chrono::steady_clock;

constexpr std::array<double, 6> rates { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
constexpr std::array<int, 6> blockSizes { 32, 64, 128, 256, 512, 1024 };

long peakResidentKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long residentKilobytes()
{
    long pages = 0, resident = 0;
    if (auto* file = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (file);
    }
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

struct SoakState
{
    std::mutex hostLock;   // held by the audio thread per block and by the host while it prepares
    std::atomic<double> rate { 48000.0 };
    std::atomic<int> blockSize { 256 };
    std::atomic<bool> stop { false };
    std::atomic<bool> quiet { false }; // silence in, while the memory is settled
    std::atomic<juce::int64> blocks { 0 };
    std::atomic<juce::int64> hostTurns { 0 }; // turns of the message thread's loop
    std::atomic<juce::int64> samples { 0 };
    std::atomic<double> audioSeconds { 0.0 }; // summed per block at that block's rate; written by the audio thread only
    std::atomic<juce::int64> nonFinite { 0 };
    std::atomic<double> worstBlockSeconds { 0.0 };
    std::atomic<double> worstControlSeconds { 0.0 };
};

// Quiet noise with loud bursts of tone and noise a few times a second.
void fillInput (juce::AudioBuffer<float>& buffer, int numSamples, double rate, juce::int64 position, juce::Random& random)
{
    const auto period = (juce::int64) (0.37 * rate);
    const auto burst = (juce::int64) (0.08 * rate);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = position + i;
        const auto loud = t % period < burst;
        const auto tone = (float) std::sin (6.283185307179586 * 261.6 * (double) t / rate);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, i, loud ? 0.7f * tone + 0.3f * (random.nextFloat() - 0.5f) : 0.001f * random.nextFloat());
    }
}

void runAudio (CairnV1AudioProcessor& processor, SoakState& state, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    juce::int64 position = 0;

    while (! state.stop.load())
    {
        const std::lock_guard<std::mutex> lock (state.hostLock);
        const auto size = state.blockSize.load();
        const auto rate = state.rate.load();
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);
        if (state.quiet.load())
            block.clear();
        else
            fillInput (block, size, rate, position, random);

        const auto started = Clock::now();
        processor.processBlock (block, midi);
        const auto engine = std::chrono::duration<double> (Clock::now() - started).count();

        const auto controlStarted = Clock::now();
        controlKernel();
        const auto control = std::chrono::duration<double> (Clock::now() - controlStarted).count();

        juce::int64 bad = 0;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < size; ++i)
                bad += std::isfinite (block.getSample (channel, i)) ? 0 : 1;

        state.nonFinite += bad;
        state.worstBlockSeconds = juce::jmax (state.worstBlockSeconds.load(), engine / ((double) size / rate));
        state.worstControlSeconds = juce::jmax (state.worstControlSeconds.load(), control / ((double) size / rate));
        state.samples += size;
        state.audioSeconds = state.audioSeconds.load() + (double) size / rate;
        ++state.blocks;
        position += size;
    }
}

class Soak
{
public:
    Soak (double seconds, juce::int64 runSeed, juce::File peerProgram)
        : duration (seconds), seed (runSeed), random (runSeed),
          peer (std::move (peerProgram), processor.communicationManager.ipcManager, runSeed + 2, [this] (const char* kind) { count (kind); })
    {
    }

    int run()
    {
        std::printf ("soak: %.0f s, seed %lld\n", duration, (long long) seed);
        processor.setRandomSeed (seed);
        prepare (48000.0, 256);

        std::thread audio ([this] { runAudio (processor, state, seed + 1); });
        std::thread watchdog ([this] { watch(); });

        const auto started = Clock::now();
        auto nextReport = 10.0;
        auto tenPercentTaken = false;
        long peakAtTenPercent = 0;
        Settled atTenPercent;

        for (;;)
        {
            const auto elapsed = std::chrono::duration<double> (Clock::now() - started).count();
            if (elapsed >= duration)
                break;
            if (! tenPercentTaken && elapsed >= 0.1 * duration)
            {
                peakAtTenPercent = peakResidentKilobytes();
                atTenPercent = settle();
                tenPercentTaken = true;
            }
            if (elapsed >= nextReport)
            {
                report ("progress", elapsed);
                nextReport += 10.0;
            }

            oneEvent();
            peer.step();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2 + random.nextInt (8));
            ++state.hostTurns;
        }

        editor.reset();
        const auto atEnd = settle();
        peer.stop();
        state.stop = true;
        audio.join();
        watchdog.join();
        processor.releaseResources();

        const auto growthMegabytes = (double) (atEnd.heldKilobytes() - atTenPercent.heldKilobytes()) / 1024.0;

        report ("end", duration);
        std::printf ("peak memory: %.1f MB at 10 %% of the run, %.1f MB at the end\n", (double) peakAtTenPercent / 1024.0,
                     (double) peakResidentKilobytes() / 1024.0);
        std::printf ("settled memory: %.1f MB at 10 %% of the run, %.1f MB at the end; loop buffers in it %.1f MB and %.1f MB; "
                     "allocated %.1f MB and %.1f MB\n",
                     (double) atTenPercent.residentKilobytes / 1024.0, (double) atEnd.residentKilobytes / 1024.0,
                     (double) atTenPercent.loopBufferKilobytes / 1024.0, (double) atEnd.loopBufferKilobytes / 1024.0,
                     (double) atTenPercent.allocatedKilobytes / 1024.0, (double) atEnd.allocatedKilobytes / 1024.0);
        std::printf ("growth without the loop buffers: %.1f MB (bound 5 MB)\n", growthMegabytes);
        std::printf ("worst block: engine %.3f of its block's time, control kernel %.3f\n", state.worstBlockSeconds.load(),
                     state.worstControlSeconds.load());

        const auto failed = state.nonFinite.load() != 0 || growthMegabytes >= 5.0;
        std::printf ("%s\n", failed ? "soak FAILED" : "soak passed");
        return failed ? 1 : 0;
    }

private:
    struct Settled
    {
        long residentKilobytes = 0, allocatedKilobytes = 0, loopBufferKilobytes = 0;

        long heldKilobytes() const { return residentKilobytes - loopBufferKilobytes; }
    };

    // Memory in use with the plug-in brought back to one fixed state (48 kHz, a stock preset with the
    // loops emptied, the window closed) and freed memory given back: the peak alone grows whenever
    // a heavier rate or phrase length comes up for the first time, but memory that the fixed state
    // still holds later is kept by something. The loop records keep a buffer grown for an earlier
    // rate or phrase until a shrink comes round, so their size in the fixed state depends on the
    // run's history (several MB, at most what its longest phrase needed); it is counted apart.
    Settled settle()
    {
        editor.reset();
        state.quiet = true;
        prepare (48000.0, 256);
        const auto presets = processor.presets.getStockPresets();
        if (! presets.isEmpty())
            processor.loadPreset (presets[0].name, presets[0].xml, true);
        const auto settleUntil = state.samples.load() + (juce::int64) (20.0 * 48000.0);
        while (state.samples.load() < settleUntil)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            ++state.hostTurns;
        }

        // The resizing thread grows and shrinks buffers in its own time, whatever the blocks do: the
        // figure is taken once what is allocated has stopped changing (10 s at most).
        auto last = allocatedKilobytes();
        for (int i = 0; i < 50; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
            ++state.hostTurns;
            const auto now = allocatedKilobytes();
            if (std::abs (now - last) < 64)
                break;
            last = now;
        }
        state.quiet = false;

        Settled settled;
        {
            // Between blocks: only the audio thread swaps a record's buffer, inside a block.
            const std::lock_guard<std::mutex> lock (state.hostLock);
            juce::int64 bytes = 0;
            for (const auto& record : processor.looperRecords)
                bytes += (juce::int64) record.capacity() * record.numChannels() * (juce::int64) sizeof (float);
            settled.loopBufferKilobytes = (long) (bytes / 1024);
        }
        malloc_trim (0);
        settled.allocatedKilobytes = allocatedKilobytes();
        settled.residentKilobytes = residentKilobytes();
        return settled;
    }

    static long allocatedKilobytes()
    {
        const auto info = mallinfo2();
        return (long) ((info.uordblks + info.hblkhd) / 1024);
    }

    void prepare (double rate, int blockSize)
    {
        const std::lock_guard<std::mutex> lock (state.hostLock);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        state.rate = rate;
        state.blockSize = blockSize;
    }

    // One host or user action, chosen at random, as the message thread makes them.
    void oneEvent()
    {
        const auto choice = random.nextInt (100);
        auto& parameters = processor.getParameters();

        if (choice < 50)
        {
            count ("automation");
            parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
        }
        else if (choice < 58)
        {
            const auto presets = processor.presets.getStockPresets();
            if (! presets.isEmpty())
            {
                const auto& preset = presets.getReference (random.nextInt (presets.size()));
                const auto emptying = random.nextBool();
                count (emptying ? "preset load, emptying" : "preset load");
                processor.loadPreset (preset.name, preset.xml, emptying);
            }
        }
        else if (choice < 66)
        {
            count ("state save and restore");
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            processor.setStateInformation (saved.getData(), (int) saved.getSize());
        }
        else if (choice < 70)
        {
            count ("rate and block-size change");
            prepare (rates[(size_t) random.nextInt ((int) rates.size())], blockSizes[(size_t) random.nextInt ((int) blockSizes.size())]);
        }
        else if (choice < 78)
        {
            count ("looper-count change");
            if (auto* loopers = processor.parameterState.getParameter ("looperBufferNumber"))
                loopers->setValueNotifyingHost ((float) random.nextInt (5) / 4.0f);
        }
        else if (choice < 84)
        {
            count ("macro switch");
            processor.toggleMacroMode();
        }
        else if (choice < 90)
        {
            count (editor != nullptr ? "editor closed" : "editor opened");
            if (editor != nullptr)
                editor.reset();
            else
                editor.reset (processor.createEditorIfNeeded());
        }
        else
        {
            count ("pause and resume");
            (random.nextBool() ? processor.pauseRequested : processor.resumeRequested) = true;
        }
    }

    void count (const char* kind) { ++events[kind]; }

    void report (const char* what, double elapsed)
    {
        std::printf ("%s at %.0f s: %.1f s of audio rendered in %lld blocks, %lld non-finite samples\n", what, elapsed,
                     state.audioSeconds.load(), (long long) state.blocks.load(),
                     (long long) state.nonFinite.load());
        for (const auto& [kind, number] : events)
            std::printf ("  %-28s %lld\n", kind.c_str(), (long long) number);
        std::fflush (stdout);
    }

    // An audio block, or a turn of the host's event loop, that does not come for 30 s is a hang:
    // the run stops there.
    void watch()
    {
        auto lastBlocks = state.blocks.load();
        auto lastTurns = state.hostTurns.load();
        auto lastBlock = Clock::now(), lastTurn = Clock::now();
        while (! state.stop.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            const auto now = Clock::now();
            if (const auto blocks = state.blocks.load(); blocks != lastBlocks)
            {
                lastBlocks = blocks;
                lastBlock = now;
            }
            if (const auto turns = state.hostTurns.load(); turns != lastTurns)
            {
                lastTurns = turns;
                lastTurn = now;
            }

            const char* stalled = now - lastBlock > std::chrono::seconds (30) ? "audio block"
                                  : now - lastTurn > std::chrono::seconds (30) ? "host event"
                                                                                : nullptr;
            if (stalled != nullptr)
            {
                std::printf ("soak FAILED: no %s for 30 s after %lld blocks\n", stalled, (long long) lastBlocks);
                std::fflush (stdout);
                std::_Exit (3);
            }
        }
    }

    double duration;
    juce::int64 seed;
    juce::Random random;
    CairnV1AudioProcessor processor;
    SoakState state;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::map<std::string, juce::int64> events;
    SoakPeer peer; // last: its child goes before the processor it is connected to
};
} // namespace

int runSoak (const juce::StringArray& args)
{
    auto seconds = 60.0;
    juce::int64 seed = 1;
    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].getDoubleValue();
        else if (args[i] == "--seed" && i + 1 < args.size())
            seed = args[++i].getLargeIntValue();
        else
        {
            std::fprintf (stderr, "usage: tessary-render soak --seconds S [--seed N]\n");
            return 2;
        }
    }
    if (! (seconds > 0.0))
    {
        std::fprintf (stderr, "soak: --seconds needs a positive number\n");
        return 2;
    }

    const auto peerProgram = SoakPeer::findProgram();
    if (! peerProgram.existsAsFile())
    {
        std::fprintf (stderr, "soak: the peer tool is missing: %s\n", peerProgram.getFullPathName().toRawUTF8());
        return 2;
    }

    // The instance and its peers keep their settings, presets and the link's registry in a HOME of
    // their own, as the tests do, so a soak neither reads nor changes the user's files.
    char folderTemplate[] = "/tmp/tessary-soak-home-XXXXXX";
    const char* home = ::mkdtemp (folderTemplate);
    if (home == nullptr)
    {
        std::fprintf (stderr, "soak: cannot make a temporary home folder\n");
        return 2;
    }
    ::setenv ("HOME", home, 1);
    ::setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);

    // Fixed allocator thresholds: with glibc's default, freeing a large block raises the size from
    // which blocks are mapped on their own (up to 32 MB) and with it the size above which a
    // thread's heap gives memory back (twice that). The looper buffers of a rate or phrase length
    // tried once then stay in the resizing thread's heap as free space that malloc_trim cannot
    // return, and the settled memory grows by tens of MB while what is allocated stays flat.
    // Pinned, large blocks go back to the system when freed, and what the settled memory still
    // holds is held by the program.
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);
    mallopt (M_TRIM_THRESHOLD, 128 * 1024);

    int result = 0;
    {
        Soak soak (seconds, seed, peerProgram);
        result = soak.run();
    }
    juce::File (home).deleteRecursively();
    return result;
}
