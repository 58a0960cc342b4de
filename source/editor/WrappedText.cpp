/*
 * Lays the text out once in the constructor; counting, measuring, listing and drawing then all
 * read the stored glyphs. A line is recognised by its baseline lying more than half a unit below
 * the previous one, which tolerates rounding within a line.
 */
#include "WrappedText.h"

WrappedText::WrappedText (const juce::Font& f, const juce::String& text, float maxLineWidth) : font (f)
{
    // Empty text leaves no glyphs and a line count of 0, so the height is 0 as well.
    if (text.isEmpty())
        return;

    // The first line's baseline sits one ascent down, so the first line's top is at 0.
    glyphs.addJustifiedText (font, text, 0.0f, font.getAscent(), maxLineWidth, juce::Justification::left);

    // Every line, an empty one between paragraphs too, holds at least its line-break glyph.
    float lastBaseline = 0.0f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto baseline = glyphs.getGlyph (i).getBaselineY();
        if (numLines == 0 || baseline > lastBaseline + 0.5f)
        {
            ++numLines;
            lastBaseline = baseline;
        }
    }
}

juce::Rectangle<float> WrappedText::getBounds() const
{
    return glyphs.getBoundingBox (0, -1, false);
}

juce::StringArray WrappedText::getLines() const
{
    juce::StringArray lines;
    juce::String line;
    float lineBaseline = 0.0f;
    bool first = true;
    for (const auto& glyph : glyphs)
    {
        // The same half-unit test as in the constructor, so the list has as many entries as
        // numLines.
        if (! first && glyph.getBaselineY() > lineBaseline + 0.5f)
        {
            lines.add (line.trimEnd());
            line.clear();
        }
        first = false;
        lineBaseline = glyph.getBaselineY();
        if (glyph.getCharacter() != '\n' && glyph.getCharacter() != '\r')
            line += juce::String::charToString (glyph.getCharacter());
    }
    // The last line has no lower baseline after it to close it, so it is added here.
    if (glyphs.getNumGlyphs() > 0)
        lines.add (line.trimEnd());
    return lines;
}

void WrappedText::drawCentredLeft (juce::Graphics& g, juce::Rectangle<float> area) const
{
    // Two lines of height 20 in an area 100 high start 30 below its top. Text taller than the area
    // gives a negative offset and spills equally above and below.
    const auto top = area.getY() + (area.getHeight() - getHeight()) * 0.5f;
    glyphs.draw (g, juce::AffineTransform::translation (area.getX(), top));
}
