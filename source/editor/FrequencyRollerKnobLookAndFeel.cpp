/*
 * Writes the knob's value centred in its whole box, as the base class's plain number followed by a
 * space and "Hz".
 */
#include "FrequencyRollerKnobLookAndFeel.h"

juce::String FrequencyRollerKnobLookAndFeel::valueText (float value)
{
    return RollerKnobLookAndFeel::plainNumber (value) + " Hz";
}

void FrequencyRollerKnobLookAndFeel::drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float value)
{
    drawCentredText (g, valueText (value), contentPalette.cream, contentTextHeight, { x, y, width, height });
}
