/*
 * Paints a text button in two steps, the plate with its chevron and then the caption, both faded
 * by the same factor when the button is disabled.
 */
#include "MenuButtonLookAndFeel.h"

namespace
{
// A disabled button is drawn at half its opacity, as the framework draws its own.
float enabledAlpha (const juce::Button& button)
{
    return button.isEnabled() ? 1.0f : 0.5f;
}
} // namespace

void MenuButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool isHighlighted, bool isDown)
{
    // A press wins over hovering. Of 255, these are about 25, 20 and 10 percent opacity; disabling
    // halves them, so an idle plate drops to about 5.
    const auto alpha = isDown ? 0x40 : isHighlighted ? 0x33 : 0x1A;
    g.setColour (palette.cream.withAlpha ((juce::uint8) alpha).withMultipliedAlpha (enabledAlpha (button)));
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 6.0f);

    const auto m = (float) dimensions.margin / 4.0f;
    // Both strokes end at the tip, 12 units right of m on the middle line. With a margin of 24
    // they start at x 6, 6 above and below the middle, and meet at x 18.
    const auto cy = (float) (button.getHeight() / 2);
    g.setColour (chevronColour.withMultipliedAlpha (enabledAlpha (button)));
    g.drawLine (m, cy - m, m + 12.0f, cy, 2.0f);
    g.drawLine (m, cy + m, m + 12.0f, cy, 2.0f);
}

void MenuButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (dimensions.textFont);
    g.setColour (palette.cream.withMultipliedAlpha (enabledAlpha (button)));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
}
