/*
 * Centres the text over the roller's full width, chevrons included, at the height
 * contentTextHeight holds when it is painted.
 */
#include "SecondsRollerKnobLookAndFeel.h"

juce::String SecondsRollerKnobLookAndFeel::valueText (float value)
{
    return juce::String (value, 2) + " seconds";
}

void SecondsRollerKnobLookAndFeel::drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float value)
{
    drawCentredText (g, valueText (value), contentPalette.cream, contentTextHeight, { x, y, width, height });
}
