/*
 * Strokes palette.cream at about a quarter opacity (0x40 of 0xFF) and scales line thickness with
 * the shorter side; the hover and drag flags do not alter the drawing.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ColourPalette.h"

// The window's corner grip: four faint parallel diagonals.
class ResizableCornerLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ResizableCornerLookAndFeel() = default;
    ~ResizableCornerLookAndFeel() override;

    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    ColourPalette palette;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableCornerLookAndFeel)
};
