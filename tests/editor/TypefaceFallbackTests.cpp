#include "EditorTestSupport.h"

#include "BinaryData.h"
#include "editor/AppLookAndFeel.h"

namespace
{
juce::String chars (std::initializer_list<juce::juce_wchar> codes)
{
    juce::String text;
    for (auto c : codes)
        text += juce::String::charToString (c);
    return text;
}

juce::Image drawLine (const juce::Font& font, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 240, 40, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (text, 0, 0, 240, 40, juce::Justification::centredLeft, false);
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

// Names in scripts the embedded typeface lacks (CJK, emoji, ...) are drawn from a system typeface
// that has them, so two different names never show the same row of empty boxes; text the embedded
// typeface covers is laid out and drawn exactly as by it alone, so no layout moves.
TEST (EditorTypefaceFallback, CharactersTheEmbeddedTypefaceLacksAreDrawnAndTheRestIsAsBefore)
{
    AppLookAndFeel look;
    ASSERT_NE (look.typeface, nullptr);

    const auto embedded = juce::Typeface::createSystemTypefaceFor (BinaryData::OpenSansRegular_ttf, (size_t) BinaryData::OpenSansRegular_ttfSize);
    const juce::String texts[] = { "Macro-looper mode", juce::CharPointer_UTF8 ("AVAWAY To: \"quoted\" \xc2\xb1" "12 semitones"), "" };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.toStdString());
        EXPECT_EQ (look.typeface->getStringWidth (text), embedded->getStringWidth (text));
        juce::Array<int> glyphs, embeddedGlyphs;
        juce::Array<float> offsets, embeddedOffsets;
        look.typeface->getGlyphPositions (text, glyphs, offsets);
        embedded->getGlyphPositions (text, embeddedGlyphs, embeddedOffsets);
        EXPECT_EQ (glyphs, embeddedGlyphs);
        EXPECT_EQ (offsets, embeddedOffsets);
        EXPECT_TRUE (samePixels (drawLine (juce::Font (look.typeface).withHeight (20.0f), text),
                                 drawLine (juce::Font (embedded).withHeight (20.0f), text)));
    }

    // A name mixing both: one glyph per character, and the embedded part keeps its place.
    const auto mixed = "AV " + chars ({ 0x6F22, 0x1F600 }) + " AV";
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    look.typeface->getGlyphPositions (mixed, glyphs, offsets);
    EXPECT_EQ (glyphs.size(), mixed.length());
    EXPECT_EQ (offsets.size(), mixed.length() + 1);
    EXPECT_FLOAT_EQ (offsets[3], embedded->getStringWidth ("AV "));
    EXPECT_FLOAT_EQ (look.typeface->getStringWidth (mixed), offsets.getLast());

    // Two names differing only in such a character.
    const auto font = juce::Font (look.typeface).withHeight (20.0f);

    const struct
    {
        const char* what;
        const char* fontFile; // a system typeface with both characters; the case needs it installed
        juce::String first, second;
    } cases[] = {
        { "emoji", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", chars ({ 0x1F600 }), chars ({ 0x1F603 }) },
        { "Armenian", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", chars ({ 0x0531 }), chars ({ 0x0532 }) },
        { "CJK", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", chars ({ 0x6F22 }), chars ({ 0x5B57 }) },
    };
    int checked = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (! juce::File (c.fontFile).existsAsFile())
            continue;
        ++checked;
        const auto first = drawLine (font, "Loop " + c.first);
        const auto second = drawLine (font, "Loop " + c.second);
        EXPECT_FALSE (samePixels (first, second)) << "drawn as the same box";
        EXPECT_GT (Pixels::drawnArea (first).getRight(), Pixels::drawnArea (drawLine (font, "Loop")).getRight());
    }
    if (checked == 0)
        GTEST_SKIP() << "no system typeface with the characters is installed (scripts/setup.sh installs them)";
}
