/*
 * Opens tooltip and settings scenes over a real editor and checks that each is either shown or
 * refused with a reason. A case sets parameters or the window scale on the fixture's processor,
 * builds an editor, runs the scene's showIn on it and compares the returned error, empty on
 * success, with what the panel then shows. The processor outlives the editors and keeps its
 * parameters between cases, so modes are set anew for each case. The last test needs no editor and
 * reads only the usage text.
 */
#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "editor/PreparedProcessor.h"
#include "render/EditorScene.h"
#include "render/RenderOptions.h"

// The snapshot tool's scenes: what it opens over the main panel is what a user would meet in the
// state the parameters give, and what it cannot show is refused with a reason.
namespace
{
// Records the text the tooltip window draws.
struct TooltipTextLook : public juce::LookAndFeel_V4
{
    void drawTooltip (juce::Graphics&, const juce::String& text, int, int) override { drawn = text; }
    juce::String drawn;
};

// Returns the text as painted, so a tooltip that is set but never drawn does not count. An empty
// result means that the window is hidden, has no area or drew no text.
juce::String drawnTooltip (ResizableComponent& main)
{
    auto& window = main.tooltipWindow;
    if (! window.isVisible() || window.getLocalBounds().isEmpty())
        return {};
    TooltipTextLook look;
    // The look is a local, so it has to be detached again before the function returns: JUCE
    // asserts when a look is destroyed while a component still uses it.
    window.setLookAndFeel (&look);
    // The picture itself is thrown away; painting it synchronously is what makes the window call
    // drawTooltip.
    window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    window.setLookAndFeel (nullptr);
    return look.drawn;
}

// GoogleTest builds a new fixture for each test. TearDown also runs when an ASSERT leaves the test
// body early, so the scale read in SetUp is put back in that case too.
struct Scene : public ::testing::Test
{
    void SetUp() override { storedScale = prepared.processor().windowScale.load(); }
    void TearDown() override { prepared.processor().windowScale = storedScale; }

    PreparedProcessor prepared;
    double storedScale = 1.0;
};
} // namespace

TEST_F (Scene, TooltipOpensOnTheControlShownWithTheModesText)
{
    auto& processor = prepared.processor();
    processor.windowScale = 1.0;
    const struct
    {
        const char* name;
        // Applied on top of macro and live mode both being off.
        std::vector<std::pair<const char*, float>> parameters;
        const char* control;
        bool macroText;  // jitter: the macro-mode text
        bool refused;
    } cases[] = {
        { "jitter, free-running", {}, ParameterIds::slopCoefficient, false, false },
        { "jitter, macro mode", { { ParameterIds::macroMode, 1.0f } }, ParameterIds::slopCoefficient, true, false },
        { "the length knob of macro mode", { { ParameterIds::macroMode, 1.0f } }, ParameterIds::macroLooperBufferLengthSeconds, false, false },
        { "the free-running length knob, hidden in macro mode", { { ParameterIds::macroMode, 1.0f } },
          ParameterIds::looperBufferLengthSeconds, false, true },
        { "the hold knob, hidden in macro mode", { { ParameterIds::macroMode, 1.0f } }, ParameterIds::decayRateSeconds, false, true },
        { "the synced length knob, hidden while free-running", {}, ParameterIds::looperBufferLengthSynced, false, true },
        { "Reverse", {}, ParameterIds::reversePlayback, false, false },
        { "Reverse, hidden by the performance page", { { ParameterIds::liveMode, 1.0f } }, ParameterIds::reversePlayback, false, true },
        { "pitch, hidden by the performance page", { { ParameterIds::liveMode, 1.0f } }, ParameterIds::semitonePlayback, false, true },
        { "threshold on the performance page", { { ParameterIds::liveMode, 1.0f } }, ParameterIds::thresholdVolumeDb, false, false },
        { "a setting has no such control", {}, ParameterIds::crossfadeWindow, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The rows share one processor. Without this reset the synced length knob's row, which
        // expects free-running, would still be in the macro mode of the row before it.
        for (const auto* id : { ParameterIds::macroMode, ParameterIds::liveMode })
            prepared.setParameter (id, 0.0f);
        for (const auto& [id, value] : c.parameters)
            prepared.setParameter (id, value);

        // A new editor for each row, built once the parameters stand, so no tooltip opened by an
        // earlier row can be read here.
        CairnV1AudioProcessorEditor editor (processor);
        auto& main = editor.mainPanel;
        const EditorScene scene { "tooltip", 0, c.control };
        const auto error = scene.showIn (editor);
        EXPECT_EQ (error.isNotEmpty(), c.refused) << error;
        const auto drawn = drawnTooltip (main);
        if (c.refused)
        {
            // A refusal must also leave no tooltip open, not merely return an error.
            EXPECT_TRUE (drawn.isEmpty()) << drawn;
            // The reason lists what this state offers.
            EXPECT_TRUE (error.contains (ParameterIds::thresholdVolumeDb)) << error;
            continue;
        }

        juce::Component* shown = nullptr;
        // Looks for a visible child tagged with the parameter's id. A hidden match leaves the
        // result as it was, so it neither counts nor replaces a visible one found earlier.
        for (auto* child : main.getChildren())
            if (child->getProperties()["paramId"].toString() == c.control)
                shown = child->isVisible() ? child : shown;
        ASSERT_NE (shown, nullptr);
        EXPECT_EQ (drawn, dynamic_cast<juce::SettableTooltipClient*> (shown)->getTooltip());
        // The comparison above would also pass if the control held the wrong mode's text, so the
        // jitter text is checked against the mode as well. Wrapping the id in a juce::String
        // compares characters, not pointers.
        if (juce::String (c.control) == ParameterIds::slopCoefficient)
            EXPECT_EQ (drawn, c.macroText ? main.macroJitterHelpText : main.jitterHelpText);
    }
    for (const auto* id : { ParameterIds::macroMode, ParameterIds::liveMode })
        prepared.setParameter (id, 0.0f);
}

TEST_F (Scene, ControlsThatTakeATooltipAreTheThirteenTheReadmeNames)
{
    auto& processor = prepared.processor();
    processor.windowScale = 1.0;
    juce::StringArray taken;
    // Controls hide one another by mode, so no single state offers them all. The list is the union
    // over 2 x 2 x 2 = 8 states, each with its own editor and each control taken once.
    for (const auto live : { 0.0f, 1.0f })
        for (const auto macro : { 0.0f, 1.0f })
            for (const auto synced : { 0.0f, 1.0f })
            {
                prepared.setParameter (ParameterIds::liveMode, live);
                prepared.setParameter (ParameterIds::macroMode, macro);
                prepared.setParameter (ParameterIds::tempoSynced, synced);
                CairnV1AudioProcessorEditor editor (processor);
                const EditorScene threshold { "tooltip", 0, ParameterIds::thresholdVolumeDb };
                // The threshold must open in all eight states; the scene is shown before the
                // controls are listed.
                ASSERT_TRUE (threshold.showIn (editor).isEmpty());
                for (const auto& id : EditorScene::tooltipControls (editor.mainPanel))
                    taken.addIfNotAlreadyThere (id);
            }
    for (const auto* id : { ParameterIds::liveMode, ParameterIds::macroMode, ParameterIds::tempoSynced })
        prepared.setParameter (id, 0.0f);

    juce::StringArray expected { ParameterIds::thresholdVolumeDb, ParameterIds::slopCoefficient, ParameterIds::dryVolumePercent,
                                 ParameterIds::wetVolumePercent, ParameterIds::looperBufferLengthSeconds,
                                 ParameterIds::macroLooperBufferLengthSeconds, ParameterIds::looperBufferLengthSynced,
                                 ParameterIds::macroLooperBufferLengthSynced, ParameterIds::decayRateSeconds,
                                 ParameterIds::macroDecayRateSeconds, ParameterIds::semitonePlayback, ParameterIds::looperBufferNumber,
                                 ParameterIds::reversePlayback };
    // Both lists are sorted alike, so the order of collection does not matter, while a missing or
    // an additional control still fails.
    taken.sort (false);
    expected.sort (false);
    EXPECT_EQ (taken.joinIntoString (" "), expected.joinIntoString (" "));
}

// Pages count from 0 and the two panels differ in how many they have: page 4 opens at scale 0.5,
// in the small panel, but is refused at 2.0, where the large panel accepts page 2.
TEST_F (Scene, SettingsPageMustExistInThePanelTheScaleShows)
{
    auto& processor = prepared.processor();
    const struct { double scale; int page; bool shown; } cases[] = {
        { 1.0, 0, true }, { 1.0, 2, true }, { 1.0, 3, false }, { 1.0, 5, false },
        { 0.5, 4, true }, { 0.5, 5, false }, { 2.0, 2, true }, { 2.0, 4, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("scale " + juce::String (c.scale) + ", page " + juce::String (c.page));
        // Set before the editor is built, as its layout follows from the scale.
        processor.windowScale = c.scale;
        CairnV1AudioProcessorEditor editor (processor);
        auto& main = editor.mainPanel;
        const EditorScene scene { "settings", c.page, {} };
        const auto error = scene.showIn (editor);
        EXPECT_EQ (error.isEmpty(), c.shown) << error;
        const auto large = main.largeLayout;
        // The two menus are different types, so the cast gives both branches the common base.
        juce::Component& panel = large ? static_cast<juce::Component&> (main.overflowMenu) : main.miniOverflowMenu;
        // A refused page must leave the panel closed rather than open it on another page.
        EXPECT_EQ (panel.isVisible(), c.shown);
        if (c.shown)
            EXPECT_EQ (large ? main.overflowMenu.currentPage : main.miniOverflowMenu.currentPage, c.page);
    }
}

TEST (SnapshotUsage, TopLevelUsageListsEveryFormOfTheSnapshot)
{
    // Each form has to appear character for character, so a change of spacing or brackets in the
    // usage text fails here too.
    const auto usage = RenderOptions::usage();
    for (const auto* form : { "--show settings [--page N]", "--show presets", "--show tooltip --control ID", "--out-dir DIR" })
    {
        SCOPED_TRACE (form);
        EXPECT_TRUE (usage.contains (form)) << usage;
    }
}
