/*
 * Draws the preset browser's two tabs and its preset rows. A tab takes its state from tabState,
 * which PresetsComponent::showTab() sets on one look per tab. A row has no such field: its own
 * button colour says whether it is selected, and a transparent one means it is not.
 */
#include "PageSwitcherButtonLookAndFeel.h"
#include "PresetsComponent.h"

void PageSwitcherButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                          bool isHighlighted, bool isDown)
{
    // Inset by 4.5 on each side and never negative, even for a button without a size yet. The half
    // unit puts the underline on a whole row: at a height of 30 it is centred on 25.5 and covers
    // 25 to 26.
    const juce::Rectangle<float> area (4.5f, 4.5f, juce::jmax ((float) button.getWidth() - 9.0f, 0.0f),
                                       juce::jmax ((float) button.getHeight() - 9.0f, 0.0f));
    // The active tab returns early, so it shows no hover or press shade.
    if (tabState == 1)
    {
        g.setColour (palette.cream.withAlpha ((juce::uint8) 0xBF));
        g.drawLine (area.getX(), area.getBottom(), area.getRight(), area.getBottom(), 1.0f);
        return;
    }
    // Pressed is tested first, because a pressed button is usually highlighted too. The cast below
    // picks the 0 to 255 form of withAlpha; a float would be read as 0 to 1.
    const auto alpha = isDown ? 0x33 : isHighlighted ? 0x1A : 0x00;
    g.setColour (palette.cream.withAlpha ((juce::uint8) alpha));
    g.fillRoundedRectangle (area, 6.0f);
}

void PageSwitcherButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (dimensions.subheadingFont);
    g.setColour (tabState == 2 ? palette.cream.withAlpha ((juce::uint8) 0x80) : palette.cream);
    // A scale of 1.0 forbids squeezing the letters, so a text that is too wide is cut short
    // instead.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1, 1.0f);
}

void PresetsComponent::PresetLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                                bool isHighlighted, bool isDown)
{
    // The row's own colour only: a parent's colour must not mark a row as selected.
    const auto c = button.isColourSpecified (juce::TextButton::buttonColourId)
                       ? button.findColour (juce::TextButton::buttonColourId)
                       : findColour (juce::TextButton::buttonColourId);
    // Unselected rows get black of growing strength for hover and press. A selected row keeps its
    // colour under a weaker black, so it stays recognisable while the mouse is on it.
    const auto clear = c.isTransparent();
    auto plate = c;
    if (isDown)
        plate = clear ? juce::Colours::black.withAlpha ((juce::uint8) 0x73) : c.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x40));
    else if (isHighlighted)
        plate = clear ? juce::Colours::black.withAlpha ((juce::uint8) 0x4C) : c.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x1A));
    g.setColour (plate);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 6.0f);

    // Only unselected rows get the dividing line; the plate already sets a selected row apart.
    if (clear)
    {
        const auto y = (float) button.getHeight() - 1.0f;
        g.setColour (palette.faintCream);
        g.drawLine ((float) dimensions.margin / 2.0f, y, (float) (button.getWidth() - dimensions.margin / 2), y, 1.0f);
    }
}

void PresetsComponent::PresetLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (dimensions.smallTextFont);
    g.setColour (palette.cream);
    g.drawFittedText (button.getButtonText(), { dimensions.margin / 2, 0, button.getWidth() - dimensions.margin, button.getHeight() },
                      juce::Justification::centredLeft, 1);
}
