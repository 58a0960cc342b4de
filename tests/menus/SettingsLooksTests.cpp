/*
 * Renders button looks into small images and compares the brightness of chosen pixels, so the
 * looks are tested without a window or reference pictures. The drawing helper lends a look to a
 * button for one drawing and returns the image, and the tests then sample points inside and
 * outside the expected shapes. The last test builds whole editors instead and destroys them with a
 * panel showing.
 */
#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "editor/PreparedProcessor.h"
#include "menus/MenuButtonLookAndFeel.h"
#include "menus/PageSwitcherButtonLookAndFeel.h"
#include "menus/PresetsComponent.h"

namespace
{
// Draws a button's background and text with a look onto a black image.
juce::Image drawWith (juce::LookAndFeel& look, juce::TextButton& button, bool highlighted, bool down, int w = 320, int h = 32)
{
    // The size comes first so that a look reading the button's bounds sees the same area as the
    // image.
    button.setSize (w, h);
    button.setLookAndFeel (&look);
    juce::Image image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        // An opaque black base makes untouched pixels read 0 and gives translucent colours a fixed
        // background to blend with.
        g.fillAll (juce::Colours::black);
        look.drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId), highlighted, down);
        look.drawButtonText (g, button, highlighted, down);
    }
    // The look belongs to the caller, and JUCE expects no component to be using a look when it is
    // destroyed.
    button.setLookAndFeel (nullptr);
    return image;
}

// Integer mean of the three channels, alpha ignored: (255, 128, 0) gives 383 / 3 = 127.
int brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

TEST (SettingsLooks, MenuButtonChevronRunsFromTheLeftEdgesToItsTip)
{
    MenuButtonLookAndFeel look;
    juce::TextButton button;
    const auto image = drawWith (look, button, false, false);
    // The first three points run down to the tip at half the height of 32, and (8, 24) mirrors (8,
    // 8) about row 16.
    for (const auto point : { juce::Point<int> (8, 8), juce::Point<int> (14, 12), juce::Point<int> (19, 16), juce::Point<int> (8, 24) })
    {
        SCOPED_TRACE (point.toString());
        EXPECT_GT (brightness (image.getPixelAt (point.x, point.y)), 100);
    }
    EXPECT_LT (brightness (image.getPixelAt (8, 16)), 60) << "the chevron is open on its left";
    // Sampled far right of the chevron, so the three values compare the plate alone.
    const auto plate = brightness (image.getPixelAt (300, 4));
    const auto hovered = brightness (drawWith (look, button, true, false).getPixelAt (300, 4));
    const auto pressed = brightness (drawWith (look, button, true, true).getPixelAt (300, 4));
    EXPECT_LT (plate, hovered);
    EXPECT_LT (hovered, pressed);
}

TEST (SettingsLooks, ActiveTabIsUnderlinedAndTheInactiveOneDimmed)
{
    PageSwitcherButtonLookAndFeel look;
    juce::TextButton button ("User");
    look.tabState = 1;
    const auto active = drawWith (look, button, false, false, 160, 44);
    EXPECT_GT (brightness (active.getPixelAt (80, 39)), 120) << "underline at the inset's bottom edge";
    look.tabState = 2;
    const auto inactive = drawWith (look, button, false, false, 160, 44);
    EXPECT_LT (brightness (inactive.getPixelAt (80, 39)), 20);

    const auto brightest = [] (const juce::Image& image)
    {
        int best = 0;
        // Rows 6 to 35 leave out the underline at row 39, which would otherwise hide how bright
        // the text is.
        for (int y = 6; y < 36; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = juce::jmax (best, brightness (image.getPixelAt (x, y)));
        return best;
    };
    EXPECT_GT (brightest (active), 230);
    EXPECT_LT (brightest (inactive), 150);
    // The tab state is still 2 here, so this compares an inactive tab with and without hover.
    EXPECT_GT (brightness (drawWith (look, button, true, false, 160, 44).getPixelAt (10, 10)), brightness (inactive.getPixelAt (10, 10)));
}

TEST (SettingsLooks, PresetRowsShowSeparatorOnlyWhenUncolouredAndDarkenOnHover)
{
    PresetsComponent::PresetLookAndFeel look;
    PresetsComponent::IgnoreDragButton row;
    const auto plain = drawWith (look, row, false, false, 314, 40);
    EXPECT_GT (brightness (plain.getPixelAt (20, 39)), 20) << "separator";
    EXPECT_LT (brightness (plain.getPixelAt (8, 39)), 5) << "the separator starts 16 units in";
    EXPECT_LT (brightness (plain.getPixelAt (305, 39)), 5);

    // Until this call the row has no colour of its own, which is the case drawn above.
    row.setColour (juce::TextButton::buttonColourId, PresetsComponent::selectedRowColour());
    const auto selected = drawWith (look, row, false, false, 314, 40);
    const auto selectedHover = drawWith (look, row, true, false, 314, 40);
    EXPECT_GT (brightness (selected.getPixelAt (300, 20)), brightness (selectedHover.getPixelAt (300, 20)));
    EXPECT_EQ (selected.getPixelAt (20, 39), selected.getPixelAt (20, 30)) << "no separator under a coloured row";
}

TEST (SettingsLooks, EditorClosesWithEachPanelOpen)
{
    PreparedProcessor prepared;
    for (int round = 0; round < 3; ++round)
        for (int panel = 0; panel < 3; ++panel)
        {
            SCOPED_TRACE (panel);
            // Each editor is destroyed at the end of its pass with the chosen panel still open,
            // nine times over one shared processor. There are no expectations: the test passes if
            // painting and teardown get through.
            CairnV1AudioProcessorEditor editor (prepared.processor());
            auto& main = editor.mainPanel;
            if (panel == 0)
                main.overflowMenu.setVisible (true);
            else if (panel == 1)
                main.miniOverflowMenu.setVisible (true);
            else
                main.presetsComponent.open();
            editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        }
}
} // namespace
