#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

// The settings panels' and the preset browser's action buttons: a faint rounded plate with a
// chevron at its left and the text centred.
class MenuButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MenuButtonLookAndFeel() = default;
    ~MenuButtonLookAndFeel() override = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour,
                               bool isHighlighted, bool isDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool isDown) override;

    ColourPalette palette;
    Dimensions dimensions;
    juce::Colour chevronColour = palette.cream;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuButtonLookAndFeel)
};
