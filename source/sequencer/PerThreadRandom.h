#pragma once

#include <juce_core/juce_core.h>

// One random generator per thread, seeded randomly on its first use in that thread. The
// framework's shared system generator is a single object for all threads and cannot be seeded,
// so the sequencer draws from this one instead. Never allocates, so the audio thread may use it.
class PerThreadRandom
{
public:
    PerThreadRandom() = delete;

    // The calling thread's generator.
    static juce::Random& get() noexcept;

    // Gives the calling thread's generator a fixed seed, so a test can repeat a sequence of draws.
    static void seedThisThreadForTesting (juce::int64 seed) noexcept;
};
