#include "PerThreadRandom.h"

juce::Random& PerThreadRandom::get() noexcept
{
    // juce::Random is trivially destructible, so no exit handler is registered (no allocation).
    static thread_local juce::Random generator;
    return generator;
}

void PerThreadRandom::seedThisThreadForTesting (juce::int64 seed) noexcept
{
    get().setSeed (seed);
}
