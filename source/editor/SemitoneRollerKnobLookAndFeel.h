#pragma once

#include "RollerKnobLookAndFeel.h"

class CairnV1AudioProcessor;

// The pitch roller: shows the quantised pitch in force, not the roller's own value, so that what is
// shown is what is heard.
class SemitoneRollerKnobLookAndFeel : public RollerKnobLookAndFeel
{
public:
    explicit SemitoneRollerKnobLookAndFeel (CairnV1AudioProcessor& processor);
    ~SemitoneRollerKnobLookAndFeel() override = default;

    void drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float value) override;

    // "+7 semitones", "±0 semitones", "-5 semitones".
    static juce::String semitoneText (int semitones);

    // Where and how a text is drawn in a roller of the given bounds.
    struct TextPlacement
    {
        juce::Font font;
        juce::Rectangle<int> area;
        juce::Justification justification;
    };
    TextPlacement placeText (juce::Rectangle<int> bounds) const;

    // Follows the main panel's layout: centred 16-unit text in the large one, text of up to 20 units
    // at the top right otherwise.
    bool largeLayout = true;

private:
    CairnV1AudioProcessor* processor;
    ColourPalette contentPalette;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SemitoneRollerKnobLookAndFeel)
};
