#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Dimensions.h"

// The Reverse button's font, which follows the main panel's layout: at most 16 units in the large
// layout (the button is 28 high), 20 in the compact one, where the panel is drawn at half size.
class ResizableButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ResizableButtonLookAndFeel() = default;
    ~ResizableButtonLookAndFeel() override = default;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    bool largeLayout = true;

private:
    Dimensions dimensions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableButtonLookAndFeel)
};
