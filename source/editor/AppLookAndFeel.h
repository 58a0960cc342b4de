#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ColourPalette.h"
#include "Dimensions.h"
#include "WrappedText.h"

// The window's default look: every font in the embedded typeface, the tooltip box, the scrollbar
// thumbs. Everything else is the framework's own look.
class AppLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AppLookAndFeel();
    // Takes the typeface from the given TrueType bytes; bytes that are no font leave it empty.
    AppLookAndFeel (const void* fontData, size_t fontDataSize);
    ~AppLookAndFeel() override;

    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                        bool isMouseDown) override;
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    // How many lines the tooltip text takes: each of its lines wraps between words at tooltipMaxWidth.
    int calculateLinesPerText (const juce::String& text) const;
    // The tooltip text as drawTooltip draws it, and as calculateLinesPerText counts it.
    WrappedText layOutTooltip (const juce::String& text) const;

    ColourPalette palette;
    Dimensions dimensions;
    bool tooltipsEnabled = true;
    bool tooltipOnLeft = true;
    juce::Font tooltipFont { (float) dimensions.smallTextHeight, juce::Font::plain };
    int tooltipMaxWidth = (int) (0.75 * dimensions.width - 1.5 * dimensions.margin);
    juce::Typeface::Ptr typeface;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppLookAndFeel)
};
