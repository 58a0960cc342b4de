#pragma once

#include <cmath>
#include <limits>

// The normalised 0..1 amount a parameter destination receives, and the conversions the kinds
// make from it. A value that is not a number changes nothing; anything else is limited to 0..1
// first, so no conversion to int can leave the int range.
struct DestinationValue
{
    DestinationValue() = delete;

    // False for a value that is not a number; otherwise the value limited to 0..1.
    static bool read (float value, float& limited) noexcept
    {
        if (std::isnan (value))
            return false;
        limited = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
        return true;
    }

    // Truncation after adding a half, in single precision.
    static int rounded (float amount) noexcept
    {
        return (int) (amount + 0.5f);
    }

    // Nearest whole number, halves to even.
    static int nearestEven (float amount) noexcept
    {
        return (int) std::nearbyint (amount);
    }
};
