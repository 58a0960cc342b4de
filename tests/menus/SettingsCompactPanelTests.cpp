/*
 * Drives the compact settings panel by calling its handlers directly, then reads back its pages,
 * texts and visibility. Parameter values reach the button texts when the panel is painted, so a
 * test that changes a parameter paints before it looks. The processor is declared first because
 * the presets browser and the panel take references to it, and for the same reason it is destroyed
 * last.
 */
#include <gtest/gtest.h>

#include "editor/PreparedProcessor.h"
#include "menus/MiniOverflowMenu.h"
#include "menus/PresetsComponent.h"

namespace
{
struct SettingsCompactPanel : public ::testing::Test
{
    SettingsCompactPanel()
    {
        presets.setBounds (0, 0, 768, 580);
        menu.setBounds (0, 0, 768, 580);
        menu.setVisible (true);
    }

    // The value is in the parameter's own units and is mapped to 0 to 1 for the host-notifying
    // setter. The id must exist, as the pointer is used unchecked.
    void setParameter (const char* id, float value)
    {
        auto* parameter = prepared.processor().parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void paint() { menu.createComponentSnapshot (menu.getLocalBounds(), true, 1.0f); }

    PreparedProcessor prepared;
    PresetsComponent presets { prepared.processor() };
    MiniOverflowMenu menu { prepared.processor(), prepared.processor().parameterState, presets };
};

TEST_F (SettingsCompactPanel, FivePagesWithArrowsThatStopAtTheEnds)
{
    for (int expected = 0; expected <= 4; ++expected)
    {
        SCOPED_TRACE (expected);
        EXPECT_EQ (menu.currentPage, expected);
        EXPECT_EQ (menu.previousPageButton.isEnabled(), expected != 0);
        EXPECT_EQ (menu.nextPageButton.isEnabled(), expected != 4);
        EXPECT_EQ (menu.nextPageButton.isInteractive, expected != 4);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (menu.pages[(size_t) i].isVisible(), i == expected);
        // Calling the handler directly bypasses the disabled state, so the fifth call, made on
        // page 4, shows that the handler itself stops there.
        menu.nextPageButton.onClick();
    }
    EXPECT_EQ (menu.currentPage, 4);
    menu.setPage (5);
    EXPECT_EQ (menu.currentPage, 4);
}

TEST_F (SettingsCompactPanel, PressesLeftOfTheColumnCloseAndEscapeIsPassedOn)
{
    // The boundary falls between 383.0 and 383.5, so 383.5 already counts as the column although
    // half the width is 384.
    const std::pair<float, bool> presses[] = { { 382.5f, true }, { 383.0f, true }, { 383.5f, false }, { 384.0f, false } };
    menu.setPage (3);
    for (const auto& [x, closes] : presses)
    {
        SCOPED_TRACE (x);
        menu.setVisible (true);
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), { x, 300.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      &menu, &menu, juce::Time(), { x, 300.0f }, juce::Time(), 1, false);
        menu.mouseDown (event);
        EXPECT_EQ (menu.isVisible(), ! closes);
    }
    menu.setVisible (true);
    // Returning false leaves the key unconsumed, so it can travel on to a parent component.
    EXPECT_FALSE (menu.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (menu.isVisible());
    EXPECT_EQ (menu.currentPage, 3);
}

TEST_F (SettingsCompactPanel, CompactWordingAndFadeTexts)
{
    EXPECT_EQ (menu.highpassLabel.getText(), "High-pass (wet only)");
    EXPECT_EQ (menu.tempoSyncHelp.getText(), "Loopers can be free-running or synced.");
    for (const auto mode : { 1, 0 })
    {
        SCOPED_TRACE (mode);
        setParameter ("fadeTimeMode", (float) mode);
        paint();
        EXPECT_EQ (menu.fadeTimeModeToggle.getButtonText(), mode == 1 ? "Time units:\nSeconds" : "Time units:\n% of loop");
        EXPECT_EQ (menu.fadeSecondsKnob.isVisible(), mode == 1);
        EXPECT_EQ (menu.fadePercentageKnob.isVisible(), mode == 0);
    }
    // The font is requested for a button height of 10 and must still be 24 high.
    EXPECT_EQ (menu.tempoSyncToggle.getLookAndFeel().getTextButtonFont (menu.tempoSyncToggle, 10).getHeight(), 24.0f);
}

TEST_F (SettingsCompactPanel, PresetsEntryHidesThePanelAndOpensTheBrowser)
{
    menu.setPage (0);
    menu.presetsButton.onClick();
    EXPECT_FALSE (menu.isVisible());
    EXPECT_TRUE (presets.isVisible());
    EXPECT_EQ (menu.currentPage, 0);
}
} // namespace
