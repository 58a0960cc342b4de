#pragma once

#include "StandardKnobLookAndFeel.h"

class CairnV1AudioProcessor;

// The hold knobs: a standard knob that says "Infinite" while the loops are held forever.
class DecayKnobLookAndFeel : public StandardKnobLookAndFeel
{
public:
    explicit DecayKnobLookAndFeel (CairnV1AudioProcessor& processor);
    ~DecayKnobLookAndFeel() override = default;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                           float startAngle, float endAngle, juce::Slider& slider) override;

private:
    CairnV1AudioProcessor* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DecayKnobLookAndFeel)
};
