/*
 * Turns sample counts into fractions and fractions into alpha. Both fades rise from 0 to 1, so a
 * caller that wants the loudness of a fade-out takes 1 minus the result.
 */
#include "LooperLevels.h"

#include "processor/LooperSnapshot.h"

float LooperLevels::fadeInProgress (const LooperSnapshot& record) noexcept
{
    const auto fadeLength = record.fadeLength.load (std::memory_order_relaxed);
    if (fadeLength <= 0)
        return 1.0f;

    const auto played = (float) record.samplesPlayed.load (std::memory_order_relaxed);
    return juce::jlimit (0.0f, 1.0f, played / (float) fadeLength);
}

float LooperLevels::fadeOutProgress (const LooperSnapshot& record) noexcept
{
    const auto fadeLength = record.fadeLength.load (std::memory_order_relaxed);
    if (fadeLength <= 0)
        return 1.0f;

    const auto done = (float) record.fadePosition.load (std::memory_order_relaxed);
    return juce::jlimit (0.0f, 1.0f, done / (float) fadeLength);
}

juce::Colour LooperLevels::withLevel (juce::Colour colour, float level) noexcept
{
    // Written as a negation so that a NaN level also ends up transparent.
    if (! (level > 0.0f))
        return colour.withAlpha ((juce::uint8) 0);
    if (level >= 1.0f)
        return colour.withAlpha ((juce::uint8) 255);
    // 0.25 gives 63.75, rounded to 64; the cast picks the 0..255 overload of withAlpha.
    return colour.withAlpha ((juce::uint8) juce::roundToInt (level * 255.0f));
}
