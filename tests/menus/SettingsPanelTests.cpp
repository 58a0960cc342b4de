/*
 * Tests the large settings panel against a real prepared processor, in both directions. Parameters
 * and processor flags are set and then shown by a paint, which refreshes texts, colours and
 * visibility; button handlers are called directly and their effect is read from the processor, the
 * configuration file or a replaced desktop service. Because the refresh happens at paint, a click
 * alone leaves the old text standing. Tests that replace desktop handlers or put a folder in place
 * of the configuration file must undo that themselves, since such changes outlive the fixture.
 */
#include <gtest/gtest.h>

#include "editor/PreparedProcessor.h"
#include "menus/OverflowMenu.h"
#include "menus/PresetsComponent.h"
#include "menus/SettingsCatalogue.h"
#include "processor/DesktopServices.h"

namespace
{
// The large panel over a prepared processor, painted as the window paints it.
struct SettingsLargePanel : public ::testing::Test
{
    SettingsLargePanel()
    {
        menu.setBounds (0, 0, 768, 580);
        menu.setVisible (true);
    }

    // Takes the parameter's own units, such as 2 for the third transport choice, and converts to
    // the 0 to 1 range that the setter expects. An unknown id would give a null pointer, which is
    // not caught here.
    void setParameter (const char* id, float value)
    {
        auto* parameter = processor().parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Reverses the conversion, so expectations can be written in the same units that the setter
    // above takes.
    float value (const char* id)
    {
        auto* parameter = processor().parameterState.getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    // Most callers drop the image and paint for the side effect: this is when the panel brings its
    // texts, colours and visible controls up to date.
    juce::Image paint() { return menu.createComponentSnapshot (menu.getLocalBounds(), true, 1.0f); }

    // Background and text colour must both match. A button with some third colouring fails this
    // check and the one below, so neither is simply the negation of the other.
    static bool hasOnLook (juce::Button& b)
    {
        ColourPalette palette;
        return b.findColour (juce::TextButton::buttonColourId) == palette.cream
            && b.findColour (juce::TextButton::textColourOffId) == palette.darkTeal;
    }
    static bool hasOffLook (juce::Button& b)
    {
        ColourPalette palette;
        return b.findColour (juce::TextButton::buttonColourId) == palette.darkTeal
            && b.findColour (juce::TextButton::textColourOffId) == palette.cream;
    }

    CairnV1AudioProcessor& processor() { return prepared.processor(); }

    // Must stay ahead of the two members below: both bind to its processor while being constructed
    // and are destroyed before it.
    PreparedProcessor prepared;
    PresetsComponent presets { prepared.processor() };
    OverflowMenu menu { prepared.processor(), prepared.processor().parameterState, presets };
};

TEST_F (SettingsLargePanel, ToggleTextsAndLooksFollowTheParametersAtPaint)
{
    struct Case
    {
        const char* parameter;
        float value;
        // A pointer to member lets the static-looking table name a button without needing a panel;
        // it is applied to the fixture's own panel in the loop.
        StandardButton OverflowMenu::*toggle;
        const char* text;
        bool on;
    };
    // The last column is the expected colouring, not the value: transport choices 1 to 3 all count
    // as on and only 0 as off, and quantization follows the same pattern. The rows share one
    // processor, so each starts from what the previous rows left behind.
    const Case cases[] = {
        { "tempoSynced", 1, &OverflowMenu::tempoSyncToggle, "Tempo-synced loops", true },
        { "tempoSynced", 0, &OverflowMenu::tempoSyncToggle, "Free-running loops", false },
        { "macroMode", 1, &OverflowMenu::macroModeToggle, "Enabled", true },
        { "macroMode", 0, &OverflowMenu::macroModeToggle, "Disabled", false },
        { "transportControl", 0, &OverflowMenu::transportToggle, "Do nothing", false },
        { "transportControl", 1, &OverflowMenu::transportToggle, "Pause loops", true },
        { "transportControl", 2, &OverflowMenu::transportToggle, "Pause and restart loops", true },
        { "transportControl", 3, &OverflowMenu::transportToggle, "Stop and destroy loops", true },
        { "liveMode", 1, &OverflowMenu::liveModeToggle, "Enabled", true },
        { "liveMode", 0, &OverflowMenu::liveModeToggle, "Disabled", false },
        { "quantization", 0, &OverflowMenu::quantizationToggle, "None", false },
        { "quantization", 1, &OverflowMenu::quantizationToggle, "Octaves", true },
        { "quantization", 2, &OverflowMenu::quantizationToggle, "Octaves and fifths", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameter) + "=" + juce::String (c.value));
        setParameter (c.parameter, c.value);
        paint();
        auto& toggle = menu.*(c.toggle);
        EXPECT_EQ (toggle.getButtonText(), c.text);
        EXPECT_TRUE (c.on ? hasOnLook (toggle) : hasOffLook (toggle));
    }
}

TEST_F (SettingsLargePanel, FadeModeShowsExactlyOneSliderAndKeepsTheOffLook)
{
    // Going 1, 0, 1 covers the change in both directions, whichever mode the processor starts in.
    for (const auto mode : { 1, 0, 1 })
    {
        SCOPED_TRACE (mode);
        setParameter ("fadeTimeMode", (float) mode);
        paint();
        const auto seconds = mode == 1;
        EXPECT_EQ (menu.fadeTimeModeToggle.getButtonText(), seconds ? "Seconds" : "Percentage of loop length");
        EXPECT_EQ (menu.fadeSecondsKnob.isVisible(), seconds);
        EXPECT_EQ (menu.fadePercentageKnob.isVisible(), ! seconds);
        // Both modes are equal choices, so the button keeps the off colours even when the value is
        // 1.
        EXPECT_TRUE (hasOffLook (menu.fadeTimeModeToggle));
    }
}

TEST_F (SettingsLargePanel, ActionsChangeTheirParametersAndTheTextFollowsOnlyAtPaint)
{
    paint();
    // Cleared before the click, so finding it set afterwards proves that this click raised it. The
    // same is done again before the macro toggle.
    processor().lengthControlsChanged = false;
    menu.tempoSyncToggle.onClick();
    EXPECT_EQ (value ("tempoSynced"), 1.0f);
    EXPECT_TRUE (processor().lengthControlsChanged.load());
    // The parameter is already 1 here, but the text still shows the old state until the paint
    // below.
    EXPECT_EQ (menu.tempoSyncToggle.getButtonText(), "Free-running loops");
    paint();
    EXPECT_EQ (menu.tempoSyncToggle.getButtonText(), "Tempo-synced loops");

    processor().lengthControlsChanged = false;
    menu.macroModeToggle.onClick();
    EXPECT_EQ (value ("macroMode"), 1.0f);
    EXPECT_TRUE (processor().lengthControlsChanged.load());

    struct Step { StandardButton OverflowMenu::*toggle; const char* parameter; std::vector<float> values; };
    // Each list is the cycle of values after successive clicks and relies on the starting value.
    // Transport begins at 1, so four clicks give 2, 3, 0 and 1 again; quantization begins at 0 and
    // wraps after 2.
    const Step steps[] = {
        { &OverflowMenu::transportToggle, "transportControl", { 2, 3, 0, 1 } },
        { &OverflowMenu::quantizationToggle, "quantization", { 1, 2, 0 } },
        { &OverflowMenu::liveModeToggle, "liveMode", { 1, 0 } },
    };
    for (const auto& step : steps)
        for (const auto expected : step.values)
        {
            SCOPED_TRACE (juce::String (step.parameter) + " -> " + juce::String (expected));
            (menu.*(step.toggle)).onClick();
            EXPECT_EQ (value (step.parameter), expected);
        }

    // The starting mode is read rather than assumed, and 1 minus it is the other one: 0 becomes 1
    // and 1 becomes 0.
    const auto fadeMode = value ("fadeTimeMode");
    menu.fadeTimeModeToggle.onClick();
    EXPECT_EQ (value ("fadeTimeMode"), 1.0f - fadeMode);
}

TEST_F (SettingsLargePanel, TooltipsSwitchStoresTheSettingAndSaysWhenTheFileCannotBeWritten)
{
    const auto config = FileManager().getUserDataConfigFile();
    // Forced on, so the first click below is known to switch off, whatever was stored earlier.
    processor().tooltipsEnabled = true;
    paint();
    EXPECT_EQ (menu.tooltipsToggle.getButtonText(), "Enabled");

    menu.tooltipsToggle.onClick();
    EXPECT_FALSE (processor().tooltipsEnabled.load());
    EXPECT_TRUE (menu.notice.isEmpty());
    // Reading the file back shows that the setting reached the disk and not just the processor.
    // The temporary document lives until the end of the full expression, so the raw pointer is
    // valid during the call.
    EXPECT_EQ (FileManager::readTooltipsSetting (juce::parseXML (config).get()), false);
    paint();
    EXPECT_EQ (menu.tooltipsToggle.getButtonText(), "Disabled");
    EXPECT_TRUE (hasOffLook (menu.tooltipsToggle));

    // A folder in the file's place cannot be replaced, even by root.
    const auto saved = config.loadFileAsString();
    ASSERT_TRUE (config.deleteFile());
    ASSERT_TRUE (config.createDirectory());
    // This click goes from off to on. The flag in memory changes although the save fails, and the
    // failure appears only as the notice.
    menu.tooltipsToggle.onClick();
    EXPECT_TRUE (processor().tooltipsEnabled.load()) << "the switch still flips for this session";
    EXPECT_EQ (menu.notice, SettingsCatalogue::tooltipsNotSavedText);
    EXPECT_TRUE (config.isDirectory());
    // The folder has to go before the saved text can be written back; otherwise the next click
    // would fail to save as well.
    config.deleteRecursively();
    config.replaceWithText (saved);

    // A successful save must also remove the notice left by the failed one.
    menu.tooltipsToggle.onClick();
    EXPECT_TRUE (menu.notice.isEmpty());
}

TEST_F (SettingsLargePanel, LinkStatusLineShowsSixHexDigitsOrTheLinkedPeer)
{
    struct Case
    {
        int id;
        bool peerGreeted;
        const char* text;
    };
    // The id is shown as its low 24 bits in upper-case hex, padded with zeros. So 255 becomes
    // 0000FF, and 0x1234567, which has seven digits, loses its leading 1. Once linked, the id no
    // longer matters, not even when it is 0.
    const Case cases[] = { { 0, false, "000000" }, { 255, false, "0000FF" }, { 0x1234567, false, "234567" },
                           { 0x1234567, true, "Connected to Vantor" }, { 0, true, "Connected to Vantor" } };
    auto& link = processor().communicationManager.ipcManager;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + (c.peerGreeted ? " linked" : ""));
        processor().instanceId = c.id;
        link.connected = c.peerGreeted;
        EXPECT_EQ (SettingsCatalogue::linkStatusLine (processor()), c.text);
    }
    // The flag was set by hand with no peer behind it, so it is cleared before the processor is
    // torn down.
    link.connected = false;
}

TEST_F (SettingsLargePanel, TooltipsSwitchRecreatesAMissingConfiguration)
{
    const auto config = FileManager().getUserDataConfigFile();
    processor().tooltipsEnabled = true;
    // Removes the whole folder and not just the file, so the save has to create the directory
    // before it can write.
    ASSERT_TRUE (config.getParentDirectory().deleteRecursively());

    menu.tooltipsToggle.onClick();
    EXPECT_FALSE (processor().tooltipsEnabled.load());
    EXPECT_TRUE (menu.notice.isEmpty());
    const auto stored = juce::parseXML (config);
    // Stops the test here if nothing could be parsed, as the lines below dereference the document.
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getTagName(), "config");
    EXPECT_EQ (stored->getStringAttribute ("Version"), "1.0");
    EXPECT_EQ (FileManager::readTooltipsSetting (stored.get()), false);
    paint();
    EXPECT_EQ (menu.tooltipsToggle.getButtonText(), "Disabled");
}

TEST_F (SettingsLargePanel, ArrowsStopAtTheEndsAndStayInteractiveOnlyWhileEnabled)
{
    struct Expect { int page; bool previous, next; };
    // Checks page, visibility and both arrows together, so an arrow whose enabled and interactive
    // flags drift apart is caught. The trace shows the expected page only, which is the same for
    // several of the calls below.
    const auto check = [this] (const Expect& e)
    {
        SCOPED_TRACE (e.page);
        EXPECT_EQ (menu.currentPage, e.page);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (menu.pages[(size_t) i].isVisible(), i == e.page);
        EXPECT_EQ (menu.previousPageButton.isEnabled(), e.previous);
        EXPECT_EQ (menu.nextPageButton.isEnabled(), e.next);
        EXPECT_EQ (menu.previousPageButton.isInteractive, e.previous);
        EXPECT_EQ (menu.nextPageButton.isInteractive, e.next);
    };
    check ({ 0, false, true });
    menu.nextPageButton.onClick();
    check ({ 1, true, true });
    menu.nextPageButton.onClick();
    check ({ 2, true, false });
    // A real click would not get through a disabled button. Calling the handler shows that it also
    // stops at the last page by itself.
    menu.nextPageButton.onClick();
    check ({ 2, true, false });
    // Out-of-range pages are ignored, not clamped: clamping -1 would have moved the panel to page
    // 0, yet it stays on 2.
    menu.setPage (3);
    menu.setPage (-1);
    check ({ 2, true, false });
    // Three steps back from page 2: the first two reach 1 and 0, the third has nowhere to go.
    menu.previousPageButton.onClick();
    menu.previousPageButton.onClick();
    menu.previousPageButton.onClick();
    check ({ 0, false, true });
}

TEST_F (SettingsLargePanel, PressLeftOfTheColumnOrPlainEscapeCloses)
{
    // The contents start at x 416, but the dividing line is just below 384, so a press in the 32
    // units of margin beside them does not close the panel.
    const std::pair<float, bool> presses[] = { { 382.5f, true }, { 383.0f, true }, { 383.5f, false }, { 384.0f, false } };
    for (const auto& [x, closes] : presses)
    {
        SCOPED_TRACE (x);
        // Needed on each pass, because a closing press from the pass before has hidden the panel.
        menu.setVisible (true);
        // The panel is both the event's component and its originator, so the position is in the
        // panel's own coordinates.
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), { x, 300.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      &menu, &menu, juce::Time(), { x, 300.0f }, juce::Time(), 1, false);
        menu.mouseDown (event);
        EXPECT_EQ (menu.isVisible(), ! closes);
    }

    // Only the plain key is consumed. With a modifier the handler returns false and the panel
    // stays open. Outside macOS, JUCE defines the command modifier as the control one, so the last
    // two kinds of row coincide there.
    const std::pair<juce::ModifierKeys, bool> keys[] = {
        { {}, true },
        { juce::ModifierKeys::shiftModifier, false },
        { juce::ModifierKeys::ctrlModifier, false },
        { juce::ModifierKeys::altModifier, false },
        { juce::ModifierKeys::commandModifier, false },
    };
    // Page 1 is not the starting page, so a reset caused by hiding would show in the last check.
    menu.setPage (1);
    for (const auto& [modifiers, closes] : keys)
    {
        SCOPED_TRACE (modifiers.getRawFlags());
        menu.setVisible (true);
        EXPECT_EQ (menu.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, modifiers, 0)), closes);
        EXPECT_EQ (menu.isVisible(), ! closes);
    }
    EXPECT_FALSE (menu.keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (menu.currentPage, 1) << "hiding keeps the page";
}

TEST_F (SettingsLargePanel, BoundsFollowTheLayoutTable)
{
    struct Place { const char* name; juce::Component* component; juce::Rectangle<int> bounds; };
    // Bounds are relative to each component's parent, which is why the heading starts at x 416 but
    // the presets button at 0. The column spans 416 to 736, leaving 32 at the right of the 768
    // width; the two arrows split it into halves of 160 that meet at 576.
    const Place places[] = {
        { "heading", &menu.headingLabel, { 416, 32, 320, 32 } },
        { "page", &menu.pages[0], { 416, 80, 320, 435 } },
        { "previous", &menu.previousPageButton, { 416, 528, 160, 32 } },
        { "next", &menu.nextPageButton, { 576, 528, 160, 32 } },
        { "presets", &menu.presetsButton, { 0, 0, 320, 32 } },
        { "tempo toggle", &menu.tempoSyncToggle, { 168, 48, 152, 32 } },
        { "tempo help", &menu.tempoSyncHelp, { 0, 88, 320, 64 } },
        { "transport toggle", &menu.transportToggle, { 168, 280, 152, 32 } },
        { "crossfade help", &menu.crossfadeHelp, { 0, 136, 320, 96 } },
        { "fade seconds", &menu.fadeSecondsKnob, { 160, 216, 160, 32 } },
        { "fade mode", &menu.fadeTimeModeToggle, { 160, 256, 160, 32 } },
        { "low-pass", &menu.lowpassKnob, { 160, 392, 160, 32 } },
        { "tooltips", &menu.tooltipsToggle, { 160, 200, 160, 32 } },
        { "manual", &menu.manualLink, { 0, 264, 320, 32 } },
    };
    for (const auto& p : places)
    {
        SCOPED_TRACE (p.name);
        EXPECT_EQ (p.component->getBounds(), p.bounds);
    }
    // A JUCE label has a border by default. Without one, the help text lines up with the left edge
    // of its bounds.
    EXPECT_EQ (menu.tempoSyncHelp.getBorderSize(), juce::BorderSize<int>());
}

TEST_F (SettingsLargePanel, UpdateButtonWalksThroughItsStates)
{
    paint();
    EXPECT_FALSE (menu.downloadButton.isVisible());
    // The flag alone changes nothing visible; the next paint shows the button and makes room for
    // it.
    processor().updateAvailable = true;
    paint();
    EXPECT_TRUE (menu.downloadButton.isVisible());
    EXPECT_EQ (menu.headingLabel.getText(), "Controls");
    // The button ends at 528 + 208 = 736, the right edge of the column, while the heading narrows
    // from 320 to 160.
    EXPECT_EQ (menu.downloadButton.getBounds(), juce::Rectangle<int> (528, 28, 208, 32));
    EXPECT_EQ (menu.headingLabel.getBounds(), juce::Rectangle<int> (416, 32, 160, 32));

    // A dismissed chooser gives the button back, its text kept.
    DesktopServices::setChooserHandlerForTesting ([] (const DesktopServices::ChooserRequest&, DesktopServices::ChooserCompletion done) { done ({}); });
    menu.downloadButton.onClick();
    EXPECT_TRUE (menu.downloadButton.isEnabled());
    EXPECT_EQ (menu.downloadButton.getButtonText(), "Download update");

    // While the chooser is open the button stays disabled, paint after paint.
    DesktopServices::ChooserCompletion pending;
    // Keeps the completion instead of calling it, which holds the chooser open until the test
    // decides to answer.
    DesktopServices::setChooserHandlerForTesting ([&pending] (const DesktopServices::ChooserRequest&, DesktopServices::ChooserCompletion done) { pending = std::move (done); });
    menu.downloadButton.onClick();
    EXPECT_FALSE (menu.downloadButton.isEnabled());
    paint();
    EXPECT_FALSE (menu.downloadButton.isEnabled());
    // The completion itself enables the button again; no paint comes in between.
    pending ({});
    EXPECT_TRUE (menu.downloadButton.isEnabled());

    // The statuses below are set by hand, as the download job would set them.
    processor().downloadStatus = 1;
    juce::StringArray texts;
    // Only changes of text are collected, so a text held over several paints counts once. The 24
    // paints give five entries: the old text stays for a while, then the dots run 1, 2, 3 and
    // start again at 1. The final entry repeats an earlier text but is kept, since only neighbours
    // are compared.
    for (int i = 0; i < 24; ++i)
    {
        paint();
        if (texts.isEmpty() || texts[texts.size() - 1] != menu.downloadButton.getButtonText())
            texts.add (menu.downloadButton.getButtonText());
    }
    EXPECT_EQ (texts.joinIntoString ("|"), "Download update|Downloading.|Downloading..|Downloading...|Downloading.");
    EXPECT_FALSE (menu.downloadButton.isEnabled());

    // Status 3 is the failed state: the button is enabled again so that the user can retry.
    processor().downloadStatus = 3;
    paint();
    EXPECT_EQ (menu.downloadButton.getButtonText(), "Failed! Retry?");
    EXPECT_TRUE (menu.downloadButton.isEnabled());

    // Status 2 is the finished state, in which the same button opens the download folder instead
    // of starting a download.
    processor().downloadStatus = 2;
    paint();
    EXPECT_EQ (menu.downloadButton.getButtonText(), "Done! Open folder");
    juce::Array<juce::File> opened;
    DesktopServices::setLaunchHandlerForTesting ([&opened] (const juce::File& f) { opened.add (f); return true; });
    processor().downloadFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName();
    menu.downloadButton.onClick();
    // The missing folder must not reach the launch handler, so two clicks leave only one recorded
    // call.
    processor().downloadFolder = "/no/such/folder";
    menu.downloadButton.onClick();
    EXPECT_EQ (opened.size(), 1);

    // The handlers are set through static functions and capture locals of this test by reference,
    // so they must be removed before those locals go out of scope.
    DesktopServices::setLaunchHandlerForTesting ({});
    DesktopServices::setChooserHandlerForTesting ({});
    processor().downloadStatus = 0;
    processor().updateAvailable = false;
}

TEST_F (SettingsLargePanel, ManualOpensItsAddressThroughTheDesktopAndHasNoTooltip)
{
    juce::Array<juce::URL> opened;
    DesktopServices::setAddressHandlerForTesting ([&opened] (const juce::URL& u) { opened.add (u); return true; });
    menu.manualLink.onClick();
    // Removed before the assertion, because a failing ASSERT returns from the test at once and
    // would leave the handler referring to a destroyed array.
    DesktopServices::setAddressHandlerForTesting ({});
    // Guards the access to the first element below.
    ASSERT_EQ (opened.size(), 1);
    // Passing false leaves query parameters out, so the ending compared is that of the path.
    EXPECT_TRUE (opened[0].toString (false).endsWith (".pdf"));
    EXPECT_TRUE (menu.manualLink.getTooltip().isEmpty());
    EXPECT_EQ (menu.manualLink.getButtonText(), "Manual");
}
} // namespace
