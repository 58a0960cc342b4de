/*
 * Turns read positions into grid cells and paints them as circles. update builds a Frame from the
 * snapshots, addDots adding a main dot and perhaps a trail for a record; paintDots then draws it
 * through dotBounds, which paintGrid uses too, so moving dots land on the grid's. lastDotCell and
 * dotDrawn carry over between calls of update, so an extra call shifts what the trail follows.
 */
#include "LooperDisplay.h"

#include "LooperLevels.h"
#include "processor/LooperSnapshot.h"

#include <cmath>

namespace
{
// Rows far outside the grid draw at its edge anyway; the limit only keeps the conversion to int defined.
constexpr float rowLimit = 1.0e6f;

// Truncates (4.7 gives 4); a NaN passes the limit, so callers test for it first.
int toRow (float rowF) noexcept
{
    return (int) juce::jlimit (-rowLimit, rowLimit, rowF);
}
} // namespace

LooperDisplay::LooperDisplay (const Dimensions& dims, const ColourPalette& colours) : dimensions (dims), palette (colours)
{
}

juce::Rectangle<float> LooperDisplay::dotBounds (Cell cell) const noexcept
{
    const auto column = juce::jlimit (0, gridColumns - 1, cell.column);
    const auto row = juce::jlimit (0, gridRows - 1, cell.row);
    const auto spacing = dimensions.dotSpacing;
    // Column 5, the middle one, is centred on half the width: with width 200, spacing 10 and dot
    // size 6 it starts at 100 - 5 + 2 = 97.
    const auto left = dimensions.width / 2 + (column - 5) * spacing - spacing / 2 + (spacing - dimensions.dotSize) / 2;
    const auto top = dimensions.displayY + row * spacing;
    return { (float) left, (float) top, (float) dimensions.dotSize, (float) dimensions.dotSize };
}

void LooperDisplay::addDots (Frame& frame, int slot, int column, float rowF, float mainLevel, float trailLevel,
                             bool reverse, bool withTrail)
{
    const auto previous = lastDotCell[(size_t) slot];
    const auto current = toRow (rowF);
    lastDotCell[(size_t) slot] = { column, current };

    frame.add ({ { column, current }, LooperLevels::withLevel (palette.gold, mainLevel), false, slot });

    if (withTrail && dotDrawn[(size_t) slot])
    {
        // The trail fades as the main dot crosses its row: forwards at 4.25 it keeps 0.75 of its
        // level. In reverse the row number falls, so f itself runs down.
        const auto f = rowF - (float) current;
        const auto t = reverse ? f : 1.0f - f;

        // A step of one row, or a change of column, leaves the trail in the cell just left. A
        // longer jump puts it beside the new dot on the side it came from (2 to 6 gives 5). Within
        // one row it stays one behind: at row 4 it is 3 forwards, 5 in reverse.
        Cell trail = previous;
        if (column == previous.column)
        {
            if (current >= previous.row + 2)
                trail.row = current - 1;
            else if (current <= previous.row - 2)
                trail.row = current + 1;
            else if (current == previous.row)
                trail.row = reverse ? current + 1 : previous.row - 1;
        }

        frame.add ({ trail, LooperLevels::withLevel (palette.softGold, trailLevel * t), true, slot });
    }

    dotDrawn[(size_t) slot] = true;
}

LooperDisplay::Frame LooperDisplay::update (std::array<LooperSnapshot, numSlots>& snapshots, int looperCount, bool reverse)
{
    Frame frame;
    // A display 13 spacings high gives 12, so progress 0..1 runs from the first row to the last.
    const auto rowsPerPass = (float) (dimensions.displayHeight - dimensions.dotSpacing) / (float) dimensions.dotSpacing;
    const auto softGoldLevel = palette.softGold.getFloatAlpha();

    for (int i = 0; i < juce::jlimit (0, recordingSlot, looperCount); ++i)
    {
        auto& record = snapshots[(size_t) i];
        const auto state = record.state.load (std::memory_order_relaxed);

        if (state == LooperState::empty || state == LooperState::paused || record.skipThisPass.load (std::memory_order_relaxed))
        {
            dotDrawn[(size_t) i] = false;
            continue;
        }

        const auto fadingAway = state == LooperState::replaced || state == LooperState::fadingOut || state == LooperState::pausing;
        const auto level = fadingAway ? 1.0f - LooperLevels::fadeOutProgress (record) : 1.0f;

        const auto column = record.displayColumn.load (std::memory_order_relaxed);
        if (column < 0 || column >= gridColumns)
            continue;

        // The fields come from the snapshot one by one, so a frame can mix two blocks and the span
        // can come out as zero: such a frame draws nothing for this record.
        const auto passStart = (juce::int64) record.passStart.load (std::memory_order_relaxed);
        const auto passEnd = (juce::int64) (reverse ? record.previousPassEnd.load (std::memory_order_relaxed)
                                                    : record.passEnd.load (std::memory_order_relaxed));
        // Progress reaches 1 a crossfade before the pass end: with start 1000, end 11000 and
        // crossfade 2000 the span is 8000, and position 5000 is halfway.
        const auto span = (float) (passEnd - passStart - record.crossfadeLength.load (std::memory_order_relaxed));
        const auto progress = (float) (record.readPosition.load (std::memory_order_relaxed) - (double) passStart) / span;
        const auto rowF = rowsPerPass * progress;

        if (! std::isfinite (rowF) || rowF < 0.0f || rowF >= (float) gridRows)
            continue;

        // Taken only after the checks above, so a skipped frame leaves the flag for a later one. A
        // new loop gets no trail, as the stored cell belongs to the loop before.
        const auto isNew = record.isNewLoop.exchange (false, std::memory_order_relaxed);
        addDots (frame, i, column, rowF, level, softGoldLevel * level, reverse, ! isNew);
    }

    auto& recording = snapshots[(size_t) recordingSlot];
    if (recording.state.load (std::memory_order_relaxed) != LooperState::fadingIn)
    {
        dotDrawn[(size_t) recordingSlot] = false;
        return frame;
    }

    const auto level = LooperLevels::fadeInProgress (recording);
    const auto span = (float) ((juce::int64) recording.length.load (std::memory_order_relaxed)
                               - (juce::int64) recording.crossfadeLength.load (std::memory_order_relaxed));
    const auto rowF = rowsPerPass * ((float) recording.readPosition.load (std::memory_order_relaxed) / span);

    // A finite row outside the grid is still drawn, at its edge. The squared level keeps the trail
    // weaker: 0.25 where the main dot has 0.5.
    if (std::isfinite (rowF))
        addDots (frame, recordingSlot, recording.displayColumn.load (std::memory_order_relaxed), rowF, level,
                 softGoldLevel * level * level, reverse, true);

    return frame;
}

void LooperDisplay::paintGrid (juce::Graphics& g) const
{
    g.setColour (palette.faintCream);
    for (int column = 0; column < gridColumns; ++column)
        for (int row = 0; row < gridRows; ++row)
            g.fillEllipse (dotBounds ({ column, row }));
}

void LooperDisplay::paintDots (juce::Graphics& g, const Frame& frame) const
{
    for (int i = 0; i < frame.numDots; ++i)
    {
        const auto& dot = frame.dots[(size_t) i];
        g.setColour (dot.colour);
        g.fillEllipse (dotBounds (dot.cell));
    }
}
