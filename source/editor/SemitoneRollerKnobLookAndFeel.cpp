#include "SemitoneRollerKnobLookAndFeel.h"

#include "processor/PluginProcessor.h"

SemitoneRollerKnobLookAndFeel::SemitoneRollerKnobLookAndFeel (CairnV1AudioProcessor& owner) : processor (&owner)
{
}

juce::String SemitoneRollerKnobLookAndFeel::semitoneText (int semitones)
{
    const auto sign = semitones > 0 ? juce::String ("+")
                                    : semitones == 0 ? juce::String::fromUTF8 ("\xc2\xb1") : juce::String();
    return sign + juce::String (semitones) + " semitones";
}

void SemitoneRollerKnobLookAndFeel::drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float)
{
    if (! processor->isPrepared.load (std::memory_order_relaxed))
        return;

    const auto text = semitoneText (processor->currentSemitones.load (std::memory_order_relaxed));

    if (largeLayout)
    {
        drawCentredText (g, text, contentPalette.cream, 16.0f, { x, y, width, height });
        return;
    }

    g.setColour (contentPalette.cream);
    g.setFont (juce::Font (20.0f));
    g.drawFittedText (text, x, y, width - 20, height, juce::Justification::right, 1);
}
