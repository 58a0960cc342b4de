#pragma once

#include <juce_graphics/juce_graphics.h>

class LooperSnapshot;

// How far a record's fade has come, as the window shows it. A fade of no length counts as finished,
// as the engine counts it, so a frame never turns into a NaN colour.
struct LooperLevels
{
    // Fade-in progress of a record that is fading in: samples played over the fade length, 0..1.
    static float fadeInProgress (const LooperSnapshot& record) noexcept;

    // Fade-out progress of a record that is fading out, being replaced or pausing, 0..1.
    static float fadeOutProgress (const LooperSnapshot& record) noexcept;

    // The colour with its alpha replaced by the level (0 at or below 0, opaque at or above 1).
    static juce::Colour withLevel (juce::Colour colour, float level) noexcept;
};
