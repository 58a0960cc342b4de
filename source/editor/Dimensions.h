#pragma once

#include <juce_graphics/juce_graphics.h>

// The layout numbers of every panel, in panel units: the main panel is always laid out at 768 x 580
// and the editor scales it as a whole. Owners hold their own copy; nothing changes one after
// construction.
struct Dimensions
{
    int designWidth = 768;
    int designHeight = 580;
    int width = 768;
    int height = 580;
    int margin = 32;
    int knobSize = 128;
    int bottomBarHeight = 72;
    int firstRowY = 32;
    int secondRowY = 192;
    int thirdRowY = 352;
    int rightColumnX = 608;
    int titleHeight = 44;
    int headingHeight = 32;
    int subheadingHeight = 28;
    int textHeight = 24;
    int smallTextHeight = 20;
    int displayRowHeight = 24;

    // Heights only: every font is drawn in the embedded typeface that AppLookAndFeel supplies.
    juce::Font titleFont { (float) titleHeight, juce::Font::plain };
    juce::Font subheadingFont { (float) subheadingHeight, juce::Font::plain };
    juce::Font headingFont { (float) headingHeight, juce::Font::plain };
    juce::Font textFont { (float) textHeight, juce::Font::plain };
    juce::Font smallTextFont { (float) smallTextHeight, juce::Font::plain };

    int displayX = knobSize + 2 * margin;
    int displayWidth = width - 2 * displayX;
    int displayY = margin;
    int displayHeight = thirdRowY + knobSize - margin;
    int dotSpacing = 32;
    int dotSize = 16;
    int pageButtonHeight = 32;
    int panelX = width / 2;
    int panelWidth = width - width / 2;
    int panelPadding = 32;
    int panelContentWidth = width / 2 - 64;
};
