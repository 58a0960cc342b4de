/*
 * Drives the preset browser mostly by calling its buttons' click handlers, and checks the outcome
 * in three places: what the browser shows, which files the preset folder holds, and what the
 * processor has loaded. Valid presets are made from the processor's own state with one parameter
 * changed, so a load shows as a new low-pass value. A test writes its files first and then calls
 * open(), which reads the folder. File choosers and folder launches go to handlers that the tests
 * set, so no system window is needed.
 */
#include <gtest/gtest.h>

#include "common/BoundedXml.h"
#include "editor/PreparedProcessor.h"
#include "menus/PresetMessages.h"
#include "menus/PresetsComponent.h"
#include "processor/DesktopServices.h"

#include <climits>
#include <functional>
#include <unistd.h>

namespace
{
// Each test starts with an empty preset folder and a browser on which open() has not been called.
// The folder is on disk and outlasts a test, so it is emptied at the start, which also covers an
// earlier test that stopped half way.
struct PresetBrowser : public ::testing::Test
{
    PresetBrowser()
    {
        presetsDir().deleteRecursively();
        browser = std::make_unique<PresetsComponent> (processor());
        browser->setBounds (0, 0, 768, 580);
    }

    // The handlers are set through static functions and outlast the fixture, while some of them
    // capture a test's locals by reference. Left in place, they could be called in a later test
    // with those locals gone.
    ~PresetBrowser() override
    {
        DesktopServices::setChooserHandlerForTesting ({});
        DesktopServices::setLaunchHandlerForTesting ({});
    }

    static juce::File presetsDir() { return FileManager().getPresetsDir(); }

    // Writes the content unchecked, so broken presets can be made too. The name is used as it
    // stands, without the change from spaces to underscores that a save in the browser makes.
    void writeUserPreset (const juce::String& fileName, const juce::String& content)
    {
        presetsDir().getChildFile (fileName + ".tessary").replaceWithText (content);
    }

    // Changes the parameter only while the state is written out, then puts the old value back.
    // Loading the returned text therefore moves the low-pass from its current value to the given
    // one, which lowpass() can see.
    juce::String parameterXml (float lowpass)
    {
        auto* parameter = processor().parameterState.getParameter ("lowpassFrequency");
        const auto old = parameter->getValue();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (lowpass));
        const auto xml = processor().getParameterXml()->toString();
        parameter->setValueNotifyingHost (old);
        return xml;
    }

    float lowpass()
    {
        auto* parameter = processor().parameterState.getParameter ("lowpassFrequency");
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    CairnV1AudioProcessor& processor() { return prepared.processor(); }

    // Declared before the browser, which is built on its processor, and so destroyed after it. The
    // browser is held by pointer so that a test can destroy it early, as the import test does.
    PreparedProcessor prepared;
    std::unique_ptr<PresetsComponent> browser;
};

TEST_F (PresetBrowser, OpensOnStockWithoutUserPresetsAndOnUserWithThem)
{
    browser->open();
    EXPECT_TRUE (browser->isVisible());
    EXPECT_TRUE (browser->stockViewport.isVisible());
    EXPECT_FALSE (browser->userViewport.isVisible());
    EXPECT_EQ (browser->stockTabLook.tabState, 1);
    EXPECT_EQ (browser->userTabLook.tabState, 2);
    EXPECT_EQ (browser->stockList.rows.size(), 9);
    EXPECT_EQ (browser->stockList.getHeight(), 9 * 40 + 32) << "every stock row can be scrolled into view";

    for (int i = 0; i < 12; ++i)
        writeUserPreset ("Preset " + juce::String (i), parameterXml (1000.0f));
    // On a browser already shown, open() reads the folder again and, now that there are user
    // presets, moves to the User tab.
    browser->open();
    EXPECT_TRUE (browser->userViewport.isVisible());
    EXPECT_EQ (browser->userTabLook.tabState, 1);
    EXPECT_EQ (browser->userList.rows.size(), 12);
    // Twelve rows need 12 * 40 + 32 = 512, more than the 348 the viewport shows, so this list has
    // to scroll.
    EXPECT_EQ (browser->userList.contentHeight, 512);
    EXPECT_EQ (browser->userViewport.getHeight(), 348);
    EXPECT_EQ (browser->userViewport.getScrollBarThickness(), 6);
}

TEST_F (PresetBrowser, SelectionAcrossTabsLeavesOneColouredRowAndLoadsIt)
{
    writeUserPreset ("Mine", parameterXml (1234.0f));
    browser->open();
    // With a user preset in the folder the browser opens on the User tab, so the Stock tab has to
    // be chosen first.
    browser->stockTab.onClick();
    browser->stockList.rows[5]->onClick();
    EXPECT_TRUE (browser->loadButton.isVisible());
    EXPECT_FALSE (browser->importButton.isVisible());
    browser->userTab.onClick();
    browser->userList.rows[0]->onClick();

    // Selection is read from the row's background: the selected row has a colour of its own, the
    // others a transparent one.
    const auto colourOf = [] (juce::Button* row) { return row->findColour (juce::TextButton::buttonColourId); };
    EXPECT_EQ (colourOf (browser->userList.rows[0]), PresetsComponent::selectedRowColour());
    for (auto* row : browser->stockList.rows)
        EXPECT_TRUE (colourOf (row).isTransparent());

    browser->loadButton.onClick();
    EXPECT_FALSE (browser->isVisible());
    // The value has been through the 0 to 1 range and through XML text, so a small rounding error
    // is allowed.
    EXPECT_NEAR (lowpass(), 1234.0f, 1.0f);
    EXPECT_EQ (processor().presets.getCurrentPresetName().value_or (""), "Mine");
}

TEST_F (PresetBrowser, StockMurkyLoadsItsLowPass)
{
    browser->open();
    // The row is found by its text, so the order of the stock list may change. If it is missing,
    // the index stays -1 and the assertion below stops the test before the array is read with it.
    int murky = -1;
    for (int i = 0; i < browser->stockList.rows.size(); ++i)
        if (browser->stockList.rows[i]->getButtonText() == "Murky")
            murky = i;
    ASSERT_GE (murky, 0);
    browser->stockList.rows[murky]->onClick();
    browser->loadEraseButton.onClick();
    EXPECT_FALSE (browser->isVisible());
    EXPECT_NEAR (lowpass(), 895.0f, 1.0f);
}

// Load is offered only for a preset marked in the list shown. A stock preset chosen and then the
// User tab shown, by its tab or by Cancel in create mode, leaves the stock row marked out of sight:
// nothing is offered and nothing loads; back on the Stock tab it is offered and loads again.
TEST_F (PresetBrowser, APresetMarkedOnTheTabNotShownIsNeitherOfferedNorLoaded)
{
    const struct
    {
        const char* what;
        std::function<void (PresetsComponent&)> showUserTab;
    } cases[] = {
        { "the User tab", [] (PresetsComponent& b) { b.userTab.onClick(); } },
        { "Create new preset and Cancel", [] (PresetsComponent& b) { b.createButton.onClick(); b.cancelButton.onClick(); } },
    };

    writeUserPreset ("Mine", parameterXml (1234.0f));
    auto* lowpassParameter = processor().parameterState.getParameter ("lowpassFrequency");
    const auto untouched = lowpass();
    // The starting value must lie far from Murky's 895 and from the 1234 of "Mine", or a wrong
    // load could go unnoticed.
    ASSERT_GT (untouched, 5000.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // From the second round on, the round before has ended by loading Murky, which left 895 as
        // the low-pass. Value and preset name are set again so that every round starts alike.
        lowpassParameter->setValueNotifyingHost (lowpassParameter->convertTo0to1 (untouched));
        processor().presets.setCurrentPresetName ("Before");

        browser->open();
        browser->stockTab.onClick();
        juce::Button* murky = nullptr;
        for (auto* row : browser->stockList.rows)
            if (row->getButtonText() == "Murky")
                murky = row;
        ASSERT_NE (murky, nullptr);
        murky->onClick();
        ASSERT_TRUE (browser->loadButton.isVisible());

        c.showUserTab (*browser);
        ASSERT_TRUE (browser->userViewport.isVisible());
        EXPECT_FALSE (browser->stockViewport.isVisible());
        for (auto* row : browser->userList.rows)
            EXPECT_TRUE (row->findColour (juce::TextButton::buttonColourId).isTransparent()) << "no user row is marked";
        for (auto* button : { &browser->loadButton, &browser->loadEraseButton })
        {
            EXPECT_FALSE (button->isVisible()) << button->getButtonText();
            EXPECT_FALSE (button->isEnabled()) << button->getButtonText();
        }
        EXPECT_TRUE (browser->openFolderButton.isVisible());
        EXPECT_TRUE (browser->importButton.isVisible());

        // Calling onClick directly gets past the hidden and disabled state, so this checks that
        // the handlers themselves refuse as well.
        browser->loadButton.onClick();
        browser->loadEraseButton.onClick();
        EXPECT_TRUE (browser->isVisible());
        EXPECT_EQ (lowpass(), untouched) << "the hidden stock preset was loaded";
        EXPECT_EQ (processor().presets.getCurrentPresetName().value_or (""), "Before");
        int erases = 0;
        // Counts the queued commands that would erase the loops. Draining empties the queue, so a
        // round counts only what was queued since the last drain.
        processor().engineCommands.drain ([&erases] (const EngineCommand& e) { erases += e.kind == EngineCommand::Kind::emptyForPresetLoad ? 1 : 0; });
        EXPECT_EQ (erases, 0) << "the loops stay";

        // The selection is kept where it was made.
        browser->stockTab.onClick();
        // The same row pointer is used before and after the tab changes. The test thus relies on
        // the stock rows not being rebuilt when a tab is chosen or create mode is cancelled.
        EXPECT_EQ (murky->findColour (juce::TextButton::buttonColourId), PresetsComponent::selectedRowColour());
        ASSERT_TRUE (browser->loadButton.isVisible());
        browser->loadButton.onClick();
        EXPECT_FALSE (browser->isVisible());
        EXPECT_NEAR (lowpass(), 895.0f, 1.0f);
    }
}

TEST_F (PresetBrowser, RejectedPresetIsNotLoadedAndTheBrowserSaysSo)
{
    // The second case is well-formed XML and even carries a low-pass of 100. If the root's name
    // were not checked, that value could reach the processor and the comparison with the earlier
    // value would fail.
    const std::pair<const char*, juce::String> cases[] = {
        { "not xml", "this is no preset" },
        { "other root", "<SomethingElse lowpassFrequency=\"100\"/>" },
    };
    processor().presets.setCurrentPresetName ("Before");
    for (const auto& [name, content] : cases)
    {
        SCOPED_TRACE (name);
        // Emptied so that row 0 is certain to be this case's file.
        presetsDir().deleteRecursively();
        writeUserPreset ("Bad", content);
        const auto before = lowpass();
        browser->open();
        browser->userList.rows[0]->onClick();
        // The erasing button is used because it has more to get wrong: the loops may be emptied
        // only after the preset has been accepted, never before.
        browser->loadEraseButton.onClick();
        EXPECT_TRUE (browser->isVisible());
        EXPECT_TRUE (browser->message.contains ("not loaded"));
        EXPECT_EQ (lowpass(), before);
        EXPECT_EQ (processor().presets.getCurrentPresetName().value_or (""), "Before");
        int erases = 0;
        processor().engineCommands.drain ([&erases] (const EngineCommand& c) { erases += c.kind == EngineCommand::Kind::emptyForPresetLoad ? 1 : 0; });
        EXPECT_EQ (erases, 0) << "the loops stay";
    }
}

TEST_F (PresetBrowser, SaveTrimsTheNameAndRefusedOrUnwritableNamesStayInCreateMode)
{
    browser->open();
    browser->createButton.onClick();
    EXPECT_TRUE (browser->nameEditor.isVisible());
    EXPECT_FALSE (browser->userTab.isVisible());
    EXPECT_EQ (browser->nameEditor.getTextToShowWhenEmpty(), "Your preset name...");

    // Either slash could be taken for a path separator, and 07 is a control character.
    const char* refused[] = { "a/b", "a\\b", "bell\x07" };
    for (const auto* name : refused)
    {
        SCOPED_TRACE (name);
        browser->nameEditor.setText (name);
        browser->saveButton.onClick();
        EXPECT_TRUE (browser->nameEditor.isVisible());
        // The typed text must survive a refusal, so that it can be corrected instead of typed
        // again.
        EXPECT_EQ (browser->nameEditor.getText(), name);
        EXPECT_TRUE (browser->message.startsWith ("Preset not saved"));
        EXPECT_EQ (presetsDir().getNumberOfChildFiles (juce::File::findFiles), 0);
    }

    // Nothing is left of this name once it is trimmed, so there is nothing to save and create mode
    // stays.
    browser->nameEditor.setText ("   ");
    browser->saveButton.onClick();
    EXPECT_TRUE (browser->nameEditor.isVisible());

    // The outer spaces are trimmed and the inner one becomes an underscore on disk, which the list
    // turns back: the text is stored as My_Loop.tessary and shown as "My Loop".
    browser->nameEditor.setText ("  My Loop  ");
    browser->saveButton.onClick();
    EXPECT_TRUE (presetsDir().getChildFile ("My_Loop.tessary").existsAsFile());
    EXPECT_FALSE (browser->nameEditor.isVisible());
    EXPECT_TRUE (browser->userViewport.isVisible());
    ASSERT_EQ (browser->userList.rows.size(), 1);
    EXPECT_EQ (browser->userList.rows[0]->getButtonText(), "My Loop");
    // The message left by the refused names must be gone once a save succeeds.
    EXPECT_TRUE (browser->message.isEmpty());

    // A file standing where the preset folder should be.
    presetsDir().deleteRecursively();
    // A plain file at the folder's path makes the write fail whatever the permissions are, so the
    // case also holds for a user who may write everywhere.
    presetsDir().replaceWithText ("in the way");
    browser->createButton.onClick();
    browser->nameEditor.setText ("Another");
    browser->saveButton.onClick();
    EXPECT_TRUE (browser->nameEditor.isVisible());
    EXPECT_TRUE (browser->message.startsWith ("Preset not saved"));
    presetsDir().deleteFile();
}

TEST_F (PresetBrowser, ATypedNameThatCouldNotComeBackAsTypedIsRefusedWithItsReason)
{
    // This character takes three bytes in UTF-8, while the bound counts bytes. Were the bound 100,
    // "ab" and (100 - 2) / 3 = 32 characters would take 98 bytes and fit, while 33 would take 101
    // and not fit.
    const auto cjk = [] (int count) { return juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe6\xbc\xa2"), count); };
    const struct
    {
        const char* what;
        juce::String typed;
        juce::String message; // empty: saved
    } cases[] = {
        { "underscore", "My_Loop", PresetMessages::holdsUnderscore },
        { "dot", ".", PresetMessages::startsWithDot },
        { "two dots", "..", PresetMessages::startsWithDot },
        { "dots and spaces", " . . ", PresetMessages::startsWithDot },
        { "hidden", ".hidden", PresetMessages::startsWithDot },
        { "one byte past the bound", juce::String::repeatedString ("x", PresetName::maxBytes + 1), PresetMessages::tooLong },
        { "CJK one character past", "ab" + cjk ((PresetName::maxBytes - 2) / 3 + 1), PresetMessages::tooLong },
        { "90 CJK characters", cjk (90), PresetMessages::tooLong },
        { "at the bound", juce::String::repeatedString ("x", PresetName::maxBytes), {} },
        { "CJK at the bound", "ab" + cjk ((PresetName::maxBytes - 2) / 3), {} },
    };

    // "My Loop" exists; "My_Loop" would have been saved over it.
    writeUserPreset ("My_Loop", parameterXml (1234.0f));
    // The text is kept for a comparison after the loop, since a count of files cannot show that
    // one of them was overwritten.
    const auto myLoop = presetsDir().getChildFile ("My_Loop.tessary");
    const auto myLoopText = myLoop.loadFileAsString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Folders and hidden files are counted too, so a name such as ".hidden" cannot leave a
        // file behind that the test overlooks.
        const auto before = presetsDir().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size();
        browser->open();
        browser->createButton.onClick();
        browser->nameEditor.setText (c.typed);
        browser->saveButton.onClick();
        const auto after = presetsDir().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size();

        if (c.message.isNotEmpty())
        {
            EXPECT_EQ (browser->message, c.message);
            EXPECT_TRUE (browser->nameEditor.isVisible()) << "stays in create mode";
            EXPECT_EQ (after, before) << "nothing is written";
        }
        else
        {
            EXPECT_TRUE (browser->message.isEmpty());
            EXPECT_FALSE (browser->nameEditor.isVisible());
            EXPECT_EQ (after, before + 1);
            juce::StringArray listed;
            for (auto* row : browser->userList.rows)
                listed.add (row->getButtonText());
            EXPECT_TRUE (listed.contains (c.typed.trim())) << "listed as typed";
        }
    }
    EXPECT_EQ (myLoop.loadFileAsString(), myLoopText);

    // A name with nothing to see is no attempt, as an empty one: nothing happens and nothing is said.
    const auto chars = [] (std::initializer_list<juce::juce_wchar> codes)
    {
        // Names are built from code points because most of these characters cannot be seen or told
        // apart in the source. Some, such as 1D167, do not fit in 16 bits, hence the wide
        // character type.
        juce::String text;
        for (auto c : codes)
            text += juce::String::charToString (c);
        return text;
    };
    const std::pair<const char*, juce::String> blanks[] = {
        { "spaces", "   " },
        { "no-break spaces", chars ({ 0xA0, 0xA0 }) },
        { "zero-width space", chars ({ 0x200B }) },
        { "ideographic space", chars ({ 0x3000 }) },
        { "word joiner and byte-order mark", chars ({ 0x2060, 0xFEFF }) },
        { "mixed with spaces", " " + chars ({ 0xA0, 0x200B, 0x2007 }) + " " },
        { "a combining mark alone", chars ({ 0x301 }) },
        { "two combining marks", chars ({ 0x301, 0x308 }) },
        { "an enclosing mark after a space", " " + chars ({ 0x20DD }) },
        { "combining marks beyond the first plane", chars ({ 0x1D167, 0xE0100 }) },
        { "interlinear annotation anchor", chars ({ 0xFFF9 }) },
        { "interlinear annotation separator", chars ({ 0xFFFA }) },
        { "interlinear annotation terminator", chars ({ 0xFFFB }) },
        { "shorthand format overlap", chars ({ 0x1BCA0 }) },
        { "hieroglyph joiners, first and last", chars ({ 0x13430, 0x1343F }) },
        { "Arabic number signs", chars ({ 0x600, 0x605, 0x8E2 }) },
        { "Syriac abbreviation mark and Kaithi number signs", chars ({ 0x70F, 0x110BD, 0x110CD }) },
    };
    for (const auto& [what, typed] : blanks)
    {
        SCOPED_TRACE (what);
        const auto before = presetsDir().getNumberOfChildFiles (juce::File::findFilesAndDirectories);
        browser->open();
        browser->createButton.onClick();
        browser->nameEditor.setText (typed);
        browser->saveButton.onClick();
        EXPECT_TRUE (browser->nameEditor.isVisible());
        // This sets a blank name apart from a refused one: create mode stays in both cases, but
        // only the refused name gets a message.
        EXPECT_TRUE (browser->message.isEmpty());
        EXPECT_EQ (presetsDir().getNumberOfChildFiles (juce::File::findFilesAndDirectories), before) << "nothing is written";
    }

    // A visible character among them is a name, also one the marks sit on.
    for (const auto& typed : { chars ({ 0xA0 }) + "x", "e" + chars ({ 0x301 }) })
    {
        browser->open();
        browser->createButton.onClick();
        browser->nameEditor.setText (typed);
        browser->saveButton.onClick();
        EXPECT_FALSE (browser->nameEditor.isVisible()) << typed;
    }

    // A file of such a name already in the folder lists and loads as before.
    for (const juce::juce_wchar code : { 0x301, 0xFFF9, 0xFFFB, 0x1BCA0, 0x13430 })
    {
        SCOPED_TRACE ("U+" + juce::String::toHexString ((int) code).toUpperCase().toStdString());
        const auto name = chars ({ code });
        // Picks a value the processor does not hold yet, so every load is a visible change. A
        // current value above 1500 gives 1234; the next round then finds 1234 and takes 2345, the
        // one after that 1234 again.
        const auto lowpassSaved = lowpass() > 1500.0f ? 1234.0f : 2345.0f;
        writeUserPreset (name, parameterXml (lowpassSaved));
        browser->open();
        for (auto* row : browser->userList.rows)
            if (row->getButtonText() == name)
                row->onClick();
        // Also shows that a row of that name was found, since Load is offered only once a preset
        // is selected.
        ASSERT_TRUE (browser->loadButton.isVisible());
        browser->loadButton.onClick();
        EXPECT_FALSE (browser->isVisible()) << browser->message;
        EXPECT_NEAR (lowpass(), lowpassSaved, 1.0f);
    }
}

TEST_F (PresetBrowser, ShownAgainItStartsWithoutAnEarlierOpeningsMessage)
{
    writeUserPreset ("Bad", "this is no preset");
    browser->open();
    browser->userList.rows[0]->onClick();
    browser->loadButton.onClick();
    ASSERT_TRUE (browser->message.isNotEmpty());

    // Hiding is what makes the next open() a fresh start. The message is cleared when the browser
    // was hidden before the call and kept when it was already shown, as the second half of the
    // test checks.
    browser->setVisible (false);
    browser->open();
    EXPECT_TRUE (browser->message.isEmpty());

    // A save refused while shown keeps its message through the refresh that follows (an import
    // that finishes calls open() on the shown browser as well).
    browser->createButton.onClick();
    browser->nameEditor.setText ("a_b");
    browser->saveButton.onClick();
    browser->open();
    EXPECT_EQ (browser->message, PresetMessages::holdsUnderscore);
}

TEST_F (PresetBrowser, ClosingByEscapeOrTheDimmedHalf)
{
    const std::pair<juce::ModifierKeys, bool> keys[] = {
        { {}, true }, { juce::ModifierKeys::shiftModifier, false }, { juce::ModifierKeys::ctrlModifier, false },
        { juce::ModifierKeys::altModifier, false }, { juce::ModifierKeys::commandModifier, false },
    };
    for (const auto& [modifiers, closes] : keys)
    {
        SCOPED_TRACE (modifiers.getRawFlags());
        browser->open();
        // The return value counts as much as the closing: true tells JUCE that the key is used up,
        // while Escape with a modifier is passed on.
        EXPECT_EQ (browser->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, modifiers, 0)), closes);
        EXPECT_EQ (browser->isVisible(), ! closes);
    }
    // The browser is 768 wide, so its right half starts at 384. The edge is tested closely: a
    // press at 383.0 still closes, one at 383.5 no longer does.
    const std::pair<float, bool> presses[] = { { 382.5f, true }, { 383.0f, true }, { 383.5f, false }, { 384.0f, false } };
    for (const auto& [x, closes] : presses)
    {
        SCOPED_TRACE (x);
        browser->open();
        // Both component arguments are the browser, so x counts from the browser's own left edge.
        // The height of 300 is the same for every press, as only x is to decide.
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), { x, 300.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      browser.get(), browser.get(), juce::Time(), { x, 300.0f }, juce::Time(), 1, false);
        browser->mouseDown (event);
        EXPECT_EQ (browser->isVisible(), ! closes);
    }
}

TEST_F (PresetBrowser, ReleaseAfterADragOnTheBrowserIsNoClick)
{
    writeUserPreset ("Mine", parameterXml (1234.0f));
    writeUserPreset ("Yours", parameterXml (2345.0f));
    browser->open();
    ASSERT_EQ (browser->userList.rows.size(), 2);
    auto* row = browser->userList.rows[0];
    const auto eventOn = [] (juce::Component& component)
    {
        // Position and press position are the same and the event is not marked as moved. Whether a
        // release counts as a click is thus left to the rows' own flags and not to a distance in
        // the event.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 20.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, &component, juce::Time(), { 20.0f, 20.0f }, juce::Time(), 1, false);
    };
    const auto dragFlags = [] (PresetsComponent::PresetListComponent& list)
    {
        // Copies the flags of all rows in list order, so that a whole list can be compared at
        // once.
        std::vector<bool> flags;
        for (auto* each : list.rows)
            flags.push_back (each->isDragged);
        return flags;
    };

    // A press on a row, then a drag on the browser (a scroll): the release selects nothing and
    // leaves the row as it was, pressed.
    row->mouseDown (eventOn (*row));
    // The drag goes to the browser and not to the pressed row. It has to mark both user rows, not
    // just the pressed one, because the browser does not depend on which row took the press.
    browser->mouseDrag (eventOn (*browser));
    EXPECT_EQ (dragFlags (browser->userList), (std::vector<bool> { true, true }));
    EXPECT_EQ (dragFlags (browser->stockList), std::vector<bool> (9, false)) << "only the user rows are marked";
    row->mouseUp (eventOn (*row));
    EXPECT_TRUE (row->isDown()) << "the release is ignored entirely";
    EXPECT_FALSE (browser->loadButton.isVisible());
    EXPECT_TRUE (row->findColour (juce::TextButton::buttonColourId).isTransparent());

    // The browser's own release clears the flags; the next press and release is a click.
    browser->mouseUp (eventOn (*browser));
    EXPECT_EQ (dragFlags (browser->userList), (std::vector<bool> { false, false }));
    // The row is still down from the release that was ignored, so it gets a release before the new
    // press.
    row->mouseUp (eventOn (*row));
    row->mouseDown (eventOn (*row));
    row->mouseUp (eventOn (*row));
    EXPECT_FALSE (row->isDown());
    EXPECT_TRUE (browser->loadButton.isVisible());
    EXPECT_EQ (row->findColour (juce::TextButton::buttonColourId), PresetsComponent::selectedRowColour());
}

TEST_F (PresetBrowser, ImportRefreshesAnOpenBrowserAndOutlivesADestroyedOne)
{
    const auto source = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Imported.tessary");
    source.replaceWithText (parameterXml (2000.0f));
    // Holds the chooser's completion, so that the test decides when the chosen file arrives: once
    // with the browser alive, once after it has been destroyed.
    DesktopServices::ChooserCompletion pending;
    DesktopServices::setChooserHandlerForTesting ([&pending] (const DesktopServices::ChooserRequest&, DesktopServices::ChooserCompletion done) { pending = std::move (done); });

    browser->open();
    browser->importButton.onClick();
    ASSERT_TRUE (pending != nullptr);
    pending ({ source });
    // The list has its new row without another call of open() by the test, so the completion
    // refreshes the browser itself.
    EXPECT_EQ (browser->userList.rows.size(), 1);

    // Emptied so that the one preset counted at the end can only come from the second import.
    presetsDir().deleteRecursively();
    browser->importButton.onClick();
    // The browser goes while its chooser is still waiting. The completion must then leave the
    // browser alone and still store the file, which is why the result is read through a new
    // FileManager.
    browser.reset();
    pending ({ source });
    EXPECT_EQ (FileManager().getUserPresets().size(), 1u) << "the import is stored all the same";
    source.deleteFile();
}

TEST_F (PresetBrowser, ANameStartingWithATildeIsWrittenInThePresetFolderWhereverTheHostRuns)
{
    // The host's current folder is one that is gone: a file meant for the preset folder that went
    // to the current folder instead cannot be written.
    struct InARemovedCurrentFolder
    {
        // Remembers the current folder, then makes a new one, enters it and deletes it. If the
        // current folder cannot be read, the remembered path stays empty and the destructor has
        // nothing to return to; the test asserts on both members before it goes on.
        InARemovedCurrentFolder()
        {
            char path[PATH_MAX];
            if (::getcwd (path, sizeof (path)) != nullptr)
                previous = path;
            const auto gone = juce::File::createTempFile ("current");
            // The order is needed: the folder must exist to be entered, and is deleted only once
            // the process is inside it. The flag is true only if all three steps succeeded.
            entered = gone.createDirectory() && ::chdir (gone.getFullPathName().toRawUTF8()) == 0 && gone.deleteRecursively();
        }
        // The current folder belongs to the whole process, so later tests would run in a deleted
        // folder if it were not put back. A failure can only be reported here, not returned.
        ~InARemovedCurrentFolder()
        {
            if (! previous.empty() && ::chdir (previous.c_str()) != 0)
                ADD_FAILURE() << "the current folder could not be restored";
        }
        std::string previous;
        bool entered = false;
    };

    const auto source = juce::File::createTempFile ("import");
    ASSERT_TRUE (source.createDirectory());
    // The path is joined as text because JUCE on POSIX systems takes a child name that starts with
    // a tilde for an absolute path, so getChildFile would leave the folder out. The stored file is
    // looked up in the same way below.
    const auto imported = juce::File (source.getFullPathName() + "/~imported.tessary");
    ASSERT_TRUE (imported.replaceWithText (parameterXml (2000.0f)));
    // Answers at once, so the import runs inside the button's click and thus while the current
    // folder is gone.
    DesktopServices::setChooserHandlerForTesting ([&imported] (const DesktopServices::ChooserRequest&, DesktopServices::ChooserCompletion done)
                                                  { done ({ imported }); });

    const struct
    {
        const char* what;
        std::function<void()> store;
        juce::String name;
    } cases[] = {
        { "typed", [this] { browser->createButton.onClick(); browser->nameEditor.setText ("~draft"); browser->saveButton.onClick(); }, "~draft" },
        { "imported", [this] { browser->importButton.onClick(); }, "~imported" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        browser->open();
        {
            // Only the store itself runs in the removed folder. The end of this block restores the
            // old one, so the checks that follow do not depend on it.
            const InARemovedCurrentFolder elsewhere;
            ASSERT_FALSE (elsewhere.previous.empty());
            ASSERT_TRUE (elsewhere.entered);
            c.store();
        }
        EXPECT_TRUE (browser->message.isEmpty()) << browser->message;
        const auto stored = juce::File (presetsDir().getFullPathName() + "/" + c.name + ".tessary");
        EXPECT_TRUE (stored.existsAsFile());
        // No temporary file of the write may remain beside the stored preset.
        EXPECT_EQ (presetsDir().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*.tmp*"), 0);
        juce::StringArray listed;
        for (auto* row : browser->userList.rows)
            listed.add (row->getButtonText());
        EXPECT_TRUE (listed.contains (c.name));
    }
    source.deleteRecursively();
}

TEST_F (PresetBrowser, OpenFolderLaunchesThePresetFolder)
{
    juce::Array<juce::File> opened;
    // Stands in for the system's launch of the folder: it records what was asked for and reports
    // success.
    DesktopServices::setLaunchHandlerForTesting ([&opened] (const juce::File& f) { opened.add (f); return true; });
    browser->open();
    browser->openFolderButton.onClick();
    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], presetsDir());
}
} // namespace

TEST_F (PresetBrowser, AListingReadsAtMostItsBudgetAndAPresetPastItStillLoads)
{
    // Each file just under a preset's own bound, together past the listing's budget: presets, text
    // that is no XML, and files refused once read (which the list keeps nothing of, but reads).
    const auto count = (int) (FileManager::listingBudgetBytes / BoundedXml::maxBytes) + 2;
    const auto text = parameterXml (1234.0f);
    // Fills the text with a one-byte character up to 16 bytes below a preset's own bound, whatever
    // the length of its start. No file is then turned away for its size alone, and only their sum
    // matters.
    const auto pad = [] (const juce::String& start, juce::juce_wchar filler)
    { return start + juce::String::repeatedString (juce::String::charToString (filler), (int) (BoundedXml::maxBytes - start.getNumBytesAsUTF8()) - 16); };
    const struct
    {
        const char* what;
        juce::String content;
        // Tells whether the listing itself gives a reason for refusal. Text that is no XML gets
        // none there, although it cannot be loaded, so the two flags are kept apart.
        bool refused;
        bool loads;
    } cases[] = {
        { "presets", pad (text, ' '), false, true },
        { "not XML", pad ("not a preset", 'x'), false, false },
        { "a document type declared", pad ("<!DOCTYPE x>", 'x'), true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        presetsDir().deleteRecursively();
        for (int i = 0; i < count; ++i)
            writeUserPreset ("Large " + juce::String (i), c.content);

        const auto listed = processor().presets.getUserPresets();
        // Files past the budget keep their place in the list; only their content is left out.
        ASSERT_EQ (listed.size(), count);
        size_t kept = 0;
        juce::StringArray unread;
        for (const auto& preset : listed)
        {
            kept += preset.xml.getNumBytesAsUTF8();
            // An entry that was not read names the budget as its reason and cannot also be
            // refused, since nothing of its content was looked at.
            if (preset.unread.isNotEmpty())
            {
                unread.add (preset.name);
                EXPECT_TRUE (preset.unread.contains ("budget")) << preset.unread;
                EXPECT_TRUE (preset.refusal.isEmpty()) << preset.refusal;
            }
            else
            {
                EXPECT_EQ (preset.refusal.isNotEmpty(), c.refused) << preset.refusal;
            }
        }
        EXPECT_LE (kept, FileManager::listingBudgetBytes);
        // This matters most for the refused files: the listing keeps nothing of them, so unread
        // entries there show that the budget counts the bytes read and not the bytes kept.
        ASSERT_FALSE (unread.isEmpty()) << "the files past the budget are not read with the list";
        if (! c.loads)
            continue;

        // A preset the listing left unread is read when it is chosen, and loads as any other.
        browser->open();
        ASSERT_EQ (browser->userList.rows.size(), count);
        for (auto* row : browser->userList.rows)
            if (row->getButtonText() == unread[0])
                row->onClick();
        browser->loadButton.onClick();
        EXPECT_FALSE (browser->isVisible()) << browser->message;
        EXPECT_NEAR (lowpass(), 1234.0f, 1.0f);
        EXPECT_EQ (processor().presets.getCurrentPresetName().value_or (""), unread[0]);
    }
}
