#pragma once

#include <juce_core/juce_core.h>
#include <cmath>
#include <limits>

// Sample counts the engine derives from times, kept inside the range an int can hold.
namespace SampleCounts
{
// The longest phrase the engine will ask a buffer for; keeps every length sum inside an int.
inline constexpr int maxPhraseSamples = 1 << 28;

// The slowest tempo, in beats per minute, that a synced loop's length follows.
inline constexpr double minimumLoopTempo = 20.0;

// Whole samples in a time; 0 for a time that is no finite number.
inline int steps (double sampleRate, double seconds)
{
    const auto value = std::floor (sampleRate * seconds);
    return std::isfinite (value) ? (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), value) : 0;
}
} // namespace SampleCounts
