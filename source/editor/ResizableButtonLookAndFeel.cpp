/*
 * Sizes button text by layout; in the large one, height 20 gives 12.
 */
#include "ResizableButtonLookAndFeel.h"

juce::Font ResizableButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (largeLayout ? juce::jmin (0.6f * (float) buttonHeight, 16.0f) : 20.0f, juce::Font::plain);
}
