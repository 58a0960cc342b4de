#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/Dimensions.h"

// The compact settings panel's toggles: the standard button with the panel's text height.
class MiniOverflowMenuButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MiniOverflowMenuButtonLookAndFeel() = default;
    ~MiniOverflowMenuButtonLookAndFeel() override = default;

    juce::Font getTextButtonFont (juce::TextButton&, int) override { return juce::Font ((float) dimensions.textHeight); }

    Dimensions dimensions;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniOverflowMenuButtonLookAndFeel)
};
