#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "FocusedWindow.h"
#include "KeyboardModel.h"
#include "PreparedProcessor.h"
#include "editor/PluginEditor.h"

// The editor inside a window of the host's, as the Standalone shows it: a bar with a button that
// takes the focus (its "Settings..." button, where Return opens the device dialog) above the editor.
// Whatever the user does in the editor, the focus stays inside it, so the keys that the editor
// passes on never press that button.
namespace
{
using namespace KeyboardModel;

struct WindowAround : public ::testing::Test
{
    WindowAround()
    {
        window.setBounds (0, 0, 1600, 1300);
        hostButton.setBounds (0, 0, 100, 30);
        hostButton.onClick = [this] { ++hostButtonClicks; };
        window.addAndMakeVisible (hostButton);
        editor.setTopLeftPosition (0, 40);
        window.addAndMakeVisible (editor);
        window.setVisible (true);
    }

    bool inEditor (const juce::Component* c) const { return c == &editor || editor.isParentOf (c); }

    static juce::String nameOf (const juce::Component* c)
    {
        if (c == nullptr)
            return "nothing";
        if (auto* button = dynamic_cast<const juce::Button*> (c))
            return "button \"" + button->getButtonText() + "\"";
        if (c->getName().isNotEmpty())
            return c->getName();
        return typeid (*c).name();
    }

    // Return and Space with `focused` holding the focus: they press nothing of the host's, and no
    // part of ours uses them (but the name field, which types a space).
    void expectReturnAndSpacePassOn (juce::Component* focused)
    {
        for (const auto& key : { juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ') })
        {
            SCOPED_TRACE (key.getTextDescription().toStdString());
            const auto used = deliver (focused, key);
            if (inEditor (focused) && dynamic_cast<juce::TextEditor*> (focused) == nullptr)
                EXPECT_FALSE (used) << "the key goes on to the host";
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // a button pressed by a key clicks a moment later
            EXPECT_EQ (hostButtonClicks, 0) << "the key pressed the host's button";
            hostButtonClicks = 0;
        }
    }

    // The gear as a click reaches it: the focus goes where the click leaves it, then to the panel
    // that the gear brings to the front with the focus.
    juce::Component* openSettings (juce::Component*& panel)
    {
        auto& main = editor.mainPanel;
        auto* focused = focusAfterClickOn (main.settingsButton);
        main.settingsButton.onClick();
        panel = main.largeLayout ? static_cast<juce::Component*> (&main.overflowMenu) : &main.miniOverflowMenu;
        EXPECT_TRUE (panel->isVisible());
        return focusAfterGrab (*panel, focused);
    }

    PreparedProcessor prepared;
    CairnV1AudioProcessorEditor editor { prepared.processor() };
    FocusedWindow window; // on no screen, as a plain component, until a test puts it on the desktop
    juce::TextButton hostButton { "Settings..." };
    int hostButtonClicks = 0;
};

TEST_F (WindowAround, AClickOnAPartThatTakesNoFocusLeavesTheFocusInTheEditor)
{
    auto& main = editor.mainPanel;
    const struct
    {
        const char* what;
        bool compact;
        bool panelOpen;
        std::function<juce::Component&()> part;
    } places[] = {
        { "Reverse", false, false, [&]() -> juce::Component& { return main.reverseButton; } },
        { "pitch roller", false, false, [&]() -> juce::Component& { return main.pitchRoller; } },
        { "looper count roller", false, false, [&]() -> juce::Component& { return main.looperCountRoller; } },
        { "threshold knob", false, false, [&]() -> juce::Component& { return main.thresholdKnob; } },
        { "wet knob", false, false, [&]() -> juce::Component& { return main.wetKnob; } },
        { "looper display", false, false, [&]() -> juce::Component& { return main; } },
        { "title", false, false, [&]() -> juce::Component& { return main.titleLabel; } },
        { "corner grip", false, false, [&]() -> juce::Component& { return editor.cornerResizer; } },
        { "large panel's macro toggle", false, true, [&]() -> juce::Component& { return main.overflowMenu.macroModeToggle; } },
        { "compact Reverse", true, false, [&]() -> juce::Component& { return main.reverseButton; } },
        { "compact panel's macro toggle", true, true, [&]() -> juce::Component& { return main.miniOverflowMenu.macroModeToggle; } },
    };
    for (const auto& place : places)
    {
        SCOPED_TRACE (place.what);
        editor.setSize (place.compact ? 384 : 768, place.compact ? 290 : 580);
        ASSERT_EQ (main.largeLayout, ! place.compact);

        juce::Component* focused = nullptr;
        juce::Component* panel = nullptr;
        if (place.panelOpen)
            focused = openSettings (panel);
        ASSERT_TRUE (shownInRoot (&place.part()));

        focused = focusAfterClickOn (place.part(), focused);
        EXPECT_TRUE (inEditor (focused)) << "the focus went to " << nameOf (focused);
        expectReturnAndSpacePassOn (focused);

        if (panel != nullptr)
            panel->setVisible (false);
    }
}

TEST_F (WindowAround, APanelOrTheBrowserThatClosesLeavesTheFocusInTheEditor)
{
    auto& main = editor.mainPanel;
    const struct
    {
        const char* what;
        bool compact;
        bool browser;
        bool typing;                               // a name is being typed in the browser's field
        std::function<void (juce::Component*)> close; // given the focused component
    } cases[] = {
        { "large panel, Escape", false, false, false, [] (juce::Component* f) { deliver (f, juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "large panel, Presets entry", false, false, false, [&] (juce::Component*) { main.overflowMenu.presetsButton.onClick(); } },
        { "compact panel, closed", true, false, false, [&] (juce::Component*) { main.miniOverflowMenu.setVisible (false); } },
        { "browser, Escape", false, true, false, [] (juce::Component* f) { deliver (f, juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "browser, Escape while typing", false, true, true,
          [] (juce::Component* f) { deliver (f, juce::KeyPress (juce::KeyPress::escapeKey)); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor.setSize (c.compact ? 384 : 768, c.compact ? 290 : 580);

        juce::Component* panel = nullptr;
        auto* focused = openSettings (panel);
        EXPECT_TRUE (inEditor (focused)) << "the gear gave the focus to " << nameOf (focused);
        if (c.browser)
        {
            main.overflowMenu.presetsButton.onClick();
            focused = focusAfterHiding (focused);
            panel = &main.presetsComponent;
            focused = focusAfterGrab (*panel, focused); // the browser opens with the focus
            ASSERT_EQ (focused, panel);
        }
        if (c.typing)
        {
            main.presetsComponent.createButton.onClick();
            focused = focusAfterClickOn (main.presetsComponent.nameEditor, focused);
            ASSERT_EQ (focused, &main.presetsComponent.nameEditor) << "the name field takes the focus";
        }

        c.close (focused);
        EXPECT_FALSE (panel->isVisible());
        focused = focusAfterHiding (focused);
        // The browser, opened by the Presets entry, has the focus then.
        if (main.presetsComponent.isVisible())
            focused = focusAfterGrab (main.presetsComponent, focused);
        EXPECT_TRUE (inEditor (focused)) << "the focus went to " << nameOf (focused);
        expectReturnAndSpacePassOn (focused);
        main.presetsComponent.setVisible (false);
    }
}

TEST_F (WindowAround, TabAndShiftTabKeepTheFocusInTheEditorAndEscapeStillClosesAnOpenPanel)
{
    auto& main = editor.mainPanel;
    const struct
    {
        const char* what;
        bool compact;
        int open; // 0 nothing, 1 the settings panel, 2 the browser, 3 the browser with its name field focused
    } cases[] = {
        { "after a click on Reverse", false, 0 },
        { "compact, after a click on Reverse", true, 0 },
        { "settings panel", false, 1 },
        { "compact settings panel", true, 1 },
        { "browser", false, 2 },
        { "name field", false, 3 },
    };
    for (const auto& c : cases)
    {
        for (const auto modifiers : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::shiftModifier) })
        {
            SCOPED_TRACE (juce::String (c.what) + (modifiers.isShiftDown() ? ", Shift-Tab" : ", Tab"));
            editor.setSize (c.compact ? 384 : 768, c.compact ? 290 : 580);

            auto* focused = focusAfterClickOn (main.reverseButton);
            juce::Component* panel = nullptr;
            if (c.open > 0)
                focused = openSettings (panel);
            if (c.open > 1)
            {
                main.overflowMenu.presetsButton.onClick();
                panel = &main.presetsComponent;
                focused = focusAfterGrab (*panel, focusAfterHiding (focused));
            }
            if (c.open > 2)
            {
                main.presetsComponent.createButton.onClick();
                focused = focusAfterClickOn (main.presetsComponent.nameEditor, focused);
                ASSERT_EQ (focused, &main.presetsComponent.nameEditor);
            }

            focused = focusAfterKey (focused, juce::KeyPress (juce::KeyPress::tabKey, modifiers, 0));
            EXPECT_TRUE (inEditor (focused)) << "the focus went to " << nameOf (focused);
            expectReturnAndSpacePassOn (focused);
    
            // Escape closes what is open, where that panel hears it (the compact one closes by a press).
            if (panel != nullptr && (panel->getWantsKeyboardFocus()))
            {
                focused = focusAfterKey (focused, juce::KeyPress (juce::KeyPress::escapeKey));
                EXPECT_FALSE (panel->isVisible()) << "Escape closes it";
                EXPECT_TRUE (inEditor (focused)) << "the focus went to " << nameOf (focused);
            }
            if (panel != nullptr)
                panel->setVisible (false);
        }
    }
}

// The same keys through the framework's own focus handling, in a window it takes as focused: Tab
// goes from the last part of ours that takes the focus round to the first, Shift-Tab from the first
// round to the last, and with a single part (or none) the focus stays where it is. The browser with
// its name field shown has two such parts, so either key goes from one to the other. No view of ours
// shows three at once: with a field of the test's own below the main panel as a third, the name field
// has different parts before and after it.
TEST_F (WindowAround, TabFromTheLastPartGoesRoundToTheFirstAndShiftTabFromTheFirstToTheLast)
{
    auto& main = editor.mainPanel;
    auto& browser = main.presetsComponent;
    window.putOnDesktop();
    juce::TextEditor fieldBelow ("field below");
    const struct
    {
        const char* what;
        bool compact;
        int open; // 1 the settings panel, 2 the browser, 3 the browser with its name field shown
        bool fieldBelow;
        juce::Component* start;
        juce::Component* next;     // after Tab
        juce::Component* previous; // after Shift-Tab
    } cases[] = {
        { "name field, the browser's last part", false, 3, false, &browser.nameEditor, &browser, &browser },
        { "browser with its name field, the first part", false, 3, false, &browser, &browser.nameEditor, &browser.nameEditor },
        { "browser alone", false, 2, false, &browser, &browser, &browser },
        { "settings panel alone", false, 1, false, &main.overflowMenu, &main.overflowMenu, &main.overflowMenu },
        { "compact settings panel, which takes no focus", true, 1, false, &editor, &editor, &editor },
        { "name field between the browser and a field below", false, 3, true, &browser.nameEditor, &fieldBelow, &browser },
    };
    for (const auto& c : cases)
    {
        for (const auto shift : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (shift ? ", Shift-Tab" : ", Tab"));
            editor.setSize (c.compact ? 384 : 768, c.compact ? 290 : 580);
            editor.grabKeyboardFocus();
            main.settingsButton.onClick();
            if (c.open > 1)
                main.overflowMenu.presetsButton.onClick();
            if (c.open > 2)
                browser.createButton.onClick();
            if (c.fieldBelow)
            {
                editor.addAndMakeVisible (fieldBelow);
                fieldBelow.setBounds (0, editor.getHeight() - 8, 8, 8);
            }

            c.start->grabKeyboardFocus();
            ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), c.start);
            EXPECT_TRUE (window.press (juce::KeyPress (juce::KeyPress::tabKey, shift ? juce::ModifierKeys::shiftModifier : 0, 0)));
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            auto* expected = shift ? c.previous : c.next;
            EXPECT_EQ (focused, expected) << "the focus went to " << nameOf (focused) << ", not " << nameOf (expected);

            browser.setVisible (false);
            main.overflowMenu.setVisible (false);
            main.miniOverflowMenu.setVisible (false);
            editor.removeChildComponent (&fieldBelow);
        }
    }
}
} // namespace
