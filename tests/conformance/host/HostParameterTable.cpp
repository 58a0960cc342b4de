/*
 * Holds the expected host parameters as one fixed table and looks rows up by shown name. Choice
 * rows take their labels from the lists here or from a list written in the row, and a choice's
 * value is the index of its label. The position of a label is therefore part of what the table
 * pins down, and inserting or moving one changes the meaning of the values after it.
 */
#include "HostParameterTable.h"

namespace
{
using Kind = HostParameterRow::Kind;

// Fifteen labels for indices 0 to 14. The order is not strictly by length: the dotted sixteenth
// (3/32) comes before the shorter triplet eighth (1/12), so an index cannot be found by comparing
// durations.
const std::vector<const char*> noteLengths {
    "Sixty-fourth note (1/64 bar)", "Thirty-second note (1/32 bar)", "Triplet sixteenth note (1/24 bar)",
    "Sixteenth note (1/16 bar)", "Dotted sixteenth note (3/32 bar)", "Triplet eighth note (1/12 bar)",
    "Eighth note (1/8 bar)", "Dotted eighth note (3/16 bar)", "Triplet quarter note (1/6 bar)",
    "Quarter note (1/4 bar)", "Dotted quarter note (3/8 bar)", "Triplet half note (1/3 bar)",
    "Half note (1/2 bar)", "Dotted half note (3/4 bar)", "Whole note (1 bar)"
};

// Fourteen labels for indices 0 to 13. One bar takes the place of four beats, between three and
// five, and from index 7 on the steps are whole bars.
const std::vector<const char*> barLengths {
    "One beat (quarter note)", "Two beats (half note)", "Three beats (dotted half note)", "One bar (whole note)",
    "Five beats", "Six beats", "Seven beats", "Two bars", "Three bars", "Four bars", "Five bars", "Six bars",
    "Seven bars", "Eight bars"
};
} // namespace

const std::vector<HostParameterRow>& hostParameterTable()
{
    // Values are matched to the row's fields by position: after the kind come start, end,
    // interval, skew, default and whether it can be automated. A choice row's end must be its
    // label count less one, as with 14 for the fifteen note lengths, whose default 12 is the half
    // note. A skew of 0.5 bends the normalised value: 537.5 on the high-pass range of 50 to 2000
    // lies a quarter of the way up and normalises to 0.5. The table is built on the first call and
    // copies the label lists, which must already be constructed by then.
    static const std::vector<HostParameterRow> table {
        { "thresholdVolumeDb", "Threshold (db)", Kind::floating, -60, 0, 1, 1, -30, true, {} },
        { "dryVolumePercent", "Dry volume", Kind::floating, 0, 100, 1, 1, 50, true, {} },
        { "wetVolumePercent", "Wet volume", Kind::floating, 0, 100, 1, 1, 50, true, {} },
        { "tempoSynced", "Tempo syncing", Kind::boolean, 0, 1, 1, 1, 0, false, {} },
        { "looperBufferLengthSeconds", "Looper size", Kind::floating, 0.1f, 3.0f, 0.01f, 1, 1.5f, true, {} },
        { "looperBufferLengthSynced", "Looper size (synced)", Kind::choice, 0, 14, 1, 1, 12, true, noteLengths },
        { "looperBufferNumber", "Looper num", Kind::integer, 1, 5, 1, 1, 3, true, {} },
        { "slopCoefficient", "Jitter", Kind::floating, 0, 100, 1, 1, 0, true, {} },
        { "decayRateSeconds", "Hold time", Kind::floating, 1, 15, 0.01f, 1, 15, true, {} },
        { "reversePlayback", "Reverse playback", Kind::boolean, 0, 1, 1, 1, 0, true, {} },
        { "semitonePlayback", "Pitch", Kind::integer, -12, 12, 1, 1, 0, true, {} },
        { "quantization", "Quantization", Kind::choice, 0, 2, 1, 1, 0, false, { "None", "Octaves", "Octaves and fifths" } },
        { "crossfadeWindow", "Crossfade length", Kind::floating, 0.01f, 1.0f, 0.01f, 1, 0.01f, true, {} },
        { "randomSkipPercentage", "Random skip", Kind::floating, 0, 100, 1, 1, 0, true, {} },
        { "fadeTimeMode", "Fade time mode", Kind::choice, 0, 1, 1, 1, 0, false, { "Percentage", "Seconds" } },
        { "fadeTimeSeconds", "Fade time (seconds)", Kind::floating, 0.05f, 5, 0.05f, 1, 0.5f, true, {} },
        { "fadeTimePercentage", "Fade time (percentage of loop)", Kind::floating, 1, 200, 1, 1, 100, true, {} },
        { "highpassFrequency", "High-pass freq", Kind::floating, 50, 2000, 1, 0.5f, 50, true, {} },
        { "lowpassFrequency", "Low-pass freq", Kind::floating, 500, 15000, 1, 0.5f, 15000, true, {} },
        { "transportControl", "Transport syncing", Kind::choice, 0, 3, 1, 1, 1, false,
          { "No transport control", "Pause", "Restart", "Stop" } },
        { "macroMode", "Macro-looper mode", Kind::boolean, 0, 1, 1, 1, 0, false, {} },
        { "macroLooperBufferLengthSeconds", "Macro-looper size", Kind::floating, 0.1f, 60, 0.01f, 0.5f, 10, true, {} },
        { "macroLooperBufferLengthSynced", "Macro-looper size (synced)", Kind::choice, 0, 13, 1, 1, 3, true, barLengths },
        { "macroDecayRateSeconds", "Macro hold time", Kind::floating, 1, 60, 0.01f, 1, 60, true, {} },
        { "liveMode", "Performance mode", Kind::boolean, 0, 1, 1, 1, 0, false, {} },
        { "recordingEnabled", "Recording enabled", Kind::boolean, 0, 1, 1, 1, 1, true, {} },
    };
    return table;
}

const HostParameterRow* findHostParameterRow (const juce::String& name)
{
    // Compares the shown name, not the ID, and needs an exact match. The address returned stays
    // valid because the table is static and constant; callers must handle null for an unknown
    // name.
    for (const auto& row : hostParameterTable())
        if (name == row.name)
            return &row;
    return nullptr;
}
