#pragma once

#include <juce_graphics/juce_graphics.h>

// A text laid out in lines no wider than a given width: its own line breaks are kept and each line
// wraps between words. What counts the lines and what draws them use this one layout, so a box
// sized from the count always holds every word that is drawn.
class WrappedText
{
public:
    WrappedText (const juce::Font& font, const juce::String& text, float maxLineWidth);

    int getNumLines() const { return numLines; }
    float getLineHeight() const { return font.getHeight(); }
    float getHeight() const { return (float) numLines * font.getHeight(); }
    // The glyphs' extent, trailing spaces left out; the layout's top left is (0, 0).
    juce::Rectangle<float> getBounds() const;
    // The laid-out lines, as drawn (for checks on what a reader sees).
    juce::StringArray getLines() const;

    // Draws the lines left-aligned from the area's left edge, the block centred in the area's height.
    void drawCentredLeft (juce::Graphics& g, juce::Rectangle<float> area) const;

private:
    juce::Font font;
    juce::GlyphArrangement glyphs;
    int numLines = 0;
};
