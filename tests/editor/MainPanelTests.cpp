/*
 * Checks the plug-in's main panel without opening a window: a test builds the panel on a prepared
 * processor, changes parameters, flags or button state, and reads the result back from the
 * components and the processor. Much of the panel's reaction to the processor happens inside
 * paint(), so tests change something, paint into an offscreen image and only then look. Controls
 * are driven by calling their callbacks directly, which runs the handler without a mouse event or
 * a message loop. State on the processor outlives a rebuilt panel within a test, whereas
 * countdowns and remembered choices belong to one panel and start afresh with the next.
 */
#include <gtest/gtest.h>

#include "editor/MainPanelTexts.h"
#include "editor/PerformancePage.h"
#include "editor/PluginEditor.h"
#include "editor/ResizableComponent.h"
#include "editor/PreparedProcessor.h"
#include "processor/DesktopServices.h"

namespace
{
// The panel is null until build() has run, so a test that uses it calls build() first. A test that
// opens a whole editor instead works with that editor's own panel and leaves this one unbuilt.
struct MainPanel : public ::testing::Test
{
    // Parameters set before the panel is built, for the panel's starting state.
    void build (std::initializer_list<std::pair<const char*, float>> parameters = {})
    {
        // Values set here stay on the processor when build() is called again. A test that loops
        // over modes therefore has to pass both the on and the off values each time, rather than
        // count on defaults.
        for (const auto& [id, value] : parameters)
            prepared.setParameter (id, value);
        // On a second call the new panel is constructed before the assignment destroys the old
        // one, so for a moment both are attached to the same processor. Call panel.reset() first
        // where that matters.
        panel = std::make_unique<ResizableComponent> (prepared.processor(), prepared.processor().parameterState);
    }

    // Runs one step of the panel's per-paint work. It calls the panel's own paint() directly, so
    // child components are not drawn, and tests that count paints can rely on one call being
    // exactly one step.
    void paintOnce()
    {
        juce::Image image (juce::Image::ARGB, 768, 580, true);
        juce::Graphics g (image);
        panel->paint (g);
    }

    CairnV1AudioProcessor& processor() { return prepared.processor(); }
    // The parameter stores a value from 0 to 1, and this converts it back to the units the knob
    // shows. The id must exist, because the result of getParameter() is used without a null check.
    float value (const char* id) { return processor().parameterState.getParameter (id)->convertFrom0to1 (processor().parameterState.getParameter (id)->getValue()); }

    // Empties the command queue and returns how many of the removed commands asked for a recording
    // buffer resize; other kinds are dropped uncounted. Since reading also clears, a call whose
    // result is ignored serves to start the count from zero.
    int drainResizeRequests()
    {
        int resizes = 0;
        processor().engineCommands.drain ([&resizes] (const EngineCommand& command)
                                          { resizes += command.kind == EngineCommand::Kind::resizeRecordingBuffer ? 1 : 0; });
        return resizes;
    }

    // Declared before the panel on purpose: members are destroyed in reverse order, so the panel
    // detaches while the processor it refers to still exists.
    PreparedProcessor prepared;
    std::unique_ptr<ResizableComponent> panel;
};

// One row of the expected layout. The component pointer leads into the panel the table was made
// from, so a row is only usable while that panel lives.
struct Place
{
    const char* name;
    juce::Component* component;
    juce::Rectangle<int> bounds;
};

// Expected boxes in panel coordinates, 768 by 580. The side columns mirror each other: the left
// starts at 32 and the right ends at 608 + 128 = 736, which is 32 short of the edge. Both button
// rows are centred with gaps of 4: the first runs from 200 to 568, the second from 194 to 574.
// Rows with equal boxes, such as the length knobs, are alternatives shown in the same place, and
// the settings and preset panels cover the whole area.
std::vector<Place> boundsTable (ResizableComponent& p)
{
    return {
        { "title", &p.titleLabel, { 14, 522, 384, 44 } },
        { "threshold label", &p.thresholdLabel, { 32, 160, 128, 24 } },
        { "threshold", &p.thresholdKnob, { 32, 32, 128, 128 } },
        { "looper size label", &p.looperSizeLabel, { 32, 320, 128, 24 } },
        { "looper size", &p.looperSizeKnob, { 32, 192, 128, 128 } },
        { "looper size synced", &p.looperSizeSyncedKnob, { 32, 192, 128, 128 } },
        { "macro looper size", &p.macroLooperSizeKnob, { 32, 192, 128, 128 } },
        { "macro looper size synced", &p.macroLooperSizeSyncedKnob, { 32, 192, 128, 128 } },
        { "jitter label", &p.jitterLabel, { 32, 480, 128, 24 } },
        { "jitter", &p.jitterKnob, { 32, 352, 128, 128 } },
        { "hold label", &p.holdLabel, { 608, 160, 128, 24 } },
        { "hold", &p.holdKnob, { 608, 32, 128, 128 } },
        { "macro hold", &p.macroHoldKnob, { 608, 32, 128, 128 } },
        { "dry label", &p.dryLabel, { 608, 320, 128, 24 } },
        { "dry", &p.dryKnob, { 608, 192, 128, 128 } },
        { "wet label", &p.wetLabel, { 608, 480, 128, 24 } },
        { "wet", &p.wetKnob, { 608, 352, 128, 128 } },
        { "pitch", &p.pitchRoller, { 200, 450, 120, 28 } },
        { "reverse", &p.reverseButton, { 324, 450, 120, 28 } },
        { "looper count", &p.looperCountRoller, { 448, 450, 120, 28 } },
        { "pitch down", &p.pitchDownButton, { 194, 444, 60, 60 } },
        { "pitch up", &p.pitchUpButton, { 258, 444, 60, 60 } },
        { "live reverse", &p.liveReverseButton, { 322, 444, 60, 60 } },
        { "record", &p.recordButton, { 386, 444, 60, 60 } },
        { "play", &p.playButton, { 450, 444, 60, 60 } },
        { "pause", &p.pauseButton, { 514, 444, 60, 60 } },
        { "gear", &p.settingsButton, { 732, 0, 36, 36 } },
        { "settings", &p.overflowMenu, { 0, 0, 768, 580 } },
        { "compact settings", &p.miniOverflowMenu, { 0, 0, 768, 580 } },
        { "presets", &p.presetsComponent, { 0, 0, 768, 580 } },
    };
}

// Text of a label drawn in its own font fits its box without squeezing, so it is never cut.
float textWidth (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text);
}
} // namespace

// Layout is checked twice: first on a bare panel whose layout flag is flipped by hand, then
// through real editors, where the window scale selects the layout. Both must produce the same
// table, so a box that depends on the layout or the scale fails here.
TEST_F (MainPanel, BoundsAreTheSameInBothLayoutsAndAtEveryWindowSize)
{
    build();

    for (const auto large : { true, false })
    {
        SCOPED_TRACE (large ? "large" : "compact");
        panel->largeLayout = large;
        // Called by hand because the panel keeps its size, so nothing else here would trigger a
        // new layout and bring the fonts and look-and-feel flags in line with the changed flag.
        panel->resized();

        for (const auto& place : boundsTable (*panel))
        {
            SCOPED_TRACE (place.name);
            EXPECT_EQ (place.component->getBounds(), place.bounds);
            EXPECT_TRUE (panel->getLocalBounds().contains (place.component->getBounds()));
            EXPECT_EQ (place.component->getParentComponent(), panel.get());
        }

        // The compact layout uses the larger type because it is shown at small scales: at 0.5 a
        // height of 24 appears as 12, where 20 would shrink to 10.
        const auto labelHeight = large ? 20.0f : 24.0f;
        for (auto* label : { &panel->thresholdLabel, &panel->looperSizeLabel, &panel->jitterLabel, &panel->holdLabel, &panel->dryLabel,
                             &panel->wetLabel })
        {
            SCOPED_TRACE (label->getText());
            EXPECT_FLOAT_EQ (label->getFont().getHeight(), labelHeight);
            // Labels keep their default border of 5 on each side.
            EXPECT_LE (textWidth (label->getFont(), label->getText()), 128.0f - 10.0f);
        }
        EXPECT_EQ (panel->pitchLookAndFeel.largeLayout, large);
        EXPECT_EQ (panel->buttonLookAndFeel.largeLayout, large);
        EXPECT_FLOAT_EQ (panel->titleLabel.getFont().getHeight(), 44.0f);
    }

    // The editor at each of its five sizes only changes the panel's transform.
    for (const auto scale : CairnV1AudioProcessorEditor::scales)
    {
        SCOPED_TRACE (scale);
        // Set before the editor is constructed, because the checks below run straight after
        // construction and expect the editor to have picked its layout from this value.
        processor().windowScale = scale;
        CairnV1AudioProcessorEditor editor (processor());
        EXPECT_EQ (editor.mainPanel.getBounds(), juce::Rectangle<int> (0, 0, 768, 580));
        // The boundary belongs to the compact side: a scale of exactly 0.5 gives the compact
        // layout and anything above it the large one.
        EXPECT_EQ (editor.mainPanel.largeLayout, scale > 0.5);
        for (const auto& place : boundsTable (editor.mainPanel))
        {
            SCOPED_TRACE (place.name);
            EXPECT_EQ (place.component->getBounds(), place.bounds);
        }
    }
}

// Compares the boxes of visible children pair by pair, once with the centre row and once with the
// performance page. It depends on the full-size settings and preset panels being hidden after
// build(), since a visible one would overlap every other child.
TEST_F (MainPanel, VisibleSiblingsNeverOverlapExceptTheGearCorner)
{
    build();

    for (const auto live : { false, true })
    {
        SCOPED_TRACE (live ? "performance page" : "centre row");
        prepared.setParameter ("liveMode", live ? 1.0f : 0.0f);
        // The switch between the centre row and the performance page is made while painting, so
        // without this paint the second pass would examine the previous page's visibility.
        paintOnce();

        std::vector<juce::Component*> visible;
        for (auto* child : panel->getChildren())
            if (child->isVisible() && child != &panel->tooltipWindow)
                visible.push_back (child);

        for (size_t i = 0; i < visible.size(); ++i)
            for (size_t j = i + 1; j < visible.size(); ++j)
            {
                const auto overlap = visible[i]->getBounds().getIntersection (visible[j]->getBounds());
                if (overlap.isEmpty())
                    continue;
                // The gear's box reaches 4 x 4 into the hold knob's, where neither draws anything.
                const auto gearAndHold = (visible[i] == &panel->settingsButton || visible[j] == &panel->settingsButton)
                                         && overlap == juce::Rectangle<int> (732, 32, 4, 4);
                EXPECT_TRUE (gearAndHold) << visible[i]->getBounds().toString() << " and " << visible[j]->getBounds().toString();
            }
    }
}

// Measures texts against the room their boxes leave, so a changed wording, font or box size shows
// up here before it is cut off on screen. The limits repeat widths from the bounds table and must
// be changed along with it.
TEST_F (MainPanel, TextsFitInTheEmbeddedTypeface)
{
    build();
    const auto& d = panel->dimensions;

    const auto title = d.titleFont.withExtraKerningFactor (-0.01f);
    // The title label is 384 wide and loses 5 on each side to its border, leaving 374 for the
    // name.
    EXPECT_LE (textWidth (title, MainPanelTexts::productName), 384.0f - 10.0f);

    for (const auto large : { true, false })
    {
        SCOPED_TRACE (large ? "large" : "compact");
        panel->buttonLookAndFeel.largeLayout = large;
        const auto reverseFont = panel->buttonLookAndFeel.getTextButtonFont (panel->reverseButton, 28);
        EXPECT_LE (textWidth (reverseFont, MainPanelTexts::reverseButtonText), 120.0f - 8.0f);

        // The pitch text: centred in the whole box at 16, or at 20 clear of the chevrons, with the
        // framework's default squeeze at most.
        const auto font = juce::Font (large ? 16.0f : 20.0f);
        const auto room = large ? 120.0f : 100.0f;
        // The text may be narrowed down to the framework's minimum scale, so its natural width
        // times that factor is what has to fit. Both ends of the range and the unshifted pitch are
        // tried.
        for (const auto semitones : { -12, 0, 12 })
            EXPECT_LE (textWidth (font, SemitoneRollerKnobLookAndFeel::semitoneText (semitones)) * juce::Font::getDefaultMinimumHorizontalScaleFactor(), room);
    }

    EXPECT_LE (textWidth (juce::Font (18.0f), "Infinite"), 128.0f - 16.0f);

    // The notice holds several lines and each is drawn on its own, so the limit of 300 applies to
    // the single line and not to the whole text.
    for (const auto& line : juce::StringArray::fromLines (MainPanelTexts::updateNotice))
        EXPECT_LE (textWidth (d.smallTextFont, line), 300.0f);
}

// Covers the four combinations of sync and macro for a panel that is constructed with the modes
// already set. Exactly one of the four length knobs may be visible, and it is recognised by its
// parameter id.
TEST_F (MainPanel, LengthAndHoldKnobsShownAtConstructionBySyncAndMacro)
{
    const struct { bool synced, macro; const char* length; bool macroHold; } cases[] = {
        { false, false, "looperBufferLengthSeconds", false },
        { false, true, "macroLooperBufferLengthSeconds", true },
        { true, false, "looperBufferLengthSynced", false },
        { true, true, "macroLooperBufferLengthSynced", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        build ({ { "tempoSynced", c.synced ? 1.0f : 0.0f }, { "macroMode", c.macro ? 1.0f : 0.0f } });
        for (auto* knob : { &panel->looperSizeKnob, &panel->macroLooperSizeKnob, &panel->looperSizeSyncedKnob, &panel->macroLooperSizeSyncedKnob })
            EXPECT_EQ (knob->isVisible(), knob->getProperties()["paramId"].toString() == c.length);
        EXPECT_EQ (panel->holdKnob.isVisible(), ! c.macroHold);
        EXPECT_EQ (panel->macroHoldKnob.isVisible(), c.macroHold);
        // Before any paint the tooltip is the ordinary one even in macro mode, because
        // construction settles only which knobs are visible.
        EXPECT_EQ (panel->jitterKnob.getTooltip(), MainPanelTexts::jitterHelp);
        EXPECT_TRUE (panel->looperSizeLabel.isVisible());

        // The first paint brings the jitter help in line.
        paintOnce();
        EXPECT_EQ (panel->jitterKnob.getTooltip(), c.macro ? MainPanelTexts::macroJitterHelp : MainPanelTexts::jitterHelp);
        // Destroyed before the next case changes the modes, so that each case tests construction
        // alone and not an existing panel following a parameter change.
        panel.reset();
    }
}

// Walks an open editor through a chain of mode changes, in the large and the compact layout. The
// steps depend on their order: each starts from the modes the previous one left, and the first
// expects both to be off.
TEST_F (MainPanel, LengthAndHoldKnobsFollowAModeSwitchInAnOpenWindow)
{
    enum class Switch { none, settingsToggle, host };
    const struct Step
    {
        Switch how;
        bool synced, macro;
        const char* length;
    } steps[] = {
        { Switch::none, false, false, "looperBufferLengthSeconds" },
        { Switch::settingsToggle, false, true, "macroLooperBufferLengthSeconds" },
        { Switch::settingsToggle, true, true, "macroLooperBufferLengthSynced" },
        { Switch::host, true, false, "looperBufferLengthSynced" },
        { Switch::host, false, true, "macroLooperBufferLengthSeconds" },
        { Switch::settingsToggle, false, false, "looperBufferLengthSeconds" },
    };

    for (const auto scale : { 1.0, 0.5 })
    {
        SCOPED_TRACE (scale);
        prepared.setParameter ("tempoSynced", 0.0f);
        prepared.setParameter ("macroMode", 0.0f);
        processor().windowScale = scale;
        CairnV1AudioProcessorEditor editor (processor());
        auto& window = editor.mainPanel;
        ASSERT_EQ (window.largeLayout, scale > 0.5);
        // Each layout has its own settings panel with its own toggles, so the ones belonging to
        // the layout in use are clicked.
        auto& tempoToggle = window.largeLayout ? window.overflowMenu.tempoSyncToggle : window.miniOverflowMenu.tempoSyncToggle;
        auto& macroToggle = window.largeLayout ? window.overflowMenu.macroModeToggle : window.miniOverflowMenu.macroModeToggle;

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.length);
            const auto synced = processor().tempoSyncedParam->get();
            const auto macro = processor().macroModeParam->get();
            if (step.how == Switch::settingsToggle)
            {
                // A click inverts the mode, so it is made only where the current value differs
                // from the wanted one. From macro alone to macro with sync, for example, only the
                // tempo toggle is clicked; clicking both would switch macro off.
                if (synced != step.synced)
                    tempoToggle.onClick();
                if (macro != step.macro)
                    macroToggle.onClick();
            }
            else if (step.how == Switch::host)
            {
                prepared.setParameter ("tempoSynced", step.synced ? 1.0f : 0.0f);
                prepared.setParameter ("macroMode", step.macro ? 1.0f : 0.0f);
            }
            // Confirms that the click or host change reached the processor before the panel is
            // judged, so a failure here points to the toggle and not to the knob visibility.
            ASSERT_EQ (processor().tempoSyncedParam->get(), step.synced);
            ASSERT_EQ (processor().macroModeParam->get(), step.macro);

            juce::Image image (juce::Image::ARGB, 768, 580, true);
            juce::Graphics g (image);
            window.paint (g);

            for (auto* knob : { &window.looperSizeKnob, &window.macroLooperSizeKnob, &window.looperSizeSyncedKnob, &window.macroLooperSizeSyncedKnob })
                EXPECT_EQ (knob->isVisible(), knob->getProperties()["paramId"].toString() == step.length)
                    << knob->getProperties()["paramId"].toString();
            EXPECT_EQ (window.holdKnob.isVisible(), ! step.macro);
            EXPECT_EQ (window.macroHoldKnob.isVisible(), step.macro);
            EXPECT_EQ (window.jitterKnob.getTooltip(), step.macro ? MainPanelTexts::macroJitterHelp : MainPanelTexts::jitterHelp);
        }
    }
    processor().windowScale = 1.0;
}

TEST_F (MainPanel, EveryControlCarriesItsParameterAndDrivesIt)
{
    build();
    // The last field is the side the tooltip should take. Controls of the left column show it on
    // the right, while those of the right column and the two centre rollers show it on the left.
    const struct { StandardKnob* knob; const char* id; const char* help; bool onLeft; } cases[] = {
        { &panel->thresholdKnob, "thresholdVolumeDb", MainPanelTexts::thresholdHelp, false },
        { &panel->looperSizeKnob, "looperBufferLengthSeconds", MainPanelTexts::looperSizeHelp, false },
        { &panel->macroLooperSizeKnob, "macroLooperBufferLengthSeconds", MainPanelTexts::macroLooperSizeHelp, false },
        { &panel->looperSizeSyncedKnob, "looperBufferLengthSynced", MainPanelTexts::looperSizeSyncedHelp, false },
        { &panel->macroLooperSizeSyncedKnob, "macroLooperBufferLengthSynced", MainPanelTexts::macroLooperSizeSyncedHelp, false },
        { &panel->jitterKnob, "slopCoefficient", MainPanelTexts::jitterHelp, false },
        { &panel->holdKnob, "decayRateSeconds", MainPanelTexts::holdHelp, true },
        { &panel->macroHoldKnob, "macroDecayRateSeconds", MainPanelTexts::holdHelp, true },
        { &panel->dryKnob, "dryVolumePercent", MainPanelTexts::dryHelp, true },
        { &panel->wetKnob, "wetVolumePercent", MainPanelTexts::wetHelp, true },
        { &panel->pitchRoller, "semitonePlayback", MainPanelTexts::pitchHelp, true },
        { &panel->looperCountRoller, "looperBufferNumber", MainPanelTexts::looperCountHelp, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (c.knob->getProperties()["paramId"].toString(), c.id);
        EXPECT_EQ (c.knob->getTooltip(), c.help);
        EXPECT_EQ (c.knob->getTextBoxPosition(), juce::Slider::NoTextBox);

        // Live in both directions: the knob moves the parameter and the parameter moves the knob.
        c.knob->setValue (c.knob->getMaximum(), juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (value (c.id), (float) c.knob->getMaximum());
        prepared.setParameter (c.id, (float) c.knob->getMinimum());
        EXPECT_DOUBLE_EQ (c.knob->getValue(), c.knob->getMinimum());

        // Hovering decides the side of the tooltip box.
        panel->appLookAndFeel.tooltipOnLeft = ! c.onLeft;
        c.knob->onMouseEnter();
        EXPECT_EQ (panel->appLookAndFeel.tooltipOnLeft, c.onLeft);
    }

    EXPECT_EQ (panel->reverseButton.getProperties()["paramId"].toString(), "reversePlayback");
    EXPECT_EQ (panel->reverseButton.getTooltip(), MainPanelTexts::reverseHelp);
    EXPECT_EQ (panel->looperCountRoller.getMinimum(), 1.0);
    EXPECT_EQ (panel->looperCountRoller.getMaximum(), 5.0);
    EXPECT_EQ (panel->looperCountRoller.getInterval(), 1.0);
}

TEST_F (MainPanel, PopupAndHoldTexts)
{
    build();
    auto& state = processor().parameterState;
    // Gives the parameter's own text for a value in real units. getText() expects the normalised
    // value, hence the conversion first.
    const auto parameterText = [&state] (const char* id, double v)
    {
        auto* parameter = state.getParameter (id);
        return parameter->getText (parameter->convertTo0to1 ((float) v), 0);
    };

    // Most expected texts are the parameter's text plus a unit, so they keep matching if the
    // number format changes. Hold is spelled out because its top value is special: 15 reads as
    // infinite and 14.99 as seconds, and for the macro knob the same step lies between 59.99 and
    // 60. Synced lengths get no unit, since their text already names a note or bar length.
    const struct { StandardKnob* knob; double value; juce::String expected; } cases[] = {
        { &panel->holdKnob, 15.0, "Infinite (never decay)" },
        { &panel->holdKnob, 14.99, "14.99 seconds" },
        { &panel->holdKnob, 0.5, "0.50 seconds" },
        { &panel->macroHoldKnob, 60.0, "Infinite (never decay)" },
        { &panel->macroHoldKnob, 59.99, "59.99 seconds" },
        { &panel->looperSizeKnob, 1.5, parameterText ("looperBufferLengthSeconds", 1.5) + " seconds" },
        { &panel->macroLooperSizeKnob, 20.0, parameterText ("macroLooperBufferLengthSeconds", 20.0) + " seconds" },
        { &panel->looperSizeSyncedKnob, 0.0, parameterText ("looperBufferLengthSynced", 0.0) },
        { &panel->macroLooperSizeSyncedKnob, 13.0, "Eight bars" },
        { &panel->thresholdKnob, -30.0, parameterText ("thresholdVolumeDb", -30.0) + " db" },
        { &panel->jitterKnob, 50.0, parameterText ("slopCoefficient", 50.0) + "%" },
        { &panel->dryKnob, 50.0, parameterText ("dryVolumePercent", 50.0) + "%" },
        { &panel->wetKnob, 25.0, parameterText ("wetVolumePercent", 25.0) + "%" },
        { &panel->looperCountRoller, 3.0, "3 loopers" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (c.knob->getTextFromValue (c.value), c.expected);
    }

    // The table compares this value only with the parameter's own text, which would also agree if
    // that text were wrong, so here the wording is fixed literally.
    EXPECT_EQ (panel->looperSizeSyncedKnob.getTextFromValue (0.0), "Sixty-fourth note (1/64 bar)");
}

// A host records automation between the begin and end of a gesture, so one press must report
// exactly one begin, one change and one end. The second button starts from the state the first
// left, so reverse is switched both on and off.
TEST_F (MainPanel, ReverseIsOneHostGestureFromEitherButton)
{
    build();
    struct Counter : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
        int changes = 0, begins = 0, ends = 0;
    } counter;
    auto* reverse = processor().parameterState.getParameter ("reversePlayback");
    reverse->addListener (&counter);

    for (auto* button : { static_cast<juce::Button*> (&panel->reverseButton), static_cast<juce::Button*> (&panel->liveReverseButton) })
    {
        const auto before = processor().reversePlaybackParam->get();
        processor().reverseChanged = false;
        // Assigning a fresh value resets the counts but keeps the object at the same address, so
        // it stays registered as the listener.
        counter = {};
        button->onClick();
        EXPECT_NE (processor().reversePlaybackParam->get(), before);
        EXPECT_EQ (counter.begins, 1);
        EXPECT_EQ (counter.ends, 1);
        EXPECT_EQ (counter.changes, 1);
        EXPECT_TRUE (panel->reverseButton.isEnabled());
        EXPECT_TRUE (panel->liveReverseButton.isEnabled());
        EXPECT_TRUE (processor().reverseChanged.load());

        // The next paint swaps the colours.
        paintOnce();
        const auto on = processor().reversePlaybackParam->get();
        EXPECT_EQ (panel->reverseButton.findColour (juce::TextButton::buttonColourId), on ? panel->palette.cream : panel->palette.darkTeal);
        EXPECT_EQ (panel->reverseButton.findColour (juce::TextButton::textColourOffId), on ? panel->palette.darkTeal : panel->palette.cream);
        // Painting consumes the flag, which shows that the colours were changed in response to it
        // and that later paints have nothing left to do.
        EXPECT_FALSE (processor().reverseChanged.load());
    }
    // The counter is a local object while the parameter belongs to the fixture and lives longer,
    // so it must be unregistered before the test returns.
    reverse->removeListener (&counter);
}

TEST_F (MainPanel, OctaveButtonsMoveThePitchOnlyTowardsAndAcrossTheOriginal)
{
    build();
    // Up adds 12 only from 0 or below and down subtracts 12 only from 0 or above, which keeps the
    // result within -12 to 12. From -5 up gives 7, whereas from 5 up would give 17 and so changes
    // nothing.
    const struct { int start; bool up; int expected; } cases[] = {
        { 0, true, 12 }, { 0, false, -12 }, { 5, true, 5 }, { -3, false, -3 }, { -5, true, 7 }, { 3, false, -9 }, { -12, true, 0 }, { 12, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + (c.up ? " up" : " down"));
        prepared.setParameter ("semitonePlayback", (float) c.start);
        (c.up ? panel->pitchUpButton : panel->pitchDownButton).onClick();
        EXPECT_EQ (processor().semitonePlaybackParam->get(), c.expected);
    }
}

// The pause button raises a request for the audio side and switches recording off itself,
// remembering that it did so. Play only has to raise its own request here; recording is switched
// back on later, while painting.
TEST_F (MainPanel, PauseSwitchesRecordingOffOnceAndPlayAsksForAResume)
{
    build();
    auto& p = processor();

    // Pressed twice before the audio block takes the request: recording goes off once.
    prepared.setParameter ("recordingEnabled", 1.0f);
    p.pauseRequested = false;
    panel->pauseButton.onClick();
    EXPECT_TRUE (p.pauseRequested.load());
    EXPECT_FALSE (p.recordingEnabledParam->get());
    EXPECT_TRUE (panel->recordingWasEnabled);
    // By the second press recording is already off. The handler must not take that as the user's
    // choice and overwrite the memory, or recording would stay off after the resume.
    panel->pauseButton.onClick();
    EXPECT_FALSE (p.recordingEnabledParam->get());
    EXPECT_TRUE (panel->recordingWasEnabled);

    // With recording off the press leaves it off and remembers nothing.
    p.pauseRequested = false;
    // The earlier presses left this set, so it is cleared by hand to show that a press with
    // recording off does not set it again.
    panel->recordingWasEnabled = false;
    panel->pauseButton.onClick();
    EXPECT_TRUE (p.pauseRequested.load());
    EXPECT_FALSE (p.recordingEnabledParam->get());
    EXPECT_FALSE (panel->recordingWasEnabled);

    p.resumeRequested = false;
    panel->playButton.onClick();
    EXPECT_TRUE (p.resumeRequested.load());
}

TEST_F (MainPanel, GearOpensTheSettingsPanelOfTheLayoutInFront)
{
    build();
    for (const auto large : { true, false })
    {
        SCOPED_TRACE (large ? "large" : "compact");
        // The previous pass leaves its settings panel open, so both are hidden to make the gear's
        // effect visible.
        panel->overflowMenu.setVisible (false);
        panel->miniOverflowMenu.setVisible (false);
        panel->largeLayout = large;
        panel->settingsButton.onClick();

        // The casts give both branches of the conditional the common base type, so one reference
        // can stand for either settings panel.
        auto& opened = large ? static_cast<juce::Component&> (panel->overflowMenu) : static_cast<juce::Component&> (panel->miniOverflowMenu);
        auto& other = large ? static_cast<juce::Component&> (panel->miniOverflowMenu) : static_cast<juce::Component&> (panel->overflowMenu);
        EXPECT_TRUE (opened.isVisible());
        EXPECT_FALSE (other.isVisible());
        // Above every control; only the always-on-top tooltip window lies higher.
        for (auto* child : panel->getChildren())
            if (child != &opened && ! child->isAlwaysOnTop())
                EXPECT_LT (panel->getIndexOfChildComponent (child), panel->getIndexOfChildComponent (&opened));
    }
}

TEST_F (MainPanel, LengthKnobsResizeOncePerReleaseAndNeverWhileDragging)
{
    build ({ { "looperBufferLengthSeconds", 0.5f } });
    // Throws away whatever the setup queued, so the counts below come from the knobs alone.
    drainResizeRequests();

    for (auto* knob : { &panel->looperSizeKnob, &panel->macroLooperSizeKnob, &panel->looperSizeSyncedKnob, &panel->macroLooperSizeSyncedKnob })
    {
        SCOPED_TRACE (knob->getProperties()["paramId"].toString());
        // A drag that grows the length leaves the resize to the release (the processor's own
        // reaction to a growing length waits for its timer).
        knob->setValue (knob->getValue() + knob->getInterval() * 3.0 + 0.1, juce::sendNotificationSync);
        EXPECT_EQ (drainResizeRequests(), 0);
        knob->onMouseUp();
        EXPECT_EQ (drainResizeRequests(), 1);
    }

    // Other knobs do not resize on release.
    EXPECT_FALSE (panel->jitterKnob.onMouseUp);
    EXPECT_FALSE (panel->holdKnob.onMouseUp);
}

//==============================================================================
TEST_F (MainPanel, FlagsAreAppliedAndClearedAtEachPaint)
{
    build();
    auto& p = processor();
    // The length and reverse flags are already raised when a processor is new. This paint uses
    // them up, so what follows reacts only to flags the test raises itself.
    paintOnce();

    // Both link flags at once: the pitch roller ends disabled.
    p.linkLostEvent = true;
    p.linkConnectedEvent = true;
    paintOnce();
    EXPECT_FALSE (panel->pitchRoller.isEnabled());
    EXPECT_FALSE (p.linkLostEvent.load());
    EXPECT_FALSE (p.linkConnectedEvent.load());
    p.linkLostEvent = true;
    paintOnce();
    EXPECT_TRUE (panel->pitchRoller.isEnabled());

    // Length controls follow the modes only when the flag is raised.
    prepared.setParameter ("macroMode", 1.0f);
    // Changing the mode raises this flag by itself, so it is lowered again to show that the panel
    // follows the flag and does not look at the mode on each paint.
    p.lengthControlsChanged = false;
    paintOnce();
    EXPECT_TRUE (panel->holdKnob.isVisible());
    p.lengthControlsChanged = true;
    paintOnce();
    EXPECT_TRUE (panel->macroHoldKnob.isVisible());
    EXPECT_FALSE (panel->holdKnob.isVisible());
    EXPECT_EQ (panel->jitterKnob.getTooltip(), MainPanelTexts::macroJitterHelp);
    EXPECT_FALSE (p.lengthControlsChanged.load());

    // The tooltip switch is copied at every paint.
    p.tooltipsEnabled = false;
    paintOnce();
    EXPECT_FALSE (panel->appLookAndFeel.tooltipsEnabled);
}

// Uses a processor of its own that has not been prepared. Painting must leave the flags raised,
// because a flag cleared too early would be lost and the panel would not catch up once the
// processor is ready.
TEST_F (MainPanel, FlagsWaitForThePreparedProcessor)
{
    CairnV1AudioProcessor unprepared;
    ResizableComponent unpreparedPanel (unprepared, unprepared.parameterState);
    juce::Image image (juce::Image::ARGB, 768, 580, true);
    juce::Graphics g (image);
    unpreparedPanel.paint (g);
    EXPECT_TRUE (unprepared.reverseChanged.load());
    EXPECT_TRUE (unprepared.lengthControlsChanged.load());
}

TEST_F (MainPanel, UpdateNoticeShowsForExactly120PaintsOncePerPanel)
{
    build();
    auto& p = processor();
    p.updateAvailable = true;

    for (int paint = 0; paint < 120; ++paint)
    {
        paintOnce();
        // The first paint already counts: it takes the countdown from 120 to 119, and the paint
        // with index 119 brings it to 0 and marks the notice as done in the same step.
        ASSERT_EQ (panel->updateNoticeCountdown, 119 - paint) << paint;
        ASSERT_EQ (panel->updateNoticeDone, paint == 119);
    }
    // The update is still available during these paints, so they show that a finished notice does
    // not start over in the same panel.
    for (int paint = 0; paint < 10; ++paint)
        paintOnce();
    EXPECT_EQ (panel->updateNoticeCountdown, 0);

    // A new panel shows it again.
    build();
    paintOnce();
    EXPECT_EQ (panel->updateNoticeCountdown, 119);
}

TEST_F (MainPanel, UpdateNoticeWaitsWhileAPanelOrTheBrowserCoversIt)
{
    // A point on the notice's dark plate, clear of its text and of the looper display.
    const juce::Point<int> onPlate { 260, 4 };
    // Returns the brightness of that point after one paint. Every call therefore also advances the
    // notice by one step, and the counts in this test are counts of calls.
    const auto plateShade = [this, onPlate]
    {
        juce::Image image (juce::Image::ARGB, 768, 580, true);
        juce::Graphics g (image);
        panel->paint (g);
        return image.getPixelAt (onPlate.x, onPlate.y).getBrightness();
    };

    build();
    // Measured while no update is available, as the reference for a bare background; with the
    // notice up the same point is darker by more than 0.05.
    const auto withoutNotice = plateShade();

    // Each entry takes the panel as an argument instead of storing a component pointer, because
    // the panel is rebuilt for every case and a stored pointer would refer to a destroyed one.
    const struct { const char* name; juce::Component* (*cover) (ResizableComponent&); } covers[] = {
        { "large settings panel", [] (ResizableComponent& p) -> juce::Component* { return &p.overflowMenu; } },
        { "compact settings panel", [] (ResizableComponent& p) -> juce::Component* { return &p.miniOverflowMenu; } },
        { "preset browser", [] (ResizableComponent& p) -> juce::Component* { return &p.presetsComponent; } },
    };
    for (const auto& c : covers)
    {
        SCOPED_TRACE (c.name);
        build();
        processor().updateAvailable = true;

        // Seen for a few paints, then covered for longer than the notice lasts.
        for (int paint = 0; paint < 10; ++paint)
            EXPECT_LT (plateShade(), withoutNotice - 0.05f);
        auto* cover = c.cover (*panel);
        cover->setVisible (true);
        // Only the panel's own drawing reaches the image, so the cover itself cannot change the
        // pixel. The brightness tells whether the panel left the notice out, and the count of 200
        // is well beyond the 120 it would otherwise last.
        for (int paint = 0; paint < 200; ++paint)
            ASSERT_NEAR (plateShade(), withoutNotice, 0.01f) << paint;
        // The ten visible paints used up 120 - 110 steps and the covered ones none, which leaves
        // exactly the 110 paints checked next.
        EXPECT_EQ (panel->updateNoticeCountdown, 110);
        EXPECT_FALSE (panel->updateNoticeDone);

        // Uncovered, it is read for the rest of its 120 paints, and then never again.
        cover->setVisible (false);
        for (int paint = 0; paint < 110; ++paint)
            ASSERT_LT (plateShade(), withoutNotice - 0.05f) << paint;
        EXPECT_TRUE (panel->updateNoticeDone);
        EXPECT_NEAR (plateShade(), withoutNotice, 0.01f);
    }
    processor().updateAvailable = false;
}

TEST_F (MainPanel, DisabledRollerAndDownloadButtonAreDrawnDimmed)
{
    // The whole drawing's coverage: a widget drawn at half opacity covers half as much.
    const auto coverage = [] (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        {
            juce::Graphics g (image);
            c.paintEntireComponent (g, true);
        }
        double sum = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getFloatAlpha();
        return sum;
    };

    build();
    auto& p = processor();
    p.currentSemitones = 12;
    p.updateAvailable = true;
    paintOnce();
    auto& menu = panel->overflowMenu;
    // Drawing the menu lets it react to the available update. Taking a snapshot does that without
    // showing the menu, and the check after it confirms that the download button has appeared.
    menu.createComponentSnapshot (menu.getLocalBounds(), true, 1.0f);
    ASSERT_TRUE (menu.downloadButton.isVisible());

    DesktopServices::ChooserCompletion pending;
    // Keeps the completion callback instead of answering, so the folder chooser counts as open
    // until the test calls it. Calling it with an empty result ends the wait and enables the
    // button again.
    DesktopServices::setChooserHandlerForTesting ([&pending] (const DesktopServices::ChooserRequest&, DesktopServices::ChooserCompletion done)
                                                  { pending = std::move (done); });

    const struct { const char* name; juce::Component* widget; std::function<void()> disable, enable; } cases[] = {
        { "pitch roller while the link drives it", &panel->pitchRoller,
          [&] { p.linkConnectedEvent = true; paintOnce(); }, [&] { p.linkLostEvent = true; paintOnce(); } },
        { "download button while the folder chooser is open", &menu.downloadButton,
          [&] { menu.downloadButton.onClick(); menu.createComponentSnapshot (menu.getLocalBounds(), true, 1.0f); },
          [&] { pending ({}); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto enabled = coverage (*c.widget);
        c.disable();
        ASSERT_FALSE (c.widget->isEnabled());
        const auto disabled = coverage (*c.widget);
        // A ratio is used because the two widgets differ in size and coverage; half opacity should
        // give about 0.5 for both.
        EXPECT_NEAR (disabled / enabled, 0.5, 0.05);
        c.enable();
        ASSERT_TRUE (c.widget->isEnabled());
        EXPECT_NEAR (coverage (*c.widget), enabled, 0.5);
    }
    // The handler outlives this test and refers to the local callback above, so it has to be
    // replaced before that variable goes out of scope.
    DesktopServices::setChooserHandlerForTesting ({});
    p.updateAvailable = false;
}

TEST_F (MainPanel, PerformancePageFollowsPitchPauseRecordingAndReverse)
{
    build();
    auto& p = processor();
    prepared.setParameter ("liveMode", 1.0f);

    const struct { int pitch; bool paused, recording, reverse; } cases[] = {
        { 0, false, true, false }, { 5, true, false, true }, { -7, false, false, true }, { 12, true, true, false }, { -12, true, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.pitch) + (c.paused ? " paused" : "") + (c.recording ? " recording" : "") + (c.reverse ? " reverse" : ""));
        prepared.setParameter ("semitonePlayback", (float) c.pitch);
        prepared.setParameter ("recordingEnabled", c.recording ? 1.0f : 0.0f);
        prepared.setParameter ("reversePlayback", c.reverse ? 1.0f : 0.0f);
        p.isPaused = c.paused;
        // Going from a paused case to a running one looks like a resume. A remembered recording
        // state would then switch recording back on during the paint and spoil the case, so it is
        // cleared each time.
        panel->recordingWasEnabled = false;
        paintOnce();

        EXPECT_TRUE (panel->performancePageShown);
        for (auto* button : panel->performanceButtonsInRowOrder())
            EXPECT_TRUE (button->isVisible());
        EXPECT_FALSE (panel->pitchRoller.isVisible());
        EXPECT_FALSE (panel->reverseButton.isVisible());
        EXPECT_FALSE (panel->looperCountRoller.isVisible());

        // The row looks come from a function of these four values alone, so the expected state can
        // be compared with the real buttons. The arguments take reverse before recording, unlike
        // the fields of the cases.
        const auto looks = PerformancePage::looksFor (c.pitch, c.paused, c.reverse, c.recording);
        const std::pair<StandardImageButton*, PerformancePage::Button> buttons[] = {
            { &panel->pitchUpButton, PerformancePage::pitchUp }, { &panel->pitchDownButton, PerformancePage::pitchDown },
            { &panel->playButton, PerformancePage::play },       { &panel->pauseButton, PerformancePage::pause },
        };
        // At pitch 0 both directions are available. At 5 only down is, and at -7 only up, matching
        // what the octave handlers accept.
        EXPECT_EQ (panel->pitchUpButton.isEnabled(), c.pitch <= 0);
        EXPECT_EQ (panel->pitchDownButton.isEnabled(), c.pitch >= 0);
        EXPECT_EQ (panel->playButton.isEnabled(), c.paused);
        EXPECT_EQ (panel->pauseButton.isEnabled(), ! c.paused);
        for (const auto& [button, index] : buttons)
        {
            EXPECT_EQ (button->isInteractive, button->isEnabled());
            EXPECT_EQ (looks[(size_t) index].enabled, button->isEnabled());
        }
        EXPECT_TRUE (panel->liveReverseButton.isEnabled());
        EXPECT_TRUE (panel->recordButton.isEnabled());
        EXPECT_EQ (panel->recordButton.getNormalImage().getWidth(), panel->recordIcon.getWidth());

        // Engaged functions opaque, available ones translucent.
        EXPECT_FLOAT_EQ (looks[PerformancePage::liveReverse].normalOpacity, c.reverse ? 1.0f : 0.5f);
        EXPECT_FLOAT_EQ (looks[PerformancePage::record].normalOpacity, c.recording ? 1.0f : 0.5f);
        // An available button has opacities of 0.5 at rest, 0.6 when hovered and 0.7 when pressed,
        // and one that is unavailable because its function is engaged stays at 1. Each of the
        // three is sampled on a different button: at pitch 5, pitch up rests at 1.0 and pitch down
        // hovers at 0.6.
        EXPECT_FLOAT_EQ (looks[PerformancePage::pitchUp].normalOpacity, c.pitch <= 0 ? 0.5f : 1.0f);
        EXPECT_FLOAT_EQ (looks[PerformancePage::pitchDown].overOpacity, c.pitch >= 0 ? 0.6f : 1.0f);
        EXPECT_FLOAT_EQ (looks[PerformancePage::play].downOpacity, c.paused ? 0.7f : 1.0f);
        EXPECT_FLOAT_EQ (looks[PerformancePage::pause].normalOpacity, c.paused ? 1.0f : 0.5f);
    }

    // Leaving the page brings the centre row back.
    prepared.setParameter ("liveMode", 0.0f);
    paintOnce();
    EXPECT_FALSE (panel->performancePageShown);
    EXPECT_TRUE (panel->pitchRoller.isVisible());
    EXPECT_FALSE (panel->pauseButton.isVisible());
}

// Recording comes back when a paint sees the paused state turn into running, and the memory is
// then used up. The test plays the audio side's part by setting the paused state itself, as the
// button only requests it.
TEST_F (MainPanel, ResumeSwitchesRecordingBackOnOnceOnly)
{
    build();
    auto& p = processor();
    prepared.setParameter ("liveMode", 1.0f);
    prepared.setParameter ("recordingEnabled", 1.0f);
    p.isPaused = false;
    paintOnce();

    panel->pauseButton.onClick();
    EXPECT_FALSE (p.recordingEnabledParam->get());
    p.isPaused = true;
    // This paint is needed between the two changes: the panel learns of the pause only by
    // painting, and without it the resume would go unnoticed.
    paintOnce();
    p.isPaused = false;
    paintOnce();
    EXPECT_TRUE (p.recordingEnabledParam->get());
    EXPECT_FALSE (panel->recordingWasEnabled);

    // The user then switches recording off; a later transport pause and resume leaves it off.
    p.toggleRecordingEnabled();
    for (const auto paused : { true, false })
    {
        p.isPaused = paused;
        paintOnce();
    }
    EXPECT_FALSE (p.recordingEnabledParam->get());

    // Leaving the page forgets a pending switch-on as well.
    prepared.setParameter ("recordingEnabled", 1.0f);
    p.pauseRequested = false;
    panel->pauseButton.onClick();
    prepared.setParameter ("liveMode", 0.0f);
    paintOnce();
    EXPECT_FALSE (panel->recordingWasEnabled);
}

TEST_F (MainPanel, LoopsShowAsDotsFromTheSnapshots)
{
    build();
    // Clears the other loops, so the gold at the tested point can only come from the record placed
    // in slot 0.
    prepared.emptyAll();
    prepared.setParameter ("looperBufferNumber", 3.0f);
    PreparedProcessor::Record record;
    record.state = LooperState::playing;
    record.column = 5;
    record.readPosition = 650.0;
    record.passEnd = 1400;
    record.previousPassEnd = 1400;
    record.crossfade = 100;
    prepared.set (0, record);

    juce::Image image (juce::Image::ARGB, 768, 580, true);
    {
        juce::Graphics g (image);
        panel->paint (g);
    }
    // Column 5, row 6: centre (384, 232) in gold.
    const auto pixel = image.getPixelAt (384, 232);
    // The tolerance of 4 per channel allows for rounding and blending while drawing, yet is tight
    // enough to tell gold from the background.
    EXPECT_LE (std::abs ((int) pixel.getRed() - (int) panel->palette.gold.getRed()), 4);
    EXPECT_LE (std::abs ((int) pixel.getBlue() - (int) panel->palette.gold.getBlue()), 4);
    EXPECT_TRUE (panel->looperDisplay.dotDrawn[0]);
}
