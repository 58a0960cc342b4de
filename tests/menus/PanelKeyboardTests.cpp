/*
 * Checks that keys pressed in the two settings panels and the preset browser reach the panel, the
 * name field or the host, but not a button that was just clicked. The fixture builds the three
 * components on one prepared processor. A test asks the keyboard model which component holds the
 * focus after a click, delivers a key there and compares visibility, text or settings. Where a key
 * could click a button, the message loop runs briefly before the settings are compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "editor/KeyboardModel.h"
#include "editor/PreparedProcessor.h"
#include "menus/MiniOverflowMenu.h"
#include "menus/OverflowMenu.h"
#include "menus/PresetsComponent.h"

namespace
{
using KeyboardModel::deliver;
using KeyboardModel::focusAfterClickOn;

// Walks depth first and goes on below a button too, so nested buttons are found. The root itself
// is not visited, and the visit must not add or remove children while the loop runs over them.
void forEachButton (juce::Component& root, const std::function<void (juce::Button&)>& visit)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
            visit (*button);
        forEachButton (*child, visit);
    }
}

juce::String describe (juce::Button& button)
{
    return button.getButtonText().isNotEmpty() ? button.getButtonText() : button.getName();
}

// JUCE delivers the click of a button triggered by a key through the message loop. Without running
// that loop for a moment, a test would compare too early and pass whatever the key did.
void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

struct PanelKeys : public ::testing::Test
{
    PanelKeys()
    {
        for (auto* c : std::initializer_list<juce::Component*> { &presets, &large, &compact })
        {
            c->setBounds (0, 0, 768, 580);
            c->setVisible (true);
        }
    }

    float value (const char* id)
    {
        auto* parameter = prepared.processor().parameterState.getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    // Gathers real values, not normalised ones, so that two snapshots can be compared as whole
    // maps. The tooltips switch is a flag of the processor and no parameter, so it is added by
    // hand as 1 or 0.
    std::map<juce::String, float> settings()
    {
        std::map<juce::String, float> values;
        for (const auto* id : { "tempoSynced", "macroMode", "transportControl", "liveMode", "fadeTimeMode", "quantization" })
            values[id] = value (id);
        values["tooltips"] = prepared.processor().tooltipsEnabled.load() ? 1.0f : 0.0f;
        return values;
    }

    // The order of these members matters: the processor must exist before the components built on
    // it, and the browser before the two panels that are given it. They are destroyed in the
    // reverse order.
    PreparedProcessor prepared;
    PresetsComponent presets { prepared.processor() };
    OverflowMenu large { prepared.processor(), prepared.processor().parameterState, presets };
    MiniOverflowMenu compact { prepared.processor(), prepared.processor().parameterState, presets };
};

TEST_F (PanelKeys, NoButtonOfThePanelsOrTheBrowserTakesTheFocusAndReturnAfterAClickIsPassedOn)
{
    presets.open();
    const struct
    {
        const char* what;
        juce::Component& root;
        juce::Component* focusOwner; // where a click on any of its buttons leaves the focus
    } roots[] = {
        { "large panel", large, &large },
        { "compact panel", compact, nullptr },
        { "browser", presets, &presets },
    };
    for (const auto& r : roots)
    {
        SCOPED_TRACE (r.what);
        // Counted so that a walk that finds no buttons cannot pass: at least six must be seen
        // under each root.
        int buttons = 0;
        forEachButton (r.root, [&] (juce::Button& button)
        {
            SCOPED_TRACE (describe (button).toStdString());
            ++buttons;
            EXPECT_FALSE (button.getWantsKeyboardFocus());
            auto* focused = focusAfterClickOn (button);
            EXPECT_EQ (focused, r.focusOwner);
            EXPECT_FALSE (deliver (focused, juce::KeyPress (juce::KeyPress::returnKey))) << "Return goes on to the host";
        });
        EXPECT_GT (buttons, 5);

        // Nothing inside for Tab to move to, so Tab and Return never reach a button either.
        EXPECT_TRUE (juce::KeyboardFocusTraverser().getAllComponents (&r.root).empty());
    }
    EXPECT_TRUE (large.getWantsKeyboardFocus()) << "Escape still reaches the panel";
    EXPECT_TRUE (presets.getWantsKeyboardFocus()) << "Escape still reaches the browser";

    // Create mode: the name field is the one thing that takes the focus.
    presets.createButton.onClick();
    const auto focusable = juce::KeyboardFocusTraverser().getAllComponents (&presets);
    EXPECT_EQ (focusable, std::vector<juce::Component*> { &presets.nameEditor });
}

TEST_F (PanelKeys, ReturnAfterClickingAToggleLeavesEverySettingAsTheClickMadeIt)
{
    const struct
    {
        const char* what;
        juce::Component& panel;
        StandardButton& toggle;
    } cases[] = {
        { "large: macro mode", large, large.macroModeToggle },
        { "large: tempo sync", large, large.tempoSyncToggle },
        { "large: transport", large, large.transportToggle },
        { "large: live mode", large, large.liveModeToggle },
        { "large: fade units", large, large.fadeTimeModeToggle },
        { "large: quantization", large, large.quantizationToggle },
        { "large: tooltips", large, large.tooltipsToggle },
        { "compact: macro mode", compact, compact.macroModeToggle },
        { "compact: quantization", compact, compact.quantizationToggle },
        { "compact: tooltips", compact, compact.tooltipsToggle },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = settings();
        c.toggle.onClick();
        const auto clicked = settings();
        // Without this, a toggle that did nothing would pass the last comparison too, as all three
        // snapshots would be equal.
        ASSERT_NE (clicked, before) << "the click changes its setting";

        deliver (focusAfterClickOn (c.toggle), juce::KeyPress (juce::KeyPress::returnKey));
        settle(); // a button pressed by a key clicks a moment later
        EXPECT_EQ (settings(), clicked);
    }
}

TEST_F (PanelKeys, EscapeWhileTypingANameClosesTheBrowserAndOtherKeysStayWithTheField)
{
    // JUCE gives commandModifier the value of ctrlModifier outside macOS, so there the last case
    // repeats the third.
    const std::pair<juce::ModifierKeys, bool> escapes[] = {
        { {}, true }, { juce::ModifierKeys::shiftModifier, false }, { juce::ModifierKeys::ctrlModifier, false },
        { juce::ModifierKeys::altModifier, false }, { juce::ModifierKeys::commandModifier, false },
    };
    for (const auto& [modifiers, closes] : escapes)
    {
        SCOPED_TRACE (modifiers.getRawFlags());
        presets.open();
        presets.createButton.onClick();
        auto* field = focusAfterClickOn (presets.nameEditor);
        ASSERT_EQ (field, &presets.nameEditor);

        EXPECT_TRUE (deliver (field, juce::KeyPress ('a', {}, 'a')));
        // One "a" and not "aa": the rounds share one browser, so this also shows that create mode
        // starts with an empty field, even after a round that left the browser open.
        EXPECT_EQ (presets.nameEditor.getText(), "a") << "typing goes into the field";
        EXPECT_EQ (deliver (field, juce::KeyPress (juce::KeyPress::escapeKey, modifiers, 0)), closes);
        EXPECT_EQ (presets.isVisible(), ! closes);
        EXPECT_EQ (presets.nameEditor.getText(), "a");
    }

    // Return in the field saves nothing and closes nothing: it goes on to the host.
    presets.open();
    presets.createButton.onClick();
    presets.nameEditor.setText ("Typed");
    EXPECT_FALSE (deliver (&presets.nameEditor, juce::KeyPress (juce::KeyPress::returnKey)));
    settle();
    EXPECT_TRUE (presets.isVisible());
    EXPECT_TRUE (presets.nameEditor.isVisible());
    EXPECT_TRUE (prepared.processor().presets.getUserPresets().isEmpty());
}
} // namespace
