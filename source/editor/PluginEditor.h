#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ColourPalette.h"
#include "Dimensions.h"
#include "ResizableComponent.h"
#include "ResizableCornerLookAndFeel.h"

class CairnV1AudioProcessor;

// The plug-in window: the main panel shown at one of five scales, a corner grip that resizes it,
// and the display's refresh tick.
class CairnV1AudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer
{
public:
    explicit CairnV1AudioProcessorEditor (CairnV1AudioProcessor& owner);
    ~CairnV1AudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    int getControlParameterIndex (juce::Component& component) override;
    void timerCallback() override;

    // The scales the window snaps to; the text each is stored as.
    static constexpr std::array<double, 5> scales { 0.5, 0.75, 1.0, 1.5, 2.0 };
    static juce::String scaleText (double scale);

    juce::AudioProcessorValueTreeState* parameterState;
    ColourPalette palette;
    Dimensions dimensions;
    CairnV1AudioProcessor& processor;
    ResizableComponent mainPanel;
    juce::AffineTransform panelTransform;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableCornerComponent cornerResizer { this, &constrainer };
    ResizableCornerLookAndFeel cornerLookAndFeel;

private:
    // Writes the scale as "windowSize" unless it equals the one held before.
    void storeScale (double oldScale, double newScale);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CairnV1AudioProcessorEditor)
};
