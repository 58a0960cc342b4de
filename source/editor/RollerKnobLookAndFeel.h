#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ColourPalette.h"
#include "Dimensions.h"

// A roller: a rounded box with up and down chevrons at its right end. What the box shows is left
// to drawKnobContent, which receives the slider's value rather than its proportion.
class RollerKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    RollerKnobLookAndFeel() = default;
    ~RollerKnobLookAndFeel() override = default;

    void drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                           float startAngle, float endAngle, juce::Slider& slider) override;

    virtual void drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float value) = 0;

    static constexpr juce::uint32 outlineGrey = 0xFF8E989B;

    // A float widened to double and printed with up to 17 significant digits: whole numbers
    // without decimals.
    static juce::String plainNumber (float value);

protected:
    // One line of text fitted into the area, centred, in the given height.
    static void drawCentredText (juce::Graphics& g, const juce::String& text, juce::Colour colour, float textHeight,
                                 juce::Rectangle<int> area);

    ColourPalette palette;
    Dimensions dimensions;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RollerKnobLookAndFeel)
};
