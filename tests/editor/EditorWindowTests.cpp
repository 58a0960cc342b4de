/*
 * Checks how the editor window picks, snaps and stores its scale, and what follows from it for the
 * panel, the grip and the settings menus; it also covers the parameter lookup and the repaint
 * timer. The stored scale travels from the configuration file through the processor to the editor,
 * so a test writes the file before it creates the processor. A drag is imitated by setSize, and
 * results are read straight afterwards without a message loop, so the snapping has to be complete
 * when setSize returns.
 */
#include "EditorTestSupport.h"

#include "editor/PluginEditor.h"

namespace
{
struct WindowCase
{
    const char* name;
    juce::StringArray stored;     // "windowSize" entries before the processor starts
    // The list may be shorter than the values: an entry without a tag of its own is written as
    // "windowSize".
    juce::StringArray storedTags; // their tags, when not "windowSize"
    // Empty means that the window is only opened, not resized.
    std::optional<juce::Point<int>> dragTo;
    int width, height;            // the size in force at the end
    const char* storedAfter;      // the only "windowSize" value then; nullptr: the file is unchanged
    bool largeLayout;
    float panelScale;
};

} // namespace

TEST (EditorWindow, OpensSnapsAndStoresTheScale)
{
    // The nearest scale wins: 1.2 is 0.2 from 1.0 but 0.3 from 1.5, and a width of 600 / 768 =
    // 0.78 goes to 0.75. A width of 672 / 768 = 0.875 lies exactly between 0.75 and 1.0 and takes
    // the smaller. Numbers out of range end at 0.5 or 2.0, and an entry without a usable number
    // gives 0.5. With no entry at all the window opens at 1.0 and nothing is written.
    const WindowCase cases[] = {
        { "stored 1.0", { "1.0" }, {}, {}, 768, 580, nullptr, true, 1.0f },
        { "stored 0.5", { "0.5" }, {}, {}, 384, 290, nullptr, false, 0.5f },
        { "stored 0.75", { "0.75" }, {}, {}, 576, 435, nullptr, true, 0.75f },
        { "stored 1.5", { "1.5" }, {}, {}, 1152, 870, nullptr, true, 1.5f },
        { "stored 2.0", { "2.0" }, {}, {}, 1536, 1160, nullptr, true, 2.0f },
        { "stored 1.2 snaps", { "1.2" }, {}, {}, 768, 580, "1.0", true, 1.0f },
        { "stored -2", { "-2" }, {}, {}, 384, 290, "0.5", false, 0.5f },
        { "stored 1e9", { "1e9" }, {}, {}, 1536, 1160, "2.0", true, 2.0f },
        { "stored text", { "abc" }, {}, {}, 384, 290, "0.5", false, 0.5f },
        { "stored nan", { "nan" }, {}, {}, 384, 290, "0.5", false, 0.5f },
        { "stored inf", { "inf" }, {}, {}, 384, 290, "0.5", false, 0.5f },
        { "no value", { "<none>" }, {}, {}, 384, 290, "0.5", false, 0.5f },
        { "nothing stored", {}, {}, {}, 768, 580, nullptr, true, 1.0f },
        { "dragged to 600x453", { "1.0", "1.5" }, { "windowSize", "WINDOWSIZE" }, juce::Point<int> (600, 453),
          576, 435, "0.75", true, 0.75f },
        { "dragged halfway: smaller wins", { "1.0" }, {}, juce::Point<int> (672, 507), 576, 435, "0.75", true, 0.75f },
        { "dragged to the minimum", { "1.0" }, {}, juce::Point<int> (384, 290), 384, 290, "0.5", false, 0.5f },
        { "dragged to the maximum", { "1.0" }, {}, juce::Point<int> (1536, 1160), 1536, 1160, "2.0", true, 2.0f },
        { "dragged near the same scale", { "1.0" }, {}, juce::Point<int> (770, 583), 768, 580, nullptr, true, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorConfig::storeWindowSizes (c.stored, c.storedTags);
        // Taken after the entries are written and before the processor exists, so a write made by
        // opening the window shows up as a difference.
        const auto before = EditorConfig::configText();

        CairnV1AudioProcessor processor;
        CairnV1AudioProcessorEditor editor (processor);
        if (c.dragTo.has_value())
            editor.setSize (c.dragTo->x, c.dragTo->y);

        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_EQ (editor.getHeight(), c.height);
        EXPECT_EQ (editor.mainPanel.largeLayout, c.largeLayout);
        // The panel is laid out once in 768 x 580 units and scaled by its transform, so its own
        // bounds stay the same in every case.
        EXPECT_EQ (editor.mainPanel.getTransform(), juce::AffineTransform::scale (c.panelScale));
        EXPECT_EQ (editor.mainPanel.getBounds(), juce::Rectangle<int> (0, 0, 768, 580));
        // The grip is a child of the editor, not of the scaled panel, so it keeps its 16 x 16
        // size: at 384 x 290 it lies at (368, 274).
        EXPECT_EQ (editor.cornerResizer.getBounds(), juce::Rectangle<int> (c.width - 16, c.height - 16, 16, 16));
        EXPECT_FALSE (editor.isResizable());

        if (c.storedAfter == nullptr)
        {
            // The whole text is compared, so even rewriting the file with the same scale in
            // another form would fail.
            EXPECT_EQ (EditorConfig::configText(), before);
        }
        else
        {
            // The list holds every matching entry, so equality also means that no second one is
            // left behind.
            EXPECT_EQ (EditorConfig::storedWindowSizes(), juce::StringArray (c.storedAfter));
            EXPECT_DOUBLE_EQ (processor.windowScale.load(), juce::String (c.storedAfter).getDoubleValue());
        }
    }
}

TEST (EditorWindow, AtEachScaleThePanelFillsTheWindowAndTheGripLiesInside)
{
    for (const auto scale : CairnV1AudioProcessorEditor::scales)
    {
        SCOPED_TRACE (scale);
        CairnV1AudioProcessor processor;
        // Set directly, so this test does not depend on the configuration file; the editor takes
        // its scale from the processor when it is created.
        processor.windowScale = scale;
        CairnV1AudioProcessorEditor editor (processor);

        // These bounds include the transform, so at 0.75 the panel's 768 x 580 become 576 x 435,
        // the size of the window.
        EXPECT_EQ (editor.mainPanel.getBoundsInParent(), editor.getLocalBounds());
        EXPECT_TRUE (editor.getLocalBounds().contains (editor.cornerResizer.getBounds()));
        // The grip lies above the panel, so it gets the pointer.
        EXPECT_GT (editor.getIndexOfChildComponent (&editor.cornerResizer), editor.getIndexOfChildComponent (&editor.mainPanel));
    }
}

TEST (EditorWindow, AnOpenSettingsPanelIsSwappedForTheOtherLayoutsOwn)
{
    // Starts at 1.0 so that the large layout is in force whatever an earlier test has stored.
    EditorConfig::storeWindowSizes ({ "1.0" });
    CairnV1AudioProcessor processor;
    CairnV1AudioProcessorEditor editor (processor);
    auto& large = editor.mainPanel.overflowMenu;
    auto& compact = editor.mainPanel.miniOverflowMenu;

    large.setVisible (true);
    // This is the size at scale 0.5, which uses the compact layout with a settings menu of its
    // own.
    editor.setSize (384, 290);
    EXPECT_FALSE (large.isVisible());
    EXPECT_TRUE (compact.isVisible());
    // The menu that takes over must also lie in front of the title, since being visible alone
    // would leave it partly covered.
    EXPECT_GT (editor.mainPanel.getIndexOfChildComponent (&compact), editor.mainPanel.getIndexOfChildComponent (&editor.mainPanel.titleLabel));

    editor.setSize (768, 580);
    EXPECT_TRUE (large.isVisible());
    EXPECT_FALSE (compact.isVisible());
    EXPECT_GT (editor.mainPanel.getIndexOfChildComponent (&large), editor.mainPanel.getIndexOfChildComponent (&editor.mainPanel.titleLabel));

    // A hidden panel stays hidden.
    large.setVisible (false);
    editor.setSize (384, 290);
    EXPECT_FALSE (large.isVisible());
    EXPECT_FALSE (compact.isVisible());
    EXPECT_FALSE (editor.mainPanel.presetsComponent.isVisible());
}

TEST (EditorWindow, ControlsMapToTheirParameterThroughParamId)
{
    CairnV1AudioProcessor processor;
    CairnV1AudioProcessorEditor editor (processor);
    const auto& parameters = processor.getParameters();
    // An id that is not among the parameters gives -1, the same value the editor returns for a
    // control without a parameter.
    const auto indexOf = [&] (const char* id) { return parameters.indexOf (processor.parameterState.getParameter (id)); };

    juce::Component knob, knobPart, unknown, unknownPart, plain;
    knob.getProperties().set ("paramId", "wetVolumePercent");
    // The child has no id of its own, so the lookup has to climb to its parent, as when the
    // pointer is over an inner part of a control.
    knob.addChildComponent (knobPart);
    unknown.getProperties().set ("paramId", "noSuchParameter");
    unknown.addChildComponent (unknownPart);

    // An unknown id ends the search even when a parent above it names a real parameter.
    juce::Component outer;
    outer.getProperties().set ("paramId", "dryVolumePercent");
    outer.addChildComponent (unknown);

    // Without this check a misspelt id would give -1 on both sides and the comparisons would pass
    // without proving anything.
    ASSERT_GE (indexOf ("wetVolumePercent"), 0);
    EXPECT_EQ (editor.getControlParameterIndex (knob), indexOf ("wetVolumePercent"));
    EXPECT_EQ (editor.getControlParameterIndex (knobPart), indexOf ("wetVolumePercent"));
    EXPECT_EQ (editor.getControlParameterIndex (unknownPart), -1);
    EXPECT_EQ (editor.getControlParameterIndex (plain), -1);
    EXPECT_EQ (editor.getControlParameterIndex (editor.mainPanel), -1);
}

TEST (EditorWindow, RepaintsThePanelOnlyOncePrepared)
{
    CairnV1AudioProcessor processor;
    CairnV1AudioProcessorEditor editor (processor);
    // The panel takes ownership of the counter, so it is not deleted here and must not be used
    // once the panel has let go of it.
    auto* counter = new RepaintCounter();
    editor.mainPanel.setCachedComponentImage (counter);
    // Installing the image can itself cause a repaint, so later counts are measured from this
    // value.
    const auto installed = counter->count;

    // The callback is called by hand because no message loop runs to fire the timer.
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (counter->count, installed);
    // 83 ms is about 12 calls a second.
    EXPECT_EQ (editor.getTimerInterval(), 83);

    // prepareToPlay called directly does not tell the base class the channels, rate and block
    // size, so they are set first, as a host would.
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    editor.timerCallback();
    EXPECT_EQ (counter->count, installed + 1);

    // Removing the counter deletes it, so its count has to be read before this line.
    editor.mainPanel.setCachedComponentImage (nullptr);
    processor.releaseResources();
}
