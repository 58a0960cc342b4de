#pragma once

#include <juce_graphics/juce_graphics.h>
#include <array>
#include <utility>

#include "ColourPalette.h"
#include "Dimensions.h"

class LooperSnapshot;

// The looper display: a grid of 11 x 13 dots in which each looper is a gold dot moving down its
// column as its pass goes on, followed by a fainter trail dot. It works only from the per-block
// snapshots and keeps, per record, the cell drawn in the last frame so that the trail can follow.
class LooperDisplay
{
public:
    static constexpr int gridColumns = 11;
    static constexpr int gridRows = 13;
    static constexpr int recordingSlot = 5;   // the recording record; the loopers use 0..4
    static constexpr int numSlots = 6;

    struct Cell
    {
        int column = 0;
        int row = 0;

        bool operator== (const Cell& other) const noexcept { return column == other.column && row == other.row; }
    };

    struct Dot
    {
        Cell cell;            // as computed; dotBounds limits it to the grid
        juce::Colour colour;  // palette colour with its level as alpha
        bool isTrail = false;
        int slot = 0;
    };

    // At most a main dot and a trail per record.
    struct Frame
    {
        std::array<Dot, 2 * numSlots> dots {};
        int numDots = 0;

        void add (const Dot& dot) noexcept { dots[(size_t) numDots++] = dot; }
    };

    LooperDisplay (const Dimensions& dimensions, const ColourPalette& palette);

    // One frame of the display: the loopers below looperCount and the recording record while it
    // fades in. Clears the isNewLoop flag of every looper whose main dot it draws.
    Frame update (std::array<LooperSnapshot, numSlots>& snapshots, int looperCount, bool reverse);

    // The box of a dot; the column and row are limited to the grid (a negative column draws in 0).
    juce::Rectangle<float> dotBounds (Cell cell) const noexcept;

    void paintGrid (juce::Graphics& g) const;
    void paintDots (juce::Graphics& g, const Frame& frame) const;

    std::array<bool, numSlots> dotDrawn {};
    std::array<Cell, numSlots> lastDotCell {};

private:
    void addDots (Frame& frame, int slot, int column, float rowF, float mainLevel, float trailLevel, bool reverse,
                  bool withTrail);

    Dimensions dimensions;
    ColourPalette palette;
};
