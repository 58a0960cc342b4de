/*
 * Paints the editor's looks into transparent in-memory images and checks the pixels, so no window
 * or screen is needed. drawKnob and drawRoller hand a look a throwaway slider and return the
 * picture; ImageProbe compares single pixels and countPixels searches an area, mostly for text.
 * Where a look depends on the processor, a test writes the processor's fields first and draws
 * afterwards, as the drawing reads them at that moment. The blink test also depends on how often
 * it paints, since the look moves on with each paint. Radii, value texts and the button font are
 * checked directly, without drawing.
 */
#include <gtest/gtest.h>

#include "editor/ColourPalette.h"
#include "editor/DecayKnobLookAndFeel.h"
#include "editor/FrequencyRollerKnobLookAndFeel.h"
#include "editor/LiveButtonLookAndFeel.h"
#include "editor/LooperNumRollerKnobLookAndFeel.h"
#include "editor/PercentageRollerKnobLookAndFeel.h"
#include "editor/ResizableButtonLookAndFeel.h"
#include "editor/SecondsRollerKnobLookAndFeel.h"
#include "editor/SemitoneRollerKnobLookAndFeel.h"
#include "editor/StandardKnobLookAndFeel.h"
#include "editor/ThresholdKnobLookAndFeel.h"
#include "editor/ValueBubble.h"
#include "editor/ImageProbe.h"
#include "editor/PreparedProcessor.h"

namespace
{
// The palette has to stand first: the colours below read it while the globals are initialised,
// which happens in order of declaration.
const ColourPalette palette;
const auto teal = palette.darkTeal;
const auto grey = juce::Colour (RollerKnobLookAndFeel::outlineGrey);
// 0xCC is 204 of 255, an opacity of 0.8, so the accent has to be blended over teal before it is
// compared with a drawn pixel.
const auto accent = palette.gold.withAlpha ((juce::uint8) 0xCC);

// The position is the proportion from 0 to 1; the two rotary angles stay at 0 and 1. At the
// default size the centre is (64, 64), which the coordinates in the knob tests build on.
juce::Image drawKnob (juce::LookAndFeel& look, float position, int size = 128)
{
    // The image starts fully transparent, so an alpha of 0 later proves that nothing was drawn
    // there.
    auto image = ImageProbe::blank (size, size);
    juce::Graphics g (image);
    juce::Slider slider;
    look.drawRotarySlider (g, 0, 0, size, size, position, 0.0f, 1.0f, slider);
    return image;
}

// The proportion handed over is 0 whatever the value, so a roller that shows its value has to take
// it from the slider.
juce::Image drawRoller (juce::LookAndFeel& look, double value, int width = 120, int height = 28)
{
    auto image = ImageProbe::blank (width, height);
    juce::Graphics g (image);
    juce::Slider slider;
    // setValue limits a value to the slider's range, and a new juce::Slider ends at 10, so without
    // this 15000 would arrive as 10. The interval of 0 prevents rounding to steps.
    slider.setRange (-100000.0, 100000.0, 0.0);
    slider.setValue (value, juce::dontSendNotification);
    look.drawRotarySlider (g, 0, 0, width, height, 0.0f, 0.0f, 1.0f, slider);
    return image;
}

// Pixels in an area whose colour passes a test.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int count = 0;
    // Right and bottom edges are exclusive: { 4, 4, 96, 20 } covers columns 4 to 99 and rows 4 to
    // 23.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += test (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

// The lower limit for blue lets yellowish light tones pass as well as white, while teal and the
// outline grey have to fail.
bool isLight (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 150; }
// Tight enough to reject the palette's cream, which the hold knob test relies on.
bool isWhite (juce::Colour c) { return c.getRed() > 245 && c.getGreen() > 245 && c.getBlue() > 245; }
} // namespace

//==============================================================================
TEST (LooksKnob, ValueCircleRadiusFollowsTheProportionInsideTheDisc)
{
    StandardKnobLookAndFeel look;
    // The radii lie on 8 + 44 x position, so 0.5 gives 30.
    const struct { float position; int radius; } cases[] = { { 0.0f, 8 }, { 0.5f, 30 }, { 1.0f, 52 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        const auto image = drawKnob (look, c.position);
        // Right of and above the centre are both sampled to show a circle. The tolerance is wide
        // because the thin line's pixels mix with the disc under antialiasing.
        EXPECT_TRUE (ImageProbe::near (image, 64 + c.radius, 64, palette.cream, 40));
        EXPECT_TRUE (ImageProbe::near (image, 64, 64 - c.radius, palette.cream, 40));
        // Teal again four pixels further in: the value is a drawn line, not a filled circle.
        EXPECT_TRUE (ImageProbe::near (image, 64 + c.radius - 4, 64, teal));
        // The outer sample has to stay on the disc of radius 60; for the largest circle it lies at
        // 56.
        if (c.radius + 4 < 60)
            EXPECT_TRUE (ImageProbe::near (image, 64 + c.radius + 4, 64, teal));
    }

    // The disc ends at R = 60 and the rotary angles play no part.
    const auto image = drawKnob (look, 1.0f);
    EXPECT_TRUE (ImageProbe::near (image, 64 + 58, 64, teal));
    EXPECT_EQ (image.getPixelAt (64 + 62, 64).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
}

// Between -60 and 0 dB the level disc uses the value circle's scale: -30 dB is half way and gives
// 8 + 44 x 0.5 = 30. From -60 dB down the radius is 0 instead of 8, and above 0 dB it stays at 52.
TEST (LooksKnob, ThresholdLevelDiscMapsDecibelsLikeTheThreshold)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor();
    ThresholdKnobLookAndFeel look (processor);

    const auto geometry = StandardKnobLookAndFeel::geometryFor (0, 0, 128, 128);
    // The inverse of 20 x log10 (level): -30 dB becomes about 0.0316.
    const auto dB = [] (float decibels) { return std::pow (10.0f, decibels / 20.0f); };
    const struct { const char* name; float level; float radius; } cases[] = {
        { "silence", 0.0f, 0.0f },
        { "-30 dB", dB (-30.0f), 30.0f },
        { "-60 dB", dB (-60.0f), 0.0f },
        { "-80 dB", dB (-80.0f), 0.0f },
        { "0 dB", 1.0f, 52.0f },
        { "+12 dB", 4.0f, 52.0f },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { "negative", -0.5f, 0.0f },
    };

    // NaN fails every ordinary comparison, so a simple limit can let it through; the table demands
    // a radius of 0 for it, as for silence.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (ThresholdKnobLookAndFeel::levelDiscRadius (c.level, geometry), c.radius, 0.01f);
    }

    // Drawn: grey while idle, gold while recording, both at alpha 0x4C over the disc; nothing
    // beyond the level's radius.
    const auto greyDisc = ImageProbe::over (teal, juce::Colour (0xFF808080).withAlpha ((juce::uint8) 0x4C));
    const auto goldDisc = ImageProbe::over (teal, palette.gold.withAlpha ((juce::uint8) 0x4C));
    for (const auto recording : { false, true })
    {
        SCOPED_TRACE (recording ? "recording" : "idle");
        processor.isRecording = recording;
        processor.inputLevel = dB (-30.0f);
        // At position 0 the value circle has radius 8 and the level disc radius 30. So 20 lies on
        // the level disc clear of the circle, 34 lies beyond the disc, and 8 shows that the circle
        // is drawn on top of it.
        const auto image = drawKnob (look, 0.0f);
        EXPECT_TRUE (ImageProbe::near (image, 64 + 20, 64, recording ? goldDisc : greyDisc));
        EXPECT_TRUE (ImageProbe::near (image, 64 + 34, 64, teal));
        EXPECT_TRUE (ImageProbe::near (image, 64 + 8, 64, palette.cream, 40));
    }

    // isRecording is still true from the loop's last turn, so this shows that silence draws no
    // disc even while recording.
    processor.inputLevel = 0.0f;
    EXPECT_TRUE (ImageProbe::near (drawKnob (look, 0.0f), 64 + 20, 64, teal));
}

// At full position the cream circle of radius 52 cuts the corners of the middle area: 24 rows from
// the centre it is about 46 columns out, and the area reaches 48. The count of 0 therefore depends
// on isWhite telling cream from white.
TEST (LooksKnob, HoldKnobSaysInfiniteOnlyWhileLoopsAreHeldForever)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor();
    DecayKnobLookAndFeel look (processor);
    const auto middle = juce::Rectangle<int> (16, 40, 96, 48);

    processor.holdForever = false;
    EXPECT_EQ (countPixels (drawKnob (look, 1.0f), middle, isWhite), 0);

    processor.holdForever = true;
    const auto image = drawKnob (look, 1.0f);
    // A minimum count instead of exact pixels keeps the check independent of the font's shapes.
    EXPECT_GT (countPixels (image, middle, isWhite), 20);
    // Still the standard knob underneath.
    EXPECT_TRUE (ImageProbe::near (image, 64 + 52, 64, palette.cream, 40));
}

TEST (LooksKnob, ValueBubbleIsFilledWithoutOutlineAndRoundsAFlatBodyLittle)
{
    auto image = ImageProbe::blank (120, 40);
    {
        // The inner scope ends the drawing context before the pixels are read.
        juce::Graphics g (image);
        drawValueBubble (g, teal.withAlpha ((juce::uint8) 0xCC), { 50.0f, 25.0f }, { 0.0f, 0.0f, 100.0f, 10.0f });
    }
    // Nothing lies beneath the bubble, so its pixels keep the fill's own alpha and are compared
    // without blending.
    const auto fill = teal.withAlpha ((juce::uint8) 0xCC);
    EXPECT_TRUE (ImageProbe::near (image, 50, 5, fill, 2));
    EXPECT_TRUE (ImageProbe::near (image, 1, 5, fill, 2));   // no stroked edge
    // A corner of min(15, 0.2 x 100, 0.2 x 10) = 2 leaves the pixel next to the corner filled.
    EXPECT_GT (image.getPixelAt (1, 1).getAlpha(), 0xA0);
    // The arrow reaches down towards the tip.
    EXPECT_GT (image.getPixelAt (50, 20).getAlpha(), 0x80);
    // Row 20 is below the body, which ends at row 10, and column 10 is well beside the arrow.
    EXPECT_EQ (image.getPixelAt (10, 20).getAlpha(), 0);
}

//==============================================================================
TEST (LooksRoller, BoxAndChevronsAtTheRightEndAndNoContentBeforePreparation)
{
    // This processor is constructed but not prepared, unlike the one PreparedProcessor supplies in
    // other tests; the rollers still have to paint their box and chevrons.
    CairnV1AudioProcessor unprepared;
    LooperNumRollerKnobLookAndFeel count (unprepared);
    SemitoneRollerKnobLookAndFeel pitch (unprepared);

    // The casts give the braced list one element type, without which the loop would not compile.
    for (auto* look : { static_cast<juce::LookAndFeel*> (&count), static_cast<juce::LookAndFeel*> (&pitch) })
    {
        const auto image = drawRoller (*look, 3.0);
        // Up chevron (114, 12) - (110, 8) - (106, 12) and down chevron (114, 16) - (110, 20) - (106, 16).
        for (const auto& p : { juce::Point<int> (111, 9), juce::Point<int> (108, 9), juce::Point<int> (111, 18),
                               juce::Point<int> (108, 18) })
        {
            // These pixels have their centres exactly on the chevrons' lines: (111.5, 9.5) lies
            // between (114, 12) and (110, 8).
            SCOPED_TRACE (p.toString());
            const auto pixel = image.getPixelAt (p.x, p.y);
            // An antialiased line need not reach full grey, so the pixel only has to be nearer to
            // grey than to teal.
            EXPECT_LT (ImageProbe::distance (pixel, grey), ImageProbe::distance (pixel, teal));
        }
        EXPECT_TRUE (ImageProbe::near (image, 110, 14, teal));
        EXPECT_TRUE (ImageProbe::near (image, 60, 0, grey, 60));   // the outline
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);        // the rounded corner

        // No dots, no text.
        EXPECT_EQ (countPixels (image, { 4, 4, 96, 20 }, [] (juce::Colour c) { return ImageProbe::distance (c, teal) > 8; }), 0);
    }
}

// A row of n dots, each 14 wide with gaps of 2, takes 16 x n - 2 columns and is centred. Three
// dots take 46 of 120, which puts the left edge at 37.
TEST (LooksRoller, LooperDotsSitAt37_53_69AndShowEachLoopersState)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor();
    LooperNumRollerKnobLookAndFeel look (processor);
    prepared.emptyAll();
    processor.isRecording = false;
    processor.targetLooperIndex = 4;

    prepared.set (0, { LooperState::playing, 3 });
    // The last two values are the fade's length and position: 250 of 1000 takes the dot a quarter
    // of the way from the accent to faint cream.
    prepared.set (2, { LooperState::fadingOut, 4, 0, 0, 0, 0, 0, 0, 0, 1000, 250 });

    const auto image = drawRoller (look, 3.0);
    EXPECT_TRUE (ImageProbe::near (image, 44, 14, ImageProbe::over (teal, accent)));
    EXPECT_TRUE (ImageProbe::near (image, 60, 14, ImageProbe::over (teal, palette.faintCream)));
    EXPECT_TRUE (ImageProbe::near (image, 76, 14, ImageProbe::over (teal, accent.interpolatedWith (palette.faintCream, 0.25f))));

    // Dots are 14 wide with their edges at 37 .. 51, 53 .. 67, 69 .. 83.
    EXPECT_TRUE (ImageProbe::near (image, 35, 14, teal));
    // One column inside the dot's edge, where antialiasing still mixes in the background, hence
    // the wider tolerance.
    EXPECT_TRUE (ImageProbe::near (image, 38, 14, ImageProbe::over (teal, accent), 30));
    EXPECT_TRUE (ImageProbe::near (image, 85, 14, teal));
    EXPECT_TRUE (ImageProbe::near (image, 92, 14, teal));   // no fourth dot

    // Five dots take 78 columns, so they start 39 left of the centre.
    const auto five = drawRoller (look, 5.0);
    EXPECT_TRUE (ImageProbe::near (five, 60 - 39 + 7, 14, ImageProbe::over (teal, accent)));   // first of five at 21
}

TEST (LooksRoller, FadesOfNoLengthCountAsFinished)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor();
    LooperNumRollerKnobLookAndFeel look (processor);
    prepared.emptyAll();
    processor.isRecording = false;
    // The record in slot 5 fades in on the target looper's dot, here the second. Two dots take 30
    // columns, with their centres at 52 and 68.
    processor.targetLooperIndex = 1;

    const struct { const char* name; int fadeLength; float fadeOut; float fadeIn; } cases[] = {
        { "half way", 1000, 0.5f, 0.5f },
        { "zero length", 0, 1.0f, 1.0f },
        { "negative length", -5, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        prepared.set (0, { LooperState::replaced, 2, 0, 0, 0, 0, 0, 0, 0, c.fadeLength, 500 });
        prepared.set (1, { LooperState::playing, 5 });
        // The 500 before the fade length drives this fade in. Slot 1 is playing and would show the
        // full accent by itself, so the half-way colour proves that slot 5 decides.
        prepared.set (5, { LooperState::fadingIn, 6, 0, 0, 0, 0, 0, 0, 500, c.fadeLength, 0 });

        const auto image = drawRoller (look, 2.0);
        EXPECT_TRUE (ImageProbe::near (image, 52, 14, ImageProbe::over (teal, accent.interpolatedWith (palette.faintCream, c.fadeOut))));
        EXPECT_TRUE (ImageProbe::near (image, 68, 14, ImageProbe::over (teal, palette.faintCream.interpolatedWith (accent, c.fadeIn))));
    }
}

// The look itself holds the blink's step and advances it with each paint during recording. One
// more or one fewer drawRoller call here would shift the expected fractions.
TEST (LooksRoller, RecordingTargetBlinksOverEightPaintsAndRestartsAfterRecording)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor();
    LooperNumRollerKnobLookAndFeel look (processor);
    prepared.emptyAll();
    processor.targetLooperIndex = 0;

    // The cycle has eight steps; the last two entries repeat the first two to show that it starts
    // over.
    const float fractions[] = { 0.125f, 0.25f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f, 0.0f, 0.125f, 0.25f };

    for (const auto occupied : { false, true })
    {
        SCOPED_TRACE (occupied ? "occupied" : "empty");
        prepared.set (0, { occupied ? LooperState::playing : LooperState::empty, 1 });

        processor.isRecording = false;
        // Needed between the two turns: after ten paints the look stands two steps into its second
        // cycle.
        drawRoller (look, 3.0);   // resets the blink
        processor.isRecording = true;

        for (size_t paint = 0; paint < std::size (fractions); ++paint)
        {
            SCOPED_TRACE (paint);
            // An empty target brightens from faint cream and an occupied one dims from the accent:
            // the first paint mixes in 0.125 or 0.875 of the accent.
            const auto v = occupied ? 1.0f - fractions[paint] : fractions[paint];
            const auto image = drawRoller (look, 3.0);
            EXPECT_TRUE (ImageProbe::near (image, 44, 14, ImageProbe::over (teal, palette.faintCream.interpolatedWith (accent, v)), 3));
            // Only the target blinks.
            EXPECT_TRUE (ImageProbe::near (image, 60, 14, ImageProbe::over (teal, palette.faintCream)));
        }
    }

    // Recording stops in the middle of a blink: the next recording starts again at the first step.
    processor.isRecording = false;
    // Without this idle paint the next recording would go on with the third step, 0.5, because ten
    // paints have gone by.
    drawRoller (look, 3.0);
    processor.isRecording = true;
    EXPECT_TRUE (ImageProbe::near (drawRoller (look, 3.0), 44, 14, ImageProbe::over (teal, accent.interpolatedWith (palette.faintCream, 0.125f)), 3));
}

TEST (LooksRoller, ValueTexts)
{
    // Kept apart from the text after it: a hex escape takes in as many hex digits as follow, so a
    // 0 straight after it would become part of the character.
    const auto plusMinus = juce::String::fromUTF8 ("\xc2\xb1");
    const struct { juce::String actual, expected; } cases[] = {
        { SemitoneRollerKnobLookAndFeel::semitoneText (0), plusMinus + "0 semitones" },
        { SemitoneRollerKnobLookAndFeel::semitoneText (7), "+7 semitones" },
        { SemitoneRollerKnobLookAndFeel::semitoneText (-5), "-5 semitones" },
        { SemitoneRollerKnobLookAndFeel::semitoneText (12), "+12 semitones" },
        { SemitoneRollerKnobLookAndFeel::semitoneText (-12), "-12 semitones" },
        { SecondsRollerKnobLookAndFeel::valueText (0.05f), "0.05 seconds" },
        { SecondsRollerKnobLookAndFeel::valueText (0.5f), "0.50 seconds" },
        { SecondsRollerKnobLookAndFeel::valueText (1.0f), "1.00 seconds" },
        { PercentageRollerKnobLookAndFeel::valueText (50.0f), "50%" },
        { PercentageRollerKnobLookAndFeel::valueText (100.0f), "100%" },
        { PercentageRollerKnobLookAndFeel::valueText (0.0f), "0%" },
        { FrequencyRollerKnobLookAndFeel::valueText (2000.0f), "2000 Hz" },
        { FrequencyRollerKnobLookAndFeel::valueText (15000.0f), "15000 Hz" },
        { FrequencyRollerKnobLookAndFeel::valueText (20.0f), "20 Hz" },
    };

    // Zero takes the plus-minus sign and positive pitches an explicit plus. Seconds keep two
    // decimals even when whole; percentages and frequencies are shown without any.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (c.actual, c.expected);
    }
}

// The processor's currentSemitones decides the text: with 7 in force, rollers at 0 and at 5 have
// to give identical pictures.
TEST (LooksRoller, PitchShowsTheQuantisedPitchInForceNotTheRollerValue)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor();
    SemitoneRollerKnobLookAndFeel look (processor);
    const auto content = juce::Rectangle<int> (2, 2, 100, 24);

    processor.currentSemitones = 0;
    const auto atZero = drawRoller (look, 7.0);
    processor.currentSemitones = 7;
    const auto atSeven = drawRoller (look, 0.0);
    const auto atSevenAgain = drawRoller (look, 5.0);

    EXPECT_GT (countPixels (atZero, content, isLight), 10);
    EXPECT_GT (countPixels (atSeven, content, isLight), 10);
    // ASSERT stops at the first difference, where EXPECT could report up to 3360 pixels.
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ (atSeven.getPixelAt (x, y), atSevenAgain.getPixelAt (x, y));

    // Compact layout: larger text at the top right, clear of the chevrons.
    look.largeLayout = false;
    const auto compact = drawRoller (look, 0.0);
    EXPECT_EQ (countPixels (compact, { 100, 2, 20, 24 }, isLight), 0);
    EXPECT_GT (countPixels (compact, { 40, 0, 60, 28 }, isLight), 10);
}

TEST (LooksRoller, SettingsRollersDrawTheirTextInTheirTextHeight)
{
    SecondsRollerKnobLookAndFeel seconds;
    PercentageRollerKnobLookAndFeel percentage;
    FrequencyRollerKnobLookAndFeel frequency;

    for (auto* look : { static_cast<RollerKnobLookAndFeel*> (&seconds), static_cast<RollerKnobLookAndFeel*> (&percentage),
                        static_cast<RollerKnobLookAndFeel*> (&frequency) })
    {
        const auto image = drawRoller (*look, 50.0, 160, 40);
        EXPECT_GT (countPixels (image, { 4, 4, 140, 32 }, isLight), 10);
    }

    // Taller text covers more rows.
    const auto rowsWithText = [] (const juce::Image& image)
    {
        // Counts pixel rows holding at least one light pixel, which measures the text's height
        // without knowing the font.
        int rows = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            rows += countPixels (image, { 4, y, 130, 1 }, isLight) > 0 ? 1 : 0;
        return rows;
    };
    const auto small = rowsWithText (drawRoller (frequency, 15000.0, 160, 40));
    // The look reads the height when it draws, so the same object serves for both pictures.
    frequency.contentTextHeight = 24.0f;
    const auto large = rowsWithText (drawRoller (frequency, 15000.0, 160, 40));
    EXPECT_GT (large, small);
}

//==============================================================================
TEST (LooksButton, PerformanceButtonLooksTheSameEnabledAndDisabled)
{
    // An icon with a transparent border, so the box behind it shows.
    juce::Image icon (juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g (icon);
        g.setColour (juce::Colours::red);
        g.fillRect (6, 6, 8, 8);
    }

    // Declared before the button and so destroyed after it: the button keeps using the look until
    // it is detached at the end.
    LiveButtonLookAndFeel look;
    juce::ImageButton button;
    button.setLookAndFeel (&look);
    // The three states have different opacities, so the blend at 0.5 checked below shows that the
    // normal image was drawn.
    button.setImages (false, true, true, icon, 0.5f, juce::Colours::transparentWhite, icon, 0.6f,
                      juce::Colours::transparentWhite, icon, 0.7f, juce::Colours::transparentWhite);
    button.setBounds (0, 0, 60, 60);

    const auto render = [&button]
    {
        auto image = ImageProbe::blank (60, 60);
        juce::Graphics g (image);
        // Paints the button without it being on a screen; the flag leaves the component's own
        // alpha out.
        button.paintEntireComponent (g, true);
        return image;
    };

    const auto enabled = render();
    button.setEnabled (false);
    const auto disabled = render();
    // Makes sure that the second picture really shows a disabled button, as otherwise the
    // comparison would prove nothing.
    EXPECT_FALSE (button.isEnabled());

    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ (enabled.getPixelAt (x, y), disabled.getPixelAt (x, y)) << x << ", " << y;

    EXPECT_TRUE (ImageProbe::near (enabled, 8, 30, teal));
    EXPECT_TRUE (ImageProbe::near (enabled, 30, 30, ImageProbe::over (teal, juce::Colours::red.withAlpha (0.5f)), 3));
    EXPECT_TRUE (ImageProbe::near (enabled, 30, 0, grey, 60));
    EXPECT_EQ (enabled.getPixelAt (0, 0).getAlpha(), 0);   // corner radius 12
    button.setLookAndFeel (nullptr);
}

TEST (LooksButton, ReverseFontFollowsTheLayout)
{
    ResizableButtonLookAndFeel look;
    juce::TextButton button;
    // The large layout's sizes fit min (16, 0.6 x height): 28 would give 16.8 and is held at 16,
    // while 20 gives 12. The compact layout uses 20 at both heights.
    const struct { bool large; int height; float fontHeight; } cases[] = {
        { true, 28, 16.0f }, { true, 20, 12.0f }, { false, 28, 20.0f }, { false, 14, 20.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.large ? "large " : "compact ") + juce::String (c.height));
        look.largeLayout = c.large;
        const auto font = look.getTextButtonFont (button, c.height);
        EXPECT_FLOAT_EQ (font.getHeight(), c.fontHeight);
        EXPECT_FALSE (font.isBold());
    }
}
