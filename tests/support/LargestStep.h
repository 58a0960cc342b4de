#pragma once

// How far one sample moves from the one before it, at most: a click shows as a step far larger
// than the signal's own.
#include <algorithm>
#include <cmath>
#include <vector>

inline float largestStep (const std::vector<float>& samples, size_t from = 0)
{
    auto largest = 0.0f;
    for (auto i = std::max ((size_t) 1, from); i < samples.size(); ++i)
        largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));
    return largest;
}
