/*
 * Pins down the processor's parameters as a host and a saved session see them: order, names,
 * ranges, defaults, labels, the layout of the state tree and the bound on the undo record. A table
 * with one row for each parameter drives the main test, and the others cover what a table can't
 * show, such as labels, snapping and the typed handles. Each test builds its own processor and
 * never prepares it for playback, so the checks concern parameter state rather than audio.
 */
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

namespace
{
enum class Kind { floating, integer, boolean, choice };

// One row of the table, compared by position with the parameter of the same index, so inserting or
// moving a row shifts the checks of those after it. Ranges are in the parameter's own units; a
// choice runs from 0 to its count less one, so 15 choices end at 14.
struct ParameterRow
{
    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval, skew;
    float defaultValue; // in the parameter's own units (a choice's index)
    int numChoices;
    bool automatable;
};

// Host order, ranges and defaults as the host and the saved state see them.
const ParameterRow parameterTable[] = {
    { "thresholdVolumeDb", "Threshold (db)", Kind::floating, -60, 0, 1, 1, -30, 0, true },
    { "dryVolumePercent", "Dry volume", Kind::floating, 0, 100, 1, 1, 50, 0, true },
    { "wetVolumePercent", "Wet volume", Kind::floating, 0, 100, 1, 1, 50, 0, true },
    { "tempoSynced", "Tempo syncing", Kind::boolean, 0, 1, 1, 1, 0, 0, false },
    { "looperBufferLengthSeconds", "Looper size", Kind::floating, 0.1f, 3.0f, 0.01f, 1, 1.5f, 0, true },
    { "looperBufferLengthSynced", "Looper size (synced)", Kind::choice, 0, 14, 1, 1, 12, 15, true },
    { "looperBufferNumber", "Looper num", Kind::integer, 1, 5, 1, 1, 3, 0, true },
    { "slopCoefficient", "Jitter", Kind::floating, 0, 100, 1, 1, 0, 0, true },
    { "decayRateSeconds", "Hold time", Kind::floating, 1, 15, 0.01f, 1, 15, 0, true },
    { "reversePlayback", "Reverse playback", Kind::boolean, 0, 1, 1, 1, 0, 0, true },
    { "semitonePlayback", "Pitch", Kind::integer, -12, 12, 1, 1, 0, 0, true },
    { "quantization", "Quantization", Kind::choice, 0, 2, 1, 1, 0, 3, false },
    { "crossfadeWindow", "Crossfade length", Kind::floating, 0.01f, 1.0f, 0.01f, 1, 0.01f, 0, true },
    { "randomSkipPercentage", "Random skip", Kind::floating, 0, 100, 1, 1, 0, 0, true },
    { "fadeTimeMode", "Fade time mode", Kind::choice, 0, 1, 1, 1, 0, 2, false },
    { "fadeTimeSeconds", "Fade time (seconds)", Kind::floating, 0.05f, 5, 0.05f, 1, 0.5f, 0, true },
    { "fadeTimePercentage", "Fade time (percentage of loop)", Kind::floating, 1, 200, 1, 1, 100, 0, true },
    { "highpassFrequency", "High-pass freq", Kind::floating, 50, 2000, 1, 0.5f, 50, 0, true },
    { "lowpassFrequency", "Low-pass freq", Kind::floating, 500, 15000, 1, 0.5f, 15000, 0, true },
    { "transportControl", "Transport syncing", Kind::choice, 0, 3, 1, 1, 1, 4, false },
    { "macroMode", "Macro-looper mode", Kind::boolean, 0, 1, 1, 1, 0, 0, false },
    { "macroLooperBufferLengthSeconds", "Macro-looper size", Kind::floating, 0.1f, 60, 0.01f, 0.5f, 10, 0, true },
    { "macroLooperBufferLengthSynced", "Macro-looper size (synced)", Kind::choice, 0, 13, 1, 1, 3, 14, true },
    { "macroDecayRateSeconds", "Macro hold time", Kind::floating, 1, 60, 0.01f, 1, 60, 0, true },
    { "liveMode", "Performance mode", Kind::boolean, 0, 1, 1, 1, 0, 0, false },
    { "recordingEnabled", "Recording enabled", Kind::boolean, 0, 1, 1, 1, 1, 0, true },
};
} // namespace

TEST (ParameterSet, TwentySixParametersInHostOrderWithTheirAttributes)
{
    CairnV1AudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // The loop below indexes the table by the parameters' count, so a mismatch must end the test
    // here.
    ASSERT_EQ (parameters.size(), (int) std::size (parameterTable));

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getParameterIndex(), index);
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getLabel(), juce::String());
        EXPECT_TRUE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->isAutomatable(), row.automatable);
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (parameter->getVersionHint(), 1);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);
        // Defaults are kept normalised, so they are converted back for the comparison: a pitch
        // default of 0 in -12 to 12 is stored as 0.5. The next line checks that a fresh processor
        // starts at that same value.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (parameter->getValue()), row.defaultValue);

        switch (row.kind)
        {
            // The range alone can't tell the kinds apart: a bool and a two-entry choice both run
            // from 0 to 1 in steps of 1, so the class is checked too.
            case Kind::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr); break;
            case Kind::integer: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (parameter), nullptr); break;
            case Kind::boolean: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr); break;
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices.size(), row.numChoices);
                break;
            }
        }
    }
}

TEST (ParameterSet, ChoiceLabelsAndTheirDefaults)
{
    CairnV1AudioProcessor processor;

    struct Case
    {
        juce::AudioParameterChoice* parameter;
        juce::StringArray labels;
        const char* defaultLabel;
    };
    // The order of the labels is the index a choice parameter holds, so moving one changes what an
    // existing value means: index 12 of the looper length is the half note, index 3 of the macro
    // length one bar. The order isn't strictly by length; the dotted eighth, 3/16 bar, stands
    // before the triplet quarter, 1/6 bar.
    const Case cases[] = {
        { processor.quantizationParam, { "None", "Octaves", "Octaves and fifths" }, "None" },
        { processor.fadeTimeModeParam, { "Percentage", "Seconds" }, "Percentage" },
        { processor.transportControlParam, { "No transport control", "Pause", "Restart", "Stop" }, "Pause" },
        { processor.looperBufferLengthSyncedParam,
          { "Sixty-fourth note (1/64 bar)", "Thirty-second note (1/32 bar)", "Triplet sixteenth note (1/24 bar)",
            "Sixteenth note (1/16 bar)", "Dotted sixteenth note (3/32 bar)", "Triplet eighth note (1/12 bar)",
            "Eighth note (1/8 bar)", "Dotted eighth note (3/16 bar)", "Triplet quarter note (1/6 bar)",
            "Quarter note (1/4 bar)", "Dotted quarter note (3/8 bar)", "Triplet half note (1/3 bar)",
            "Half note (1/2 bar)", "Dotted half note (3/4 bar)", "Whole note (1 bar)" },
          "Half note (1/2 bar)" },
        { processor.macroLooperBufferLengthSyncedParam,
          { "One beat (quarter note)", "Two beats (half note)", "Three beats (dotted half note)", "One bar (whole note)",
            "Five beats", "Six beats", "Seven beats", "Two bars", "Three bars", "Four bars", "Five bars", "Six bars",
            "Seven bars", "Eight bars" },
          "One bar (whole note)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameter->getParameterID());
        EXPECT_EQ (c.parameter->choices, c.labels);
        EXPECT_EQ (c.parameter->getCurrentChoiceName(), c.defaultLabel);
    }
}

TEST (ParameterSet, SkewAndSnapping)
{
    CairnV1AudioProcessor processor;

    // High-pass at 0.5 gives 50 + 1950 * 0.25 = 537.5, which snaps to 538; low-pass gives 500 +
    // 14500 * 0.25 = 4125. With a skew of 1 the mapping is linear, so the crossfade length at 0.5
    // is 0.01 + 0.99 * 0.5 = 0.505 before snapping.
    struct Case
    {
        const char* id;
        float normalised;
        float expected;
    };
    // A skew of 0.5 maps x to start + (end - start) * x^2 before the value snaps to its interval.
    const Case cases[] = {
        { "highpassFrequency", 0.5f, 538.0f },
        { "lowpassFrequency", 0.5f, 4125.0f },
        { "macroLooperBufferLengthSeconds", 0.5f, 15.07f },
        { "crossfadeWindow", 0.5f, 0.5f },
        { "fadeTimeSeconds", 0.0f, 0.05f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = processor.parameterState.getParameter (c.id);
        parameter->setValueNotifyingHost (c.normalised);
        // The tolerance is a little over one 0.01 step because 0.505 and the macro length's 0.1 +
        // 59.9 * 0.25 = 15.075 lie halfway between two steps, where float rounding decides which
        // one they snap to.
        EXPECT_NEAR (processor.parameterState.getRawParameterValue (c.id)->load(), c.expected, 0.011f);
    }

    auto* crossfade = processor.parameterState.getParameter ("crossfadeWindow");
    const auto& range = processor.parameterState.getParameterRange ("crossfadeWindow");
    // Steps count from the start of the range: 0.234 is 22.4 steps of 0.01 above 0.01, so 22 steps
    // give 0.23.
    EXPECT_NEAR (range.snapToLegalValue (0.234f), 0.23f, 1e-5f);
    juce::ignoreUnused (crossfade);
}

TEST (ParameterSet, TreeListsChildrenInIdOrderWithTheStateType)
{
    CairnV1AudioProcessor processor;
    const auto tree = processor.parameterState.copyState();
    EXPECT_EQ (tree.getType().toString(), "NRVTessary");
    ASSERT_EQ (tree.getNumChildren(), 26);

    juce::StringArray ids;
    for (const auto& child : tree)
    {
        EXPECT_EQ (child.getType().toString(), "PARAM");
        ids.add (child["id"].toString());
    }

    // Sorted by ID, which differs from the host order of the table: thresholdVolumeDb comes first
    // for the host but 24th here. A child therefore has to be found by its id property, not by a
    // parameter index.
    const juce::StringArray expected { "crossfadeWindow", "decayRateSeconds", "dryVolumePercent", "fadeTimeMode",
                                       "fadeTimePercentage", "fadeTimeSeconds", "highpassFrequency", "liveMode",
                                       "looperBufferLengthSeconds", "looperBufferLengthSynced", "looperBufferNumber",
                                       "lowpassFrequency", "macroDecayRateSeconds", "macroLooperBufferLengthSeconds",
                                       "macroLooperBufferLengthSynced", "macroMode", "quantization", "randomSkipPercentage",
                                       "recordingEnabled", "reversePlayback", "semitonePlayback", "slopCoefficient",
                                       "tempoSynced", "thresholdVolumeDb", "transportControl", "wetVolumePercent" };
    EXPECT_EQ (ids, expected);
}

TEST (ParameterSet, HandlesFollowTheParameters)
{
    CairnV1AudioProcessor processor;
    // Some handles are atomic floats in the parameter's own units, read with load; others are
    // typed parameters, read with get. Both must show a change at once, with no block processed.
    EXPECT_FLOAT_EQ (processor.thresholdVolumeDbParam->load(), -30.0f);
    EXPECT_FLOAT_EQ (processor.lowpassFrequencyParam->load(), 15000.0f);
    EXPECT_FALSE (processor.tempoSyncedParam->get());
    EXPECT_TRUE (processor.recordingEnabledParam->get());
    EXPECT_EQ (processor.looperBufferNumberParam->get(), 3);

    // Halfway through -60 to 0 is -30, the default, so this step changes nothing; the full 1.0
    // below moves it to 0.
    processor.parameterState.getParameter ("thresholdVolumeDb")->setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (processor.thresholdVolumeDbParam->load(), -30.0f);
    processor.parameterState.getParameter ("thresholdVolumeDb")->setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (processor.thresholdVolumeDbParam->load(), 0.0f);

    processor.parameterState.getParameter ("looperBufferNumber")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor.looperBufferNumberParam->get(), 5);
}

// Hours of automation with no state restore or preset load in between: the values the framework
// copies into the tree are recorded for undo, and that record stays within the undo manager's
// bound instead of growing with every change.
TEST (ParameterSet, UndoHistoryStaysBoundedUnderEndlessAutomation)
{
    CairnV1AudioProcessor processor;
    auto& tree = processor.parameterState.state;
    // A ValueTree is a reference to shared data, so writing through these two changes the
    // processor's own state and not a copy.
    auto threshold = tree.getChildWithProperty ("id", ParameterIds::thresholdVolumeDb);
    auto wet = tree.getChildWithProperty ("id", ParameterIds::wetVolumePercent);
    ASSERT_TRUE (threshold.isValid() && wet.isValid());

    // As the framework's parameter flush writes them: one property at a time, with the undo manager.
    // Two parameters taking turns, so no change merges into the one before.
    for (int i = 0; i < 20000; ++i)
    {
        // Each child gets a new value every time, since one sees only the even and the other only
        // the odd numbers from 0 to 49: the first runs 0, 2, 4 up to 48 and starts again. Setting
        // an equal value would record nothing.
        auto& child = i % 2 == 0 ? threshold : wet;
        child.setProperty ("value", (double) (i % 50), &processor.undoManager);
    }

    // The bound counts the undo manager's units of size, not commands. The loop starts no
    // transaction itself, so keeping within the bound is up to the manager and the processor.
    EXPECT_LE (processor.undoManager.getNumberOfUnitsTakenUpByStoredCommands(), 30000);
    // Recent changes are still recorded, as before.
    EXPECT_TRUE (processor.undoManager.canUndo());
}
