#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <thread>

// The host's audio thread in tests that run other threads against it: calls renderBlock (0),
// renderBlock (1), ... on a thread of its own until stop(), or until numBlocks blocks ran. What a
// test does between blocks (input, automation, checks of the output) belongs in renderBlock.
// The destructor stops and joins, so a test that leaves early through a failed ASSERT does not end
// the process with a thread still joinable.
class AudioThread
{
public:
    static constexpr juce::int64 untilStopped = -1;

    explicit AudioThread (std::function<void (juce::int64 blockIndex)> renderBlock, juce::int64 numBlocks = untilStopped)
        : render (std::move (renderBlock)), limit (numBlocks), thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    // Asks the thread to end after the block it is in, and waits for it.
    void stop()
    {
        stopping = true;
        join();
    }

    // Waits until the thread ends by itself (after numBlocks blocks, or once stopped).
    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    juce::int64 blocksDone() const noexcept { return done.load(); }

    AudioThread (const AudioThread&) = delete;
    AudioThread& operator= (const AudioThread&) = delete;

private:
    void run()
    {
        for (juce::int64 index = 0; ! stopping.load() && (limit == untilStopped || index < limit); ++index)
        {
            render (index);
            done = index + 1;
        }
    }

    std::function<void (juce::int64)> render;
    const juce::int64 limit;
    std::atomic<bool> stopping { false };
    std::atomic<juce::int64> done { 0 };
    std::thread thread; // last, so it starts once everything it reads is built
};

// One block as a host hands it over: an audio buffer of exactly the block's size and a MIDI buffer
// with room reserved, both made before the audio thread starts so that playing them allocates
// nothing in the test's own code.
struct HostBlock
{
    HostBlock (int numChannels, int numSamples) : audio (numChannels, numSamples) { midi.ensureSize (4096); }

    void process (juce::AudioProcessor& processor)
    {
        midi.clear();
        processor.processBlock (audio, midi);
    }

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};
