#pragma once

#include <juce_graphics/juce_graphics.h>
#include <memory>

// The embedded typeface, with every character it has no glyph for (CJK, emoji, many scripts)
// drawn from a system typeface that has one, where such a typeface is installed; where none is,
// the character keeps the embedded typeface's empty box, as before. Text the embedded typeface
// covers is measured and drawn exactly as by the embedded typeface alone, so no layout moves.
class FallbackTypeface : public juce::Typeface
{
public:
    // primaryData: the TrueType bytes the primary typeface was made from, read to learn which
    // characters it has.
    FallbackTypeface (juce::Typeface::Ptr primary, const void* primaryData, size_t primaryDataSize);
    ~FallbackTypeface() override;

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;
    bool isHinted() const override;

    // Whether the character is drawn from a system typeface (it is neither in the embedded one nor
    // in none installed).
    bool drawsFromSystem (juce::juce_wchar c);

private:
    struct Glyphs;
    juce::Typeface::Ptr primary;
    std::unique_ptr<Glyphs> glyphs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FallbackTypeface)
};
