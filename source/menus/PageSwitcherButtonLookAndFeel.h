#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/Dimensions.h"

// The preset browser's tabs: the active one underlined, the inactive one with dimmed text.
class PageSwitcherButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PageSwitcherButtonLookAndFeel() = default;
    ~PageSwitcherButtonLookAndFeel() override = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool isHighlighted, bool isDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;

    ColourPalette palette;
    Dimensions dimensions;
    int tabState = 0; // 1 active, 2 inactive, 0 before the browser first opens

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageSwitcherButtonLookAndFeel)
};
