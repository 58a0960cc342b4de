#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AppLookAndFeel.h"
#include "ColourPalette.h"
#include "Dimensions.h"
#include "menus/MiniOverflowMenu.h"
#include "menus/OverflowMenu.h"
#include "menus/PresetsComponent.h"

class CairnV1AudioProcessor;

// The main panel: always 768 x 580 panel units; the editor shows it through a scale transform.
// It owns the settings panels, the preset browser, the images and the window's look.
class ResizableComponent : public juce::Component
{
public:
    ResizableComponent (CairnV1AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState);
    ~ResizableComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::TooltipWindow tooltipWindow { this, 700 };
    juce::AudioProcessorValueTreeState& parameterState;
    CairnV1AudioProcessor& processor;
    ColourPalette palette;
    Dimensions dimensions;
    // Written by the editor before it calls resized(): the large layout or the compact one.
    bool largeLayout = true;
    int gridColumns = 11;
    int gridRows = 13;

    juce::Label titleLabel;

    OverflowMenu overflowMenu;
    MiniOverflowMenu miniOverflowMenu;
    PresetsComponent presetsComponent;

    juce::Image backgroundImage;
    juce::Image logoImage;
    juce::Image logoImageLarge;
    juce::Image settingsIcon;
    juce::Image pitchDownIcon;
    juce::Image pitchUpIcon;
    juce::Image reverseIcon;
    juce::Image recordIcon;
    juce::Image pauseIcon;
    juce::Image playIcon;

    AppLookAndFeel appLookAndFeel;

private:
    void drawDotGrid (juce::Graphics& g) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizableComponent)
};
