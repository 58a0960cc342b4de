/*
 * Draws the standard knob and then, while the processor's holdForever flag is set, a word over it.
 * The flag is read afresh at each paint.
 */
#include "DecayKnobLookAndFeel.h"

#include "processor/PluginProcessor.h"

DecayKnobLookAndFeel::DecayKnobLookAndFeel (CairnV1AudioProcessor& owner) : processor (&owner)
{
}

void DecayKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                             float startAngle, float endAngle, juce::Slider& slider)
{
    StandardKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, position, startAngle, endAngle, slider);

    // Relaxed order is enough, as no other data is read on the strength of this flag.
    if (! processor->holdForever.load (std::memory_order_relaxed))
        return;

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (18.0f));
    g.drawFittedText ("Infinite", x + 8, y + 8, width - 16, height - 16, juce::Justification::centred, 1);
}
