#include "ResizableComponent.h"

#include "BinaryData.h"
#include "processor/PluginProcessor.h"

namespace
{
// Every open panel, oldest first (message thread only). The framework resolves typefaces through
// the one default look-and-feel; when the panel that set it closes, another open panel's look takes
// over, so the windows still open keep the embedded typeface.
juce::Array<ResizableComponent*>& openPanels()
{
    static juce::Array<ResizableComponent*> panels;
    return panels;
}

void makeDefaultLook (juce::LookAndFeel* look)
{
    juce::LookAndFeel::setDefaultLookAndFeel (look);
    // Fonts resolved before through another default look would keep their typeface by name.
    juce::Typeface::clearTypefaceCache();
}

juce::Image loadImage (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

ResizableComponent::ResizableComponent (CairnV1AudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : parameterState (state),
      processor (owner),
      overflowMenu (owner, state, presetsComponent),
      miniOverflowMenu (owner, state, presetsComponent),
      presetsComponent (owner)
{
    backgroundImage = loadImage (BinaryData::background_png, BinaryData::background_pngSize);
    logoImage = loadImage (BinaryData::logo_png, BinaryData::logo_pngSize);
    logoImageLarge = loadImage (BinaryData::logo_large_png, BinaryData::logo_large_pngSize);
    settingsIcon = loadImage (BinaryData::settings_png, BinaryData::settings_pngSize);
    pitchDownIcon = loadImage (BinaryData::pitch_down_png, BinaryData::pitch_down_pngSize);
    pitchUpIcon = loadImage (BinaryData::pitch_up_png, BinaryData::pitch_up_pngSize);
    reverseIcon = loadImage (BinaryData::reverse_png, BinaryData::reverse_pngSize);
    recordIcon = loadImage (BinaryData::record_png, BinaryData::record_pngSize);
    pauseIcon = loadImage (BinaryData::pause_png, BinaryData::pause_pngSize);
    playIcon = loadImage (BinaryData::play_png, BinaryData::play_pngSize);

    openPanels().add (this);
    makeDefaultLook (&appLookAndFeel);
    // The panel's own children never depend on which window set the default last.
    setLookAndFeel (&appLookAndFeel);

    appLookAndFeel.tooltipsEnabled = processor.tooltipsEnabled.load();
    tooltipWindow.setOpaque (false);

    setBounds (getX(), getY(), dimensions.width, dimensions.height);

    addChildComponent (overflowMenu);
    addChildComponent (miniOverflowMenu);
    addChildComponent (presetsComponent);

    titleLabel.setText (processor.getName(), juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, palette.cream);
    addAndMakeVisible (titleLabel);
    resized();
}

ResizableComponent::~ResizableComponent()
{
    setLookAndFeel (nullptr);

    auto& panels = openPanels();
    panels.removeFirstMatchingValue (this);
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &appLookAndFeel)
        makeDefaultLook (panels.isEmpty() ? nullptr : &panels.getLast()->appLookAndFeel);
}

void ResizableComponent::resized()
{
    const auto titleX = (dimensions.bottomBarHeight - dimensions.titleHeight) / 2;
    titleLabel.setBounds (titleX, dimensions.height - dimensions.titleHeight - titleX, dimensions.width / 2,
                          dimensions.titleHeight);
    titleLabel.setFont (dimensions.titleFont.withExtraKerningFactor (-0.01f));

    for (auto* panel : { static_cast<juce::Component*> (&overflowMenu), static_cast<juce::Component*> (&miniOverflowMenu),
                         static_cast<juce::Component*> (&presetsComponent) })
        panel->setBounds (0, 0, dimensions.width, dimensions.height);
}

void ResizableComponent::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageAt (backgroundImage, 0, 0);

    // A darker band behind the looper display, down to the bottom bar.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x40));
    g.fillRect (dimensions.displayX, 0, dimensions.displayWidth, dimensions.height - dimensions.bottomBarHeight);

    g.setColour (palette.darkTeal);
    g.fillRect (0, dimensions.height - dimensions.bottomBarHeight, dimensions.width, dimensions.bottomBarHeight + 1);

    // The small logo only gives the size; the large one is drawn into it for sharp edges at every scale.
    const auto logoWidth = logoImage.isValid() ? logoImage.getWidth() : 0;
    const auto logoHeight = logoImage.isValid() ? logoImage.getHeight() : 0;
    if (logoImageLarge.isValid())
        g.drawImage (logoImageLarge, dimensions.width - logoWidth - dimensions.margin / 2,
                     dimensions.height - dimensions.bottomBarHeight + (dimensions.bottomBarHeight - logoHeight) / 2,
                     logoWidth, logoHeight, 0, 0, logoImageLarge.getWidth(), logoImageLarge.getHeight());

    drawDotGrid (g);

    appLookAndFeel.tooltipsEnabled = processor.tooltipsEnabled.load();
}

void ResizableComponent::drawDotGrid (juce::Graphics& g) const
{
    g.setColour (palette.faintCream);
    for (int column = 0; column < gridColumns; ++column)
    {
        for (int row = 0; row < gridRows; ++row)
        {
            const auto x = dimensions.width / 2 + (column - 5) * dimensions.dotSpacing - dimensions.dotSpacing / 2
                           + (dimensions.dotSpacing - dimensions.dotSize) / 2;
            const auto y = dimensions.displayY + row * dimensions.dotSpacing;
            g.fillEllipse ((float) x, (float) y, (float) dimensions.dotSize, (float) dimensions.dotSize);
        }
    }
}
