/*
 * Writes the knob's value centred in its whole box, as the base class's plain number with "%"
 * directly after it.
 */
#include "PercentageRollerKnobLookAndFeel.h"

juce::String PercentageRollerKnobLookAndFeel::valueText (float value)
{
    return RollerKnobLookAndFeel::plainNumber (value) + "%";
}

void PercentageRollerKnobLookAndFeel::drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float value)
{
    drawCentredText (g, valueText (value), contentPalette.cream, contentTextHeight, { x, y, width, height });
}
