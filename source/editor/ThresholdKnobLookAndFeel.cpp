/*
 * Paints the disc, then the translucent level, then the value circle, so the circle stays visible
 * over a loud input. Level and recording flag are read afresh from the processor at each paint,
 * and the processor must outlive this object because only a pointer to it is kept.
 */
#include "ThresholdKnobLookAndFeel.h"

#include "processor/PluginProcessor.h"

ThresholdKnobLookAndFeel::ThresholdKnobLookAndFeel (CairnV1AudioProcessor& owner) : processor (&owner)
{
}

float ThresholdKnobLookAndFeel::levelDiscRadius (float inputLevel, const Geometry& geometry) noexcept
{
    // Written by the audio thread; anything that is not a positive finite level counts as silence.
    const auto levelDb = inputLevel > 0.0f && std::isfinite (inputLevel)
                             ? juce::jmax (20.0f * std::log10 (inputLevel), -100.0f)
                             : -100.0f;
    // Shifts -60..0 dB to 0..60, with louder input held at 0 dB. For a disc radius of 40, a level
    // of 0.1 is -20 dB, so v is 40 and the radius 40 / 60 * 24 + 8 = 24. Just above -60 dB the
    // disc appears at radius 8 rather than growing from nothing.
    const auto v = juce::jmin (levelDb, 0.0f) + 60.0f;
    return v > 0.0f ? v / 60.0f * (geometry.discRadius - 16.0f) + 8.0f : 0.0f;
}

void ThresholdKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                                 float, float, juce::Slider&)
{
    const auto geometry = geometryFor (x, y, width, height);

    g.setColour (thresholdPalette.darkTeal);
    fillCircle (g, geometry.centre, geometry.discRadius);

    // Relaxed loads are enough: flag and level are shown independently, and neither guards other
    // data.
    const auto levelColour = processor->isRecording.load (std::memory_order_relaxed) ? thresholdPalette.gold
                                                                                     : juce::Colour (0xFF808080);
    const auto levelRadius = levelDiscRadius (processor->inputLevel.load (std::memory_order_relaxed), geometry);
    if (levelRadius > 0.0f)
    {
        g.setColour (levelColour.withAlpha ((juce::uint8) 0x4C));
        fillCircle (g, geometry.centre, levelRadius);
    }

    g.setColour (thresholdPalette.cream);
    strokeCircle (g, geometry.centre, geometry.radiusFor (position), 2.0f);
}
