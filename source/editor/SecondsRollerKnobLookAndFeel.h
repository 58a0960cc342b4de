#pragma once

#include "RollerKnobLookAndFeel.h"

// Crossfade and fade times: the value with two decimals and " seconds" ("0.50 seconds").
// Used by the settings panels: the compact one sets contentTextHeight to its text height before
// giving the look to a control; the large one keeps 16.
class SecondsRollerKnobLookAndFeel : public RollerKnobLookAndFeel
{
public:
    SecondsRollerKnobLookAndFeel() = default;
    ~SecondsRollerKnobLookAndFeel() override = default;

    void drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float value) override;

    static juce::String valueText (float value);

    ColourPalette contentPalette;
    float contentTextHeight = 16.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SecondsRollerKnobLookAndFeel)
};
