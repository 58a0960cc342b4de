/*
 * Checks how the editor's look-and-feel classes measure, place and draw tooltips, the scrollbar
 * thumb, text and the corner grip, without opening a window. Drawing goes into a transparent ARGB
 * image, so a pixel with alpha above zero is one that was painted, and its area or strength is
 * compared with numbers worked out beforehand. Expected tooltip widths and heights are measured
 * with the look's own tooltipFont, so they follow the font, while limits such as the 528 unit text
 * width are fixed.
 */
#include "EditorTestSupport.h"

#include "editor/AppLookAndFeel.h"
#include "editor/MainPanelTexts.h"
#include "editor/ResizableCornerLookAndFeel.h"

namespace
{
// A text of repeated words whose single-line width in the font reaches at least minWidth.
juce::String textOfWidth (const juce::Font& font, int minWidth)
{
    juce::String text = "loop";
    // Stops at the first text that is wide enough, so the result passes minWidth by less than the
    // width of one more " loop".
    while (font.getStringWidth (text) < minWidth)
        text << " loop";
    return text;
}

juce::Image drawTooltip (AppLookAndFeel& look, const juce::String& text, int width, int height)
{
    // The image must start cleared, because the callers take any pixel with alpha as part of the
    // box. Its size is also the size passed to the look as the tooltip window's.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    look.drawTooltip (g, text, width, height);
    return image;
}
} // namespace

TEST (EditorAppLookAndFeel, CountsTooltipLinesAsTheyWrapBetweenWords)
{
    AppLookAndFeel look;
    // The widths below are built from this number: 528 is one full line and 1056 is two. If the
    // limit changed, the cases would no longer test what their names say, so the test stops here.
    ASSERT_EQ (look.tooltipMaxWidth, 528);
    const auto& font = look.tooltipFont;
    const auto oneLine = juce::String ("Wet volume is the level of the looped audio.");
    const auto twoLines = textOfWidth (font, 528);
    const auto threeLines = textOfWidth (font, 1056);
    // Guards the case itself: the text must be wider than one line but narrower than two, or two
    // lines would be the wrong expectation.
    ASSERT_LT (font.getStringWidth (twoLines), 1056);
    // Under twice the width, but a line can only break between words, and the words do not fill
    // the first two lines to their ends.
    const auto threshold = juce::String (MainPanelTexts::thresholdHelp);
    // Dividing the width by 528 and rounding up would give two lines here, yet the case below
    // expects three. It is the case that tells real word wrapping from such an estimate.
    ASSERT_LT (font.getStringWidth (threshold), 1056);

    // An empty line counts as a line, so the paragraph case gives 1 + 1 + 1 = 3. Carriage return
    // and line feed together are one break: 1 + 2 = 3, where counting them separately would give
    // 4.
    const struct { const char* name; juce::String text; int lines; } cases[] = {
        { "empty", "", 0 },
        { "one short line", oneLine, 1 },
        { "wider than the box", twoLines, 2 },
        { "twice as wide", threeLines, 3 },
        { "under twice as wide, three lines of words", threshold, 3 },
        { "paragraphs with an empty line", oneLine + "\n\n" + oneLine, 3 },
        { "carriage return and line feed", oneLine + "\r\n" + twoLines, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (look.calculateLinesPerText (c.text), c.lines);

        // The count is that of the lines drawn, each within the widest line.
        const auto drawn = look.layOutTooltip (c.text);
        EXPECT_EQ (drawn.getNumLines(), c.lines);
        EXPECT_LE (drawn.getBounds().getWidth(), (float) look.tooltipMaxWidth);
        // Wrapping may drop the spaces and breaks at line ends, so both sides are compared without
        // them. What remains must match character for character, which shows that no word was
        // lost, repeated or moved.
        EXPECT_EQ (drawn.getLines().joinIntoString (" ").removeCharacters (" "), c.text.removeCharacters (" \r\n"));
    }
}

TEST (EditorAppLookAndFeel, PlacesTheTooltipBoxAtTheTopLeftOrRight)
{
    // The box is the text plus 16 units of padding on each side, placed 16 units from the edges of
    // the 768 unit wide panel. A wrapped text takes the full 528, so the box is 528 + 32 = 560
    // wide, and on the right it starts at 768 - 16 - 560 = 192.
    AppLookAndFeel look;
    const auto shortText = juce::String ("Wet volume is the level of the looped audio.");
    const auto longText = textOfWidth (look.tooltipFont, 700);
    const auto shortWidth = look.tooltipFont.getStringWidth (shortText);
    const auto lineHeight = (int) look.tooltipFont.getHeight();
    // The one-line cases expect the box to shrink to the text, which holds only while the text is
    // narrower than the widest line.
    ASSERT_LT (shortWidth, 528);

    const struct { const char* name; juce::String text; bool left; juce::Rectangle<int> bounds; } cases[] = {
        { "one line, left", shortText, true, { 16, 16, shortWidth + 32, 32 + lineHeight } },
        { "one line, right", shortText, false, { 768 - 16 - (shortWidth + 32), 16, shortWidth + 32, 32 + lineHeight } },
        { "wrapped, left", longText, true, { 16, 16, 560, 32 + 2 * lineHeight } },
        { "wrapped, right", longText, false, { 192, 16, 560, 32 + 2 * lineHeight } },
        { "three lines of words", MainPanelTexts::thresholdHelp, false, { 192, 16, 560, 32 + 3 * lineHeight } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        look.tooltipOnLeft = c.left;
        // The pointer at (700, 500) and the 2000 x 2000 parent area play no part in the expected
        // bounds: the place depends on the text and the chosen side alone.
        EXPECT_EQ (look.getTooltipBounds (c.text, { 700, 500 }, { 0, 0, 2000, 2000 }), c.bounds);
    }
}

TEST (EditorAppLookAndFeel, DrawsTheTooltipBoxOnItsSideOrNothingWhenSwitchedOff)
{
    AppLookAndFeel look;
    const auto text = juce::String ("Wet volume is the level of the looped audio.");
    const auto textWidth = look.tooltipFont.getStringWidth (text);

    // In a window wider than the text the box hugs the right edge on the right side.
    look.tooltipOnLeft = false;
    auto right = Pixels::drawnArea (drawTooltip (look, text, 700, 52));
    EXPECT_EQ (right.getRight(), 700);
    // The box should be textWidth + 32 wide, and the 4 units of slack allow for small differences
    // between the measured width and the painted pixels.
    EXPECT_GT (right.getX(), 700 - textWidth - 32 - 4);

    look.tooltipOnLeft = true;
    auto left = Pixels::drawnArea (drawTooltip (look, text, 700, 52));
    EXPECT_EQ (left.getX(), 0);
    EXPECT_LT (left.getRight(), textWidth + 32 + 4);

    // When the box comes within 10 units of the window's width it starts at the left even on the right.
    look.tooltipOnLeft = false;
    // The box needs textWidth + 32, so this window leaves only 8 units over, inside the limit of
    // 10.
    auto narrow = Pixels::drawnArea (drawTooltip (look, text, textWidth + 40, 52));
    EXPECT_EQ (narrow.getX(), 0);

    const auto box = drawTooltip (look, text, 700, 52);
    // Column 690 lies in the right-hand padding, as the text ends at about 700 - 16 = 684, and row
    // 2 lies above the text. The pixel therefore shows the box's own fill, about three quarters
    // opaque.
    EXPECT_EQ (box.getPixelAt (690, 2).getAlpha(), 0xBF);

    look.tooltipsEnabled = false;
    EXPECT_TRUE (Pixels::drawnArea (drawTooltip (look, text, 700, 52)).isEmpty());
}

TEST (EditorAppLookAndFeel, DrawsOnlyTheScrollbarThumb)
{
    AppLookAndFeel look;
    // The same vertical bar serves the horizontal cases too, so the direction has to come from the
    // argument given to drawScrollbar.
    juce::ScrollBar bar (true);
    // The thumb is inset by one unit on each side: start 40 and size 60 become 41 and 58, and a
    // thickness of 10 becomes 8. A thickness or length of 1 has nothing left after the inset, so
    // nothing may be drawn.
    const struct { const char* name; bool vertical; int x, y, w, h, start, size; bool over; juce::Rectangle<int> thumb; } cases[] = {
        { "vertical", true, 0, 0, 10, 200, 40, 60, false, { 1, 41, 8, 58 } },
        { "horizontal", false, 0, 0, 200, 10, 40, 60, true, { 41, 1, 58, 8 } },
        { "one unit thick: nothing", true, 0, 0, 1, 200, 40, 60, false, {} },
        { "one unit long: nothing", false, 0, 0, 200, 10, 40, 1, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image image (juce::Image::ARGB, 200, 200, true);
        {
            // The graphics context lives in its own scope, so that drawing is finished before the
            // pixels are read.
            juce::Graphics g (image);
            look.drawScrollbar (g, bar, c.x, c.y, c.w, c.h, c.vertical, c.start, c.size, c.over, false);
        }
        const auto drawn = Pixels::drawnArea (image);
        EXPECT_EQ (drawn, c.thumb);
        // An empty thumb has no centre to sample. Otherwise the alpha tells the hover state: 0xBF
        // with the pointer over the bar, 0x80 without.
        if (! c.thumb.isEmpty())
            EXPECT_EQ (image.getPixelAt (c.thumb.getCentreX(), c.thumb.getCentreY()).getAlpha(), c.over ? 0xBF : 0x80);
    }
}

TEST (EditorAppLookAndFeel, ACorruptFontFallsBackToTheFrameworksTypeface)
{
    const char garbage[] = "this is no TrueType font at all, just some bytes";
    // A failed load leaves typeface null instead of ending the constructor with an error, and
    // getTypefaceForFont must still return something usable.
    AppLookAndFeel look (garbage, sizeof (garbage));
    EXPECT_EQ (look.typeface, nullptr);

    const auto fallback = look.getTypefaceForFont (juce::Font (20.0f));
    ASSERT_NE (fallback, nullptr);

    juce::Image image (juce::Image::ARGB, 200, 40, true);
    juce::Graphics g (image);
    // Nothing is asserted about the pixels: it is enough that text can be laid out and drawn with
    // the fallback.
    g.setFont (juce::Font (fallback).withHeight (20.0f));
    g.drawText ("Tessary", 0, 0, 200, 40, juce::Justification::centred);
}

TEST (EditorAppLookAndFeel, TheEmbeddedTypefaceHasEveryCharacterTheTextsUse)
{
    AppLookAndFeel look;
    ASSERT_NE (look.typeface, nullptr);
    EXPECT_EQ (look.typeface->getName(), "Open Sans");
    // The first two bytes are the UTF-8 form of the plus-minus sign, so the literal needs
    // CharPointer_UTF8 to be read as one character.
    for (const auto character : juce::String (juce::CharPointer_UTF8 ("\xc2\xb1 % \" 0123456789 Aa Zz")))
    {
        SCOPED_TRACE (juce::String::charToString (character));
        if (character != ' ')
            EXPECT_GT (look.typeface->getStringWidth (juce::String::charToString (character)), 0.0f);
    }
}

TEST (EditorCornerLookAndFeel, DrawsFourFaintDiagonalsIntoTheCorner)
{
    // Drawn eight times larger, so the lines and the gaps between them are many pixels wide.
    ResizableCornerLookAndFeel look;
    juce::Image image (juce::Image::ARGB, 128, 128, true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (8.0f));
        look.drawCornerResizer (g, 16, 16, true, true);
    }

    // Along the grip's diagonal the four parallel lines x + y = 17 + 16 k cross at x = 8.5, 10.9,
    // 13.3 and 15.7, each 1.2 units thick.
    juce::Array<int> crossings;
    bool inLine = false;
    for (int i = 0; i < 128; ++i)
    {
        // Only the step from clear to drawn is recorded, so each line counts once however many
        // pixels it covers. The last line may still be open when the image ends.
        const auto drawn = image.getPixelAt (i, i).getAlpha() > 0;
        if (drawn && ! inLine)
            crossings.add (i);
        inLine = drawn;
    }
    ASSERT_EQ (crossings.size(), 4);
    // A crossing is found at the line's near edge, half its thickness before the centre: 0.6
    // units, or 0.6 * 0.7071 = 0.42 along x. The first is expected at 8.5 - 0.42 = 8.08 units,
    // close to pixel 65, and the tolerance of 0.3 units is 2.4 pixels.
    for (int line = 0; line < 4; ++line)
        EXPECT_NEAR (crossings[line] / 8.0, (17.0 + 16.0 * 0.3 * line) / 2.0 - 0.6 * 0.7071, 0.3) << line;

    // The first line runs from (0, 17) to (17, 0); the top-left stays clear; nothing is stronger than 0x40.
    EXPECT_GT (image.getPixelAt (12, 124).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (124, 12).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (24, 24).getAlpha(), 0);
    int strongest = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            strongest = juce::jmax (strongest, (int) image.getPixelAt (x, y).getAlpha());
    // Overlapping translucent lines would add up to more than 0x40, so this also shows that the
    // four stay apart.
    EXPECT_EQ (strongest, 0x40);
}
