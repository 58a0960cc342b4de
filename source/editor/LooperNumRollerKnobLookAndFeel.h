#pragma once

#include "RollerKnobLookAndFeel.h"

class CairnV1AudioProcessor;

// The looper-count roller: one dot per looper in use, coloured by what that looper is doing. The
// target of a running recording blinks over eight paints.
class LooperNumRollerKnobLookAndFeel : public RollerKnobLookAndFeel
{
public:
    explicit LooperNumRollerKnobLookAndFeel (CairnV1AudioProcessor& processor);
    ~LooperNumRollerKnobLookAndFeel() override = default;

    void drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float value) override;

    // How far towards gold the blinking dot is at a stored blink step (0..7).
    static float blinkFraction (int step) noexcept;

private:
    juce::Colour dotColour (int looperIndex, bool recording, int target);

    CairnV1AudioProcessor* processor;
    ColourPalette contentPalette;
    Dimensions contentDimensions;
    int blinkStep = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperNumRollerKnobLookAndFeel)
};
