/*
 * Draws a knob from one Geometry value: geometryFor turns the bounds into a centre and a disc
 * radius, and radiusFor turns the slider's proportion into the value circle's radius. The circle
 * helpers take a centre and a radius, which they convert to the top left corner and diameters that
 * the ellipse calls expect.
 */
#include "StandardKnobLookAndFeel.h"

#include "ValueBubble.h"

StandardKnobLookAndFeel::Geometry StandardKnobLookAndFeel::geometryFor (int x, int y, int width, int height) noexcept
{
    Geometry geometry;
    geometry.centre = { (float) x + 0.5f * (float) width, (float) y + 0.5f * (float) height };
    // The halves are whole numbers: 65 by 80 gives 32 - 4 = 28, so the value circle runs from
    // radius 8 to 20. The disc radius must exceed 16 for the circle to grow with the value.
    geometry.discRadius = (float) juce::jmin (width / 2, height / 2) - 4.0f;
    return geometry;
}

void StandardKnobLookAndFeel::fillCircle (juce::Graphics& g, juce::Point<float> centre, float radius)
{
    g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
}

void StandardKnobLookAndFeel::strokeCircle (juce::Graphics& g, juce::Point<float> centre, float radius, float thickness)
{
    g.drawEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius, thickness);
}

void StandardKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip,
                                          const juce::Rectangle<float>& body)
{
    drawValueBubble (g, palette.darkTeal.withAlpha ((juce::uint8) 0xCC), tip, body);
}

void StandardKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                                float, float, juce::Slider&)
{
    const auto geometry = geometryFor (x, y, width, height);

    g.setColour (palette.darkTeal);
    fillCircle (g, geometry.centre, geometry.discRadius);

    g.setColour (palette.cream);
    // The stroke straddles its radius, so at the maximum its outer edge is still 7 units inside
    // the disc's.
    strokeCircle (g, geometry.centre, geometry.radiusFor (position), 2.0f);
}
