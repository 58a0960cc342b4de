#include "AppLookAndFeel.h"

#include "BinaryData.h"
#include "FallbackTypeface.h"

#if JUCE_LINUX || JUCE_BSD
 #include <ft2build.h>
 #include FT_FREETYPE_H
#endif

namespace
{
// The framework's font reader on this platform dereferences a face that FreeType refused, or one
// without a Unicode character map: the bytes are tried here first.
bool isReadableFont (const void* data, size_t size)
{
#if JUCE_LINUX || JUCE_BSD
    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return false;

    FT_Face face = nullptr;
    const auto readable = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0
                          && face != nullptr && face->num_charmaps > 0 && FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0;
    if (face != nullptr)
        FT_Done_Face (face);
    FT_Done_FreeType (library);
    return readable;
#else
    juce::ignoreUnused (data, size);
    return true;
#endif
}

juce::Typeface::Ptr makeTypeface (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || ! isReadableFont (data, size))
        return nullptr;

    // The framework hands back a typeface object even for bytes it cannot read; such a one has no
    // family name and no glyphs.
    auto created = juce::Typeface::createSystemTypefaceFor (data, size);
    if (created == nullptr || created->getName().isEmpty())
        return nullptr;
    // Names and messages may hold characters the embedded typeface lacks; they are drawn from a
    // system typeface where one has them, so two different names never look the same for that.
    return new FallbackTypeface (created, data, size);
}
} // namespace

AppLookAndFeel::AppLookAndFeel() : AppLookAndFeel (BinaryData::OpenSansRegular_ttf, (size_t) BinaryData::OpenSansRegular_ttfSize)
{
}

AppLookAndFeel::AppLookAndFeel (const void* fontData, size_t fontDataSize)
{
    typeface = makeTypeface (fontData, fontDataSize);
    // Measured in the embedded typeface even where this look is not the window's default.
    if (typeface != nullptr)
        tooltipFont = juce::Font (typeface).withHeight ((float) dimensions.smallTextHeight);
}

AppLookAndFeel::~AppLookAndFeel() = default;

juce::Typeface::Ptr AppLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (typeface != nullptr)
        return typeface;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

WrappedText AppLookAndFeel::layOutTooltip (const juce::String& text) const
{
    return WrappedText (tooltipFont, text, (float) tooltipMaxWidth);
}

int AppLookAndFeel::calculateLinesPerText (const juce::String& text) const
{
    // Counted on the layout that drawTooltip draws: a line breaks between words, so its end can
    // lose up to a word's width, which a count by width alone would not see.
    return layOutTooltip (text).getNumLines();
}

juce::Rectangle<int> AppLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int>, juce::Rectangle<int>)
{
    const auto textWidth = tooltipFont.getStringWidth (tipText);
    const auto lineHeight = tooltipFont.getHeight();
    const auto lines = calculateLinesPerText (tipText);

    const auto w = juce::jmin (tooltipMaxWidth, textWidth) + dimensions.margin;
    const auto h = dimensions.margin + (int) (lineHeight * (float) lines);
    const auto x = tooltipOnLeft ? dimensions.margin / 2 : dimensions.width - dimensions.margin / 2 - w;
    return { x, dimensions.margin / 2, w, h };
}

void AppLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    if (! tooltipsEnabled)
        return;

    const auto pad = dimensions.margin / 2;
    const auto layout = layOutTooltip (text);
    const auto boxWidth = (int) ((float) dimensions.margin + layout.getBounds().getWidth());

    // On the right the box hugs the window's right edge, unless it would nearly fill the window anyway.
    const auto boxX = (tooltipOnLeft || boxWidth + 10 >= width) ? 0 : width - boxWidth;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xBF));
    g.fillRoundedRectangle (juce::Rectangle<int> (boxX, 0, boxWidth, height).toFloat(), 8.0f);

    g.setColour (palette.cream);
    layout.drawCentredLeft (g, juce::Rectangle<int> (boxX + pad, 0, width - dimensions.margin, height).toFloat());
}

void AppLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                    bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool)
{
    g.setColour (palette.cream.withAlpha ((juce::uint8) (isMouseOver ? 0xBF : 0x80)));

    // A bar or thumb of one unit or less is drawn with no thickness rather than a negative one.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<int> (x + 1, thumbStartPosition + 1, juce::jmax (width, 2) - 2, juce::jmax (thumbSize, 2) - 2)
                           : juce::Rectangle<int> (thumbStartPosition + 1, y + 1, juce::jmax (thumbSize, 2) - 2, juce::jmax (height, 2) - 2);
    g.fillRoundedRectangle (thumb.toFloat(), 3.0f);
}
