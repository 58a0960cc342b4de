#pragma once

#include "StandardKnobLookAndFeel.h"

class CairnV1AudioProcessor;

// The threshold knob: a standard knob with the live input level as a disc behind the value circle.
// The level maps to a radius the way the -60..0 dB threshold does, so the disc meets the circle
// when the input reaches the threshold.
class ThresholdKnobLookAndFeel : public StandardKnobLookAndFeel
{
public:
    explicit ThresholdKnobLookAndFeel (CairnV1AudioProcessor& processor);
    ~ThresholdKnobLookAndFeel() override = default;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                           float startAngle, float endAngle, juce::Slider& slider) override;

    // Radius of the level disc for a linear RMS level; 0 (no disc) at -60 dB or below.
    static float levelDiscRadius (float inputLevel, const Geometry& geometry) noexcept;

private:
    CairnV1AudioProcessor* processor;
    ColourPalette thresholdPalette;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThresholdKnobLookAndFeel)
};
