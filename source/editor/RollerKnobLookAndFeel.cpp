/*
 * Paints the frame shared by the rollers, then passes the same bounds and the slider's value to
 * drawKnobContent, so a subclass draws its content over the finished frame. Content is painted
 * inside the same transparency layer as the frame, so it fades with it when the slider is
 * disabled. The static text helpers hold no state and serve the subclasses.
 */
#include "RollerKnobLookAndFeel.h"

#include "ValueBubble.h"

#include <cstdio>

void RollerKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip,
                                        const juce::Rectangle<float>& body)
{
    drawValueBubble (g, palette.darkTeal.withAlpha ((juce::uint8) 0xCC), tip, body);
}

void RollerKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float, float,
                                              float, juce::Slider& slider)
{
    // A disabled roller (the pitch while the link drives it) is drawn whole at half its opacity,
    // as the framework draws its own disabled widgets.
    const auto dimmed = ! slider.isEnabled();
    // Begin and end hang on the same flag: a return added between them would leave the layer open
    // on the graphics context.
    if (dimmed)
        g.beginTransparencyLayer (0.5f);

    // Inset by half a unit so the 1-unit outline stays inside the bounds: at x 0 and width 80 the
    // box runs from 0.5 to 79.5 and its stroke covers 0 to 80. The jmax keeps a zero width or
    // height from turning negative.
    const auto box = juce::Rectangle<float> ((float) x + 0.5f, (float) y + 0.5f, (float) juce::jmax (width - 1, 0),
                                             (float) juce::jmax (height - 1, 0));
    g.setColour (palette.darkTeal);
    g.fillRoundedRectangle (box, 6.0f);

    const auto grey = juce::Colour (outlineGrey);
    g.setColour (grey);
    g.drawRoundedRectangle (box, 6.0f, 1.0f);

    const auto right = (float) (x + width);
    const auto middle = (float) (y + height / 2);
    juce::Path chevrons;
    chevrons.startNewSubPath (right - 6.0f, middle - 2.0f);
    chevrons.lineTo (right - 10.0f, middle - 6.0f);
    chevrons.lineTo (right - 14.0f, middle - 2.0f);
    chevrons.startNewSubPath (right - 6.0f, middle + 2.0f);
    chevrons.lineTo (right - 10.0f, middle + 6.0f);
    chevrons.lineTo (right - 14.0f, middle + 2.0f);
    g.strokePath (chevrons, juce::PathStrokeType (1.0f));

    drawKnobContent (g, x, y, width, height, (float) slider.getValue());

    if (dimmed)
        g.endTransparencyLayer();
}

void RollerKnobLookAndFeel::drawCentredText (juce::Graphics& g, const juce::String& text, juce::Colour colour,
                                             float textHeight, juce::Rectangle<int> area)
{
    g.setColour (colour);
    g.setFont (juce::Font (textHeight));
    g.drawFittedText (text, area, juce::Justification::centred, 1);
}

juce::String RollerKnobLookAndFeel::plainNumber (float value)
{
    // The longest output, with sign, point, leading zeros or exponent, stays well under 40
    // characters. 16.0f gives "16", while 0.1f gives "0.10000000149011612" because the float's own
    // error is printed too.
    char text[40] {};
    std::snprintf (text, sizeof (text), "%.17g", (double) value);
    return juce::String (text);
}
