/*
 * Feeds hand-made looper snapshots to the display one frame at a time and checks which dots come
 * out, in which grid cell and how opaque. A test describes a Pass, setPass copies it into a
 * snapshot, frame() runs the update and dotsOf picks out one record's dots. The display remembers
 * between frames where it last drew a record, so a trail needs two frames; clearing dotDrawn makes
 * it forget and keeps the cases of a table apart. The recording slot is filled directly, because
 * its position and fade come from other fields.
 */
#include <gtest/gtest.h>

#include "editor/LooperDisplay.h"
#include "processor/LooperSnapshot.h"

#include <limits>

namespace
{
// A pass of 1300 samples after a 100-sample crossfade: a read position of 100 x r is row r.
struct Pass
{
    int state = LooperState::playing;
    int column = 3;
    double readPosition = 0.0;
    int fadeLength = 0;
    int fadePosition = 0;
    bool skip = false;
    bool isNewLoop = false;
    int passStart = 0;
    int passEnd = 1400;
    // Used in place of passEnd when playing in reverse. With equal defaults both directions give
    // the same row.
    int previousPassEnd = 1400;
    int crossfade = 100;
};

// Writes every field a Pass has, so nothing of an earlier case stays behind. The snapshot's length
// and samplesPlayed are not touched; the recording tests set those.
void setPass (LooperSnapshot& s, const Pass& p)
{
    s.state = p.state;
    s.displayColumn = p.column;
    s.readPosition = p.readPosition;
    s.fadeLength = p.fadeLength;
    s.fadePosition = p.fadePosition;
    s.skipThisPass = p.skip;
    s.isNewLoop = p.isNewLoop;
    s.passStart = p.passStart;
    s.passEnd = p.passEnd;
    s.previousPassEnd = p.previousPassEnd;
    s.crossfadeLength = p.crossfade;
}

// Rows may be fractional, and the fraction sets the trail's strength: 6.25 is sample 625, a
// quarter of the way through row 6. Valid rows run from 0 to just below 13.
Pass atRow (float row, int column = 3)
{
    Pass p;
    p.column = column;
    p.readPosition = 100.0 * row;
    return p;
}

// One display serves a whole test and carries its drawing state from frame to frame; each test
// gets a new fixture.
struct MainPanelDisplay : public ::testing::Test
{
    MainPanelDisplay() : display (dimensions, palette) {}

    LooperDisplay::Frame frame (int looperCount = 5, bool reverse = false)
    {
        return display.update (snapshots, looperCount, reverse);
    }

    // Copies, so a frame may be a temporary.
    static std::vector<LooperDisplay::Dot> dotsOf (const LooperDisplay::Frame& f, int slot)
    {
        // Keeps the frame's order, which the tests rely on: index 0 is the main dot and index 1
        // its trail.
        std::vector<LooperDisplay::Dot> dots;
        for (int i = 0; i < f.numDots; ++i)
            if (f.dots[(size_t) i].slot == slot)
                dots.push_back (f.dots[(size_t) i]);
        return dots;
    }

    // Turns a level into the alpha of a colour, limited and rounded: 0.75 gives 191.
    static int alphaFor (float level) { return juce::roundToInt (juce::jlimit (0.0f, 1.0f, level) * 255.0f); }

    // The dimensions and the palette have to be declared before the display, since members are
    // built in this order and its constructor receives both.
    Dimensions dimensions;
    ColourPalette palette;
    std::array<LooperSnapshot, 6> snapshots;
    LooperDisplay display;
};
} // namespace

TEST_F (MainPanelDisplay, DotGeometryCoversTheGridAndLimitsCells)
{
    // Centres lie at 224 + 32 x column and 40 + 32 x row, so { 5, 6 } gives (384, 232). Cells
    // outside the 11 by 13 grid move to its nearest edge: column 11 is drawn as 10 and row -2 as
    // 0.
    const struct { LooperDisplay::Cell cell; float centreX, centreY; } cases[] = {
        { { 0, 0 }, 224.0f, 40.0f },  { { 5, 6 }, 384.0f, 232.0f },  { { 10, 12 }, 544.0f, 424.0f },
        { { -1, 3 }, 224.0f, 136.0f }, { { 11, 13 }, 544.0f, 424.0f }, { { 4, -2 }, 352.0f, 40.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.cell.column) + ", " + juce::String (c.cell.row));
        const auto bounds = display.dotBounds (c.cell);
        EXPECT_FLOAT_EQ (bounds.getCentreX(), c.centreX);
        EXPECT_FLOAT_EQ (bounds.getCentreY(), c.centreY);
        EXPECT_FLOAT_EQ (bounds.getWidth(), 16.0f);
    }
}

TEST_F (MainPanelDisplay, MainDotCellAndLevelByState)
{
    // The level in a fade out is 1 - position / length, held at 0 once the fade is over: 250 of
    // 1000 gives 0.75, while 1200 of 1000 or a length of 0 gives 0. The reverse pass's longer span
    // has no effect here, since these frames play forwards.
    const struct { const char* name; Pass pass; LooperDisplay::Cell cell; float level; } cases[] = {
        { "playing", atRow (6.5f), { 3, 6 }, 1.0f },
        { "fading in as a looper", [] { auto p = atRow (0.0f, 0); p.state = LooperState::resuming; return p; }(), { 0, 0 }, 1.0f },
        { "fading out a quarter", [] { auto p = atRow (12.99f, 10); p.state = LooperState::fadingOut; p.fadeLength = 1000; p.fadePosition = 250; return p; }(), { 10, 12 }, 0.75f },
        { "replaced, done", [] { auto p = atRow (2.0f); p.state = LooperState::replaced; p.fadeLength = 1000; p.fadePosition = 1200; return p; }(), { 3, 2 }, 0.0f },
        { "pausing, fade of no length", [] { auto p = atRow (2.0f); p.state = LooperState::pausing; p.fadeLength = 0; p.fadePosition = 0; return p; }(), { 3, 2 }, 0.0f },
        { "reverse pass, playing", [] { auto p = atRow (4.0f); p.previousPassEnd = 2700; return p; }(), { 3, 4 }, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Forgets the previous case's dot, which would otherwise add a trail and make two dots.
        display.dotDrawn = {};
        setPass (snapshots[1], c.pass);
        const auto f = frame();
        const auto dots = dotsOf (f, 1);
        // A record that has faded out completely still yields a dot, with alpha 0.
        ASSERT_EQ (dots.size(), 1u);
        EXPECT_EQ (dots[0].cell, c.cell);
        EXPECT_EQ (dots[0].colour.getAlpha(), alphaFor (c.level));
        EXPECT_EQ (dots[0].colour.withAlpha ((juce::uint8) 255), palette.gold);
        EXPECT_TRUE (display.dotDrawn[1]);
        EXPECT_EQ (display.lastDotCell[1], c.cell);
    }

    // In reverse the pass runs to the previous pass's end: 400 of 2600 samples is row 2.
    display.dotDrawn = {};
    auto p = atRow (4.0f);
    // The span becomes 2700 less the crossfade of 100, and 400 / 2600 x 13 = 2.
    p.previousPassEnd = 2700;
    setPass (snapshots[1], p);
    EXPECT_EQ (dotsOf (frame (5, true), 1)[0].cell, (LooperDisplay::Cell { 3, 2 }));
}

TEST_F (MainPanelDisplay, TrailFollowsTheDot)
{
    const auto softGold = palette.softGold.getFloatAlpha();
    // Forwards the trail weakens as the dot moves through its row, with the factor 1 - fraction:
    // row 6.25 gives 0.75. In reverse it is the fraction itself, 0.25. If the dot moved by one row
    // or changed column, the trail takes the cell last drawn; otherwise it takes the neighbouring
    // row.
    const struct { const char* name; Pass before, now; bool reverse; bool trail; LooperDisplay::Cell cell; float level; } cases[] = {
        { "same row, forwards: row above", atRow (6.0f), atRow (6.25f), false, true, { 3, 5 }, softGold * 0.75f },
        { "same row, in reverse: row below", atRow (6.0f), atRow (6.25f), true, true, { 3, 7 }, softGold * 0.25f },
        { "next row: the previous cell", atRow (5.5f), atRow (6.5f), false, true, { 3, 5 }, softGold * 0.5f },
        { "row before in reverse: the previous cell", atRow (6.5f), atRow (5.25f), true, true, { 3, 6 }, softGold * 0.25f },
        { "two rows on: the row above", atRow (3.0f), atRow (6.0f), false, true, { 3, 5 }, softGold },
        { "two rows back: the row below", atRow (10.0f), atRow (2.0f), false, true, { 3, 3 }, softGold },
        { "new column after a wrap: the old cell", atRow (12.9f), atRow (0.1f, 7), false, true, { 3, 12 }, softGold * 0.9f },
        { "new loop: no trail", atRow (6.0f), [] { auto p = atRow (6.25f); p.isNewLoop = true; return p; }(), false, false, {}, 0.0f },
        { "skipped before: no trail", [] { auto p = atRow (6.0f); p.skip = true; return p; }(), atRow (6.25f), false, false, {}, 0.0f },
        { "empty before: no trail", [] { auto p = atRow (6.0f); p.state = LooperState::empty; return p; }(), atRow (6.25f), false, false, {}, 0.0f },
        { "paused before: no trail", [] { auto p = atRow (6.0f); p.state = LooperState::paused; return p; }(), atRow (6.25f), false, false, {}, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        display.dotDrawn = {};
        setPass (snapshots[2], c.before);
        // This first frame only fills the display's memory of the last cell; the second one is
        // checked.
        frame (5, c.reverse);
        setPass (snapshots[2], c.now);
        const auto f = frame (5, c.reverse);
        const auto dots = dotsOf (f, 2);
        ASSERT_EQ (dots.size(), c.trail ? 2u : 1u);
        EXPECT_FALSE (dots[0].isTrail);
        // The update uses up the new-loop flag, so it suppresses the trail for one frame only.
        EXPECT_FALSE (snapshots[2].isNewLoop.load());
        if (! c.trail)
            continue;
        EXPECT_TRUE (dots[1].isTrail);
        EXPECT_EQ (dots[1].cell, c.cell);
        // A difference of 1 is allowed because the expected level is a product of several factors
        // that is rounded once more.
        EXPECT_NEAR (dots[1].colour.getAlpha(), alphaFor (c.level), 1);
        EXPECT_EQ (dots[1].colour.withAlpha ((juce::uint8) 255), palette.softGold.withAlpha ((juce::uint8) 255));
    }

    // A fading record's trail fades with it.
    display.dotDrawn = {};
    auto fading = atRow (6.0f);
    fading.state = LooperState::fadingOut;
    fading.fadeLength = 100;
    fading.fadePosition = 50;
    setPass (snapshots[2], fading);
    frame();
    // The same snapshot again: the first frame had no earlier cell to trail from. The fade is half
    // done and row 6.0 has no fraction, leaving 0.5 x 1.
    const auto f = frame();
    EXPECT_NEAR (dotsOf (f, 2)[1].colour.getAlpha(), alphaFor (softGold * 0.5f * 1.0f), 1);
}

TEST_F (MainPanelDisplay, RecordsThatDrawNothingKeepOrDropTheirDrawingState)
{
    // skipped, empty and paused drop the state; column -1 and a row outside the pass keep it.
    const struct { const char* name; Pass pass; bool keeps; } cases[] = {
        { "skipped", [] { auto p = atRow (7.0f); p.skip = true; return p; }(), false },
        { "empty", [] { auto p = atRow (7.0f); p.state = LooperState::empty; return p; }(), false },
        { "paused", [] { auto p = atRow (7.0f); p.state = LooperState::paused; return p; }(), false },
        { "column -1", atRow (7.0f, -1), true },
        { "column 11", atRow (7.0f, 11), true },
        { "before the pass", atRow (-0.5f), true },
        { "past the pass", atRow (13.0f), true },
        { "span of no length (a torn frame)", [] { auto p = atRow (7.0f); p.passEnd = 100; return p; }(), true },
        { "span of no length at its start", [] { auto p = atRow (0.0f); p.passEnd = 100; return p; }(), true },
        { "negative span", [] { auto p = atRow (7.0f); p.passEnd = 50; return p; }(), true },
        { "reverse span of no length", [] { auto p = atRow (7.0f); p.previousPassEnd = 100; return p; }(), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        display.dotDrawn = {};
        setPass (snapshots[0], atRow (6.0f));
        frame();
        setPass (snapshots[0], c.pass);
        // The case's name chooses the direction: one starting with "reverse" plays in reverse, so
        // renaming it would change what is tested.
        EXPECT_TRUE (dotsOf (frame (5, juce::String (c.name).startsWith ("reverse")), 0).empty());
        EXPECT_EQ (display.dotDrawn[0], c.keeps);
        // Even where the state is dropped, the last cell keeps its old value; dotDrawn alone tells
        // whether it counts.
        EXPECT_EQ (display.lastDotCell[0], (LooperDisplay::Cell { 3, 6 }));

        // The next good frame draws a trail only when the state was kept.
        setPass (snapshots[0], atRow (6.5f));
        EXPECT_EQ (dotsOf (frame(), 0).size(), c.keeps ? 2u : 1u);
    }
}

TEST_F (MainPanelDisplay, LoopersBeyondTheCountAreNotDrawnEvenWhileFadingOut)
{
    for (int i = 0; i < 5; ++i)
    {
        auto p = atRow ((float) i, i * 2);
        if (i >= 3)
        {
            p.state = LooperState::fadingOut;
            p.fadeLength = 1000;
            p.fadePosition = 100;
        }
        setPass (snapshots[(size_t) i], p);
    }

    // This is the first frame, so there are no trails, and each of the three loopers contributes
    // exactly one dot.
    const auto f = frame (3);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (dotsOf (f, i).size(), i < 3 ? 1u : 0u);
    }
    // The total also shows that no other slot, the recording one included, added a dot.
    EXPECT_EQ (f.numDots, 3);
}

TEST_F (MainPanelDisplay, RecordingRecordShowsWhileFadingIn)
{
    const auto softGold = palette.softGold.getFloatAlpha();
    auto& recording = snapshots[LooperDisplay::recordingSlot];
    // The row comes from readPosition / (length - crossfadeLength), here a span of 2600, and the
    // fade from samplesPlayed / fadeLength. isNewLoop is left as it was.
    const auto setRecording = [&recording] (int state, double readPosition, juce::uint64 played, int fadeLength, int column = 9)
    {
        recording.state = state;
        recording.displayColumn = column;
        recording.readPosition = readPosition;
        recording.length = 2700;
        recording.crossfadeLength = 100;
        recording.samplesPlayed = played;
        recording.fadeLength = fadeLength;
    };

    // 1300 of 2600 samples is row 6.5; a quarter of the fade in draws at a quarter.
    setRecording (LooperState::fadingIn, 1300.0, 250, 1000);
    auto f = frame();
    auto dots = dotsOf (f, LooperDisplay::recordingSlot);
    ASSERT_EQ (dots.size(), 1u);
    EXPECT_EQ (dots[0].cell, (LooperDisplay::Cell { 9, 6 }));
    EXPECT_EQ (dots[0].colour.getAlpha(), alphaFor (0.25f));

    // The trail's level is squared with the fade; isNewLoop plays no part.
    recording.isNewLoop = true;
    // 1350 of 2600 samples is row 6.75, which leaves a factor of 0.25. The fade stands at 0.5 and
    // counts twice, giving the other 0.25.
    setRecording (LooperState::fadingIn, 1350.0, 500, 1000);
    f = frame();
    dots = dotsOf (f, LooperDisplay::recordingSlot);
    ASSERT_EQ (dots.size(), 2u);
    EXPECT_EQ (dots[1].cell, (LooperDisplay::Cell { 9, 5 }));
    EXPECT_NEAR (dots[1].colour.getAlpha(), alphaFor (softGold * 0.25f * 0.25f), 1);
    // Unlike a looper's flag, this one is not cleared by the update.
    EXPECT_TRUE (recording.isNewLoop.load());

    // Without a range check the row is limited to the grid when drawn: past the end draws in the last row.
    setRecording (LooperState::fadingIn, 2650.0, 500, 1000);
    // 2650 of 2600 samples is row 13.25. The dot is still produced, and dotBounds moves it to row
    // 12, whose centre is at 424.
    dots = dotsOf (frame(), LooperDisplay::recordingSlot);
    ASSERT_FALSE (dots.empty());
    EXPECT_FLOAT_EQ (display.dotBounds (dots[0].cell).getCentreY(), 424.0f);

    // A fade of no length counts as complete.
    setRecording (LooperState::fadingIn, 0.0, 0, 0);
    dots = dotsOf (frame(), LooperDisplay::recordingSlot);
    ASSERT_FALSE (dots.empty());
    EXPECT_EQ (dots[0].colour.getAlpha(), 255);

    // Any other state hides it and drops its trail.
    setRecording (LooperState::empty, 0.0, 0, 1000);
    EXPECT_TRUE (dotsOf (frame(), LooperDisplay::recordingSlot).empty());
    // The next recording therefore starts without a trail from this one.
    EXPECT_FALSE (display.dotDrawn[LooperDisplay::recordingSlot]);
}

TEST_F (MainPanelDisplay, RecordingRecordWithNoSpanOrAHugeRowDrawsNothingOrStaysInTheGrid)
{
    auto& recording = snapshots[LooperDisplay::recordingSlot];
    recording.state = LooperState::fadingIn;
    recording.displayColumn = 2;
    recording.samplesPlayed = 10;
    recording.fadeLength = 100;

    // length equal to the crossfade: NaN at position 0, infinite after it.
    for (const auto position : { 0.0, 5.0 })
    {
        SCOPED_TRACE (position);
        // Cleared so that the check after the frame shows this frame did not mark the slot as
        // drawn.
        display.dotDrawn = {};
        recording.length = 100;
        recording.crossfadeLength = 100;
        recording.readPosition = position;
        EXPECT_TRUE (dotsOf (frame(), LooperDisplay::recordingSlot).empty());
        EXPECT_FALSE (display.dotDrawn[LooperDisplay::recordingSlot]);
    }

    // A finite but enormous row (a torn frame with a span of one sample) stays defined.
    recording.length = 101;
    recording.readPosition = 1.0e12;
    const auto dots = dotsOf (frame(), LooperDisplay::recordingSlot);
    ASSERT_EQ (dots.size(), 1u);
    EXPECT_FLOAT_EQ (display.dotBounds (dots[0].cell).getCentreY(), 424.0f);
    recording.readPosition = -1.0e12;
    // The negative extreme ends in row 0, whose centre is at 40. Index 0 is still the main dot,
    // although the frame before may have left a trail behind it.
    EXPECT_FLOAT_EQ (display.dotBounds (dotsOf (frame(), LooperDisplay::recordingSlot)[0].cell).getCentreY(), 40.0f);
}
