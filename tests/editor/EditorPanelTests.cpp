/*
 * Checks the embedded images and the state of a freshly opened editor: its design layout, its
 * fonts and the process-wide default look. Processor and editor are created directly, and
 * snapshots stand in for a display when something has to be painted. The default look and the font
 * cache are shared by the whole process, so several tests are about what opening or closing one
 * editor does to them. In each test the processor is declared before its editor, so that the
 * editor, which refers to it, is destroyed first.
 */
#include "EditorTestSupport.h"

#include "BinaryData.h"
#include "editor/PluginEditor.h"

namespace
{
juce::String typefaceNameOf (const juce::Font& font)
{
    // Asking for the typeface resolves the font and may fill the framework's cache, which one test
    // below relies on. Without a typeface the empty name simply fails the comparison.
    auto typeface = font.getTypefacePtr();
    return typeface != nullptr ? typeface->getName() : juce::String();
}
} // namespace

TEST (EditorResources, EveryImageHasItsSizeAndAnAlphaChannel)
{
    const struct { const char* name; const char* data; int size; int width, height; } images[] = {
        { "background", BinaryData::background_png, BinaryData::background_pngSize, 768, 580 },
        { "logo", BinaryData::logo_png, BinaryData::logo_pngSize, 289, 70 },
        { "large logo", BinaryData::logo_large_png, BinaryData::logo_large_pngSize, 3603, 873 },
        { "settings", BinaryData::settings_png, BinaryData::settings_pngSize, 256, 256 },
        { "pitch up", BinaryData::pitch_up_png, BinaryData::pitch_up_pngSize, 360, 360 },
        { "pitch down", BinaryData::pitch_down_png, BinaryData::pitch_down_pngSize, 360, 360 },
        { "reverse", BinaryData::reverse_png, BinaryData::reverse_pngSize, 375, 375 },
        { "record", BinaryData::record_png, BinaryData::record_pngSize, 600, 600 },
        { "play", BinaryData::play_png, BinaryData::play_pngSize, 600, 600 },
        { "pause", BinaryData::pause_png, BinaryData::pause_pngSize, 600, 600 },
        { "previous page", BinaryData::previous_arrow_png, BinaryData::previous_arrow_pngSize, 256, 256 },
        { "next page", BinaryData::next_arrow_png, BinaryData::next_arrow_pngSize, 256, 256 },
    };

    for (const auto& image : images)
    {
        SCOPED_TRACE (image.name);
        // The PNG header: 8 bits per channel, colour type 6 (RGBA).
        ASSERT_GT (image.size, 26);
        EXPECT_EQ ((unsigned char) image.data[24], 8);
        EXPECT_EQ ((unsigned char) image.data[25], 6);

        const auto loaded = juce::ImageCache::getFromMemory (image.data, image.size);
        // A failed ASSERT leaves the whole test, so the images after a broken one are not checked
        // in that run.
        ASSERT_TRUE (loaded.isValid());
        EXPECT_EQ (loaded.getWidth(), image.width);
        EXPECT_EQ (loaded.getHeight(), image.height);
        EXPECT_TRUE (loaded.hasAlphaChannel());
    }
}

TEST (EditorPanel, HasItsDesignSizeItsTitleAndHiddenPanels)
{
    CairnV1AudioProcessor processor;
    CairnV1AudioProcessorEditor editor (processor);
    auto& panel = editor.mainPanel;

    // The panel keeps these bounds at any window scale, because scaling is done by its transform
    // and not by its size.
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 768, 580));
    EXPECT_EQ (panel.titleLabel.getText(), "Tessary");
    EXPECT_EQ (panel.titleLabel.getBounds(), juce::Rectangle<int> (14, 522, 384, 44));
    EXPECT_EQ (panel.titleLabel.getFont().getHeight(), 44.0f);
    EXPECT_EQ (typefaceNameOf (panel.titleLabel.getFont()), "Open Sans");

    // The panels are already children at full size while hidden, so showing one takes no more than
    // setVisible.
    for (auto* hidden : { static_cast<juce::Component*> (&panel.overflowMenu), static_cast<juce::Component*> (&panel.miniOverflowMenu),
                          static_cast<juce::Component*> (&panel.presetsComponent) })
    {
        EXPECT_EQ (hidden->getParentComponent(), &panel);
        EXPECT_FALSE (hidden->isVisible());
        EXPECT_EQ (hidden->getBounds(), juce::Rectangle<int> (0, 0, 768, 580));
    }
    // A lower child index lies further back, so the title stays in front of the presets even when
    // they are shown.
    EXPECT_LT (panel.getIndexOfChildComponent (&panel.presetsComponent), panel.getIndexOfChildComponent (&panel.titleLabel));

    for (auto* image : { &panel.backgroundImage, &panel.logoImage, &panel.logoImageLarge, &panel.settingsIcon, &panel.pitchUpIcon,
                         &panel.pitchDownIcon, &panel.reverseIcon, &panel.recordIcon, &panel.playIcon, &panel.pauseIcon })
        EXPECT_TRUE (image->isValid());

    // The background is drawn over the whole window at every scale.
    const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (5, 5).getAlpha(), 0xFF);
    EXPECT_EQ (snapshot.getPixelAt (760, 300).getAlpha(), 0xFF);
}

TEST (EditorPanel, EveryFontResolvesToTheEmbeddedTypeface)
{
    // A font first used before any window existed is cached under the framework's typeface.
    const juce::Font early (17.5f, juce::Font::italic);
    const auto earlyName = typefaceNameOf (early);

    CairnV1AudioProcessor processor;
    CairnV1AudioProcessorEditor editor (processor);

    // This new font has the same style and height as the early one, so a stale cache entry would
    // show up here as the framework's typeface. The early name is printed to tell which one that
    // was.
    EXPECT_EQ (typefaceNameOf (juce::Font (17.5f, juce::Font::italic)), "Open Sans") << "first used as " << earlyName;
    for (const auto height : { 9.0f, 20.0f, 44.0f, 120.0f })
        for (const auto style : { juce::Font::plain, juce::Font::bold })
            EXPECT_EQ (typefaceNameOf (juce::Font (height, style)), "Open Sans") << height;
    // A font that asks for another family by name is also given the embedded typeface.
    EXPECT_EQ (typefaceNameOf (juce::Font ("Some Other Family", 20.0f, juce::Font::plain)), "Open Sans");
}

TEST (EditorPanel, ClosingTheLaterOfTwoWindowsLeavesTheOtherItsLook)
{
    CairnV1AudioProcessor first, second;
    CairnV1AudioProcessorEditor firstEditor (first);
    // Held by pointer so that it can be closed while the first editor stays open and is examined.
    auto secondEditor = std::make_unique<CairnV1AudioProcessorEditor> (second);
    // The window opened last provides the default look. Closing it therefore takes away the
    // default that the first window's components might otherwise depend on.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &secondEditor->mainPanel.appLookAndFeel);
    secondEditor.reset();

    auto& panel = firstEditor.mainPanel;
    // The tooltip window and the label must find the first panel's own look, not the default of
    // the moment.
    EXPECT_EQ (&panel.tooltipWindow.getLookAndFeel(), &panel.appLookAndFeel);
    EXPECT_EQ (&panel.titleLabel.getLookAndFeel(), &panel.appLookAndFeel);
    EXPECT_EQ (typefaceNameOf (juce::Font (23.0f)), "Open Sans");
    EXPECT_EQ (typefaceNameOf (panel.titleLabel.getFont()), "Open Sans");

    // Its tooltip box is still drawn, and the tooltip switch still reaches it through the panel's paint.
    const auto drawTip = [&]
    {
        juce::Image image (juce::Image::ARGB, 300, 60, true);
        juce::Graphics g (image);
        // Drawing goes through whatever look the tooltip window finds, so this fails if it lost
        // the panel's look, even though that look still exists.
        panel.tooltipWindow.getLookAndFeel().drawTooltip (g, "Wet volume is the level of the looped audio.", 300, 60);
        return Pixels::drawnArea (image);
    };
    EXPECT_FALSE (drawTip().isEmpty());

    // The flag belongs to the processor, and the look takes it over only when the panel paints.
    // The snapshot is made just for that paint, and its image is thrown away.
    first.tooltipsEnabled = false;
    juce::ignoreUnused (firstEditor.createComponentSnapshot (firstEditor.getLocalBounds()));
    EXPECT_TRUE (drawTip().isEmpty());

    // Switching back on shows that the flag is copied on each paint in both directions, not only
    // when tooltips are turned off.
    first.tooltipsEnabled = true;
    juce::ignoreUnused (firstEditor.createComponentSnapshot (firstEditor.getLocalBounds()));
    EXPECT_FALSE (drawTip().isEmpty());
}

TEST (EditorPanel, TheDefaultLookLapsesWithTheLastWindow)
{
    {
        CairnV1AudioProcessor processor;
        CairnV1AudioProcessorEditor editor (processor);
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &editor.mainPanel.appLookAndFeel);
    }
    // The framework always returns some default look, so the test is about its type: the cast
    // gives null once the default is no longer an AppLookAndFeel.
    EXPECT_EQ (dynamic_cast<AppLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}
