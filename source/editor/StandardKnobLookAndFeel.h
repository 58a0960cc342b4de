#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ColourPalette.h"

// A knob drawn as a dark disc whose thin cream circle grows with the value; the rotary angles are
// not used. Also shapes the value bubble shown while a knob is dragged.
class StandardKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    StandardKnobLookAndFeel() = default;
    ~StandardKnobLookAndFeel() override = default;

    void drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                           float startAngle, float endAngle, juce::Slider& slider) override;

    // The geometry every knob shares: centre, disc radius and the radius that a proportion of the
    // range maps to (8 at the minimum, disc radius - 8 at the maximum).
    struct Geometry
    {
        juce::Point<float> centre;
        float discRadius = 0.0f;

        float radiusFor (float proportion) const noexcept { return (discRadius - 16.0f) * proportion + 8.0f; }
    };

    static Geometry geometryFor (int x, int y, int width, int height) noexcept;

protected:
    static void fillCircle (juce::Graphics& g, juce::Point<float> centre, float radius);
    static void strokeCircle (juce::Graphics& g, juce::Point<float> centre, float radius, float thickness);

    ColourPalette palette;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardKnobLookAndFeel)
};
