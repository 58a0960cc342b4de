#include "PerformancePage.h"

namespace
{
constexpr PerformancePage::ButtonLook engaged (bool followsState = false, bool enabled = true) noexcept
{
    return { followsState, enabled, 1.0f, 0.9f, 0.8f };
}

constexpr PerformancePage::ButtonLook available (bool followsState = false, bool enabled = true) noexcept
{
    return { followsState, enabled, 0.5f, 0.6f, 0.7f };
}

constexpr PerformancePage::ButtonLook fixed (bool followsState, bool enabled) noexcept
{
    return { followsState, enabled, 1.0f, 1.0f, 1.0f };
}
} // namespace

std::array<PerformancePage::ButtonLook, PerformancePage::numButtons>
    PerformancePage::looksFor (int semitones, bool paused, bool reverse, bool recording) noexcept
{
    std::array<ButtonLook, numButtons> looks {};

    // An octave up can be asked for at or below the original pitch; above it the button is spent
    // and shows its icon at full strength.
    looks[pitchUp] = semitones <= 0 ? available (true, true) : fixed (true, false);
    looks[pitchDown] = semitones >= 0 ? available (true, true) : fixed (true, false);
    looks[liveReverse] = reverse ? engaged() : available();
    looks[record] = recording ? engaged() : available();
    looks[play] = paused ? available (true, true) : fixed (true, false);
    looks[pause] = paused ? fixed (true, false) : available (true, true);

    return looks;
}
