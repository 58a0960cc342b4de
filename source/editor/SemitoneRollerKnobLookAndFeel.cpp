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

SemitoneRollerKnobLookAndFeel::TextPlacement SemitoneRollerKnobLookAndFeel::placeText (juce::Rectangle<int> bounds) const
{
    if (largeLayout)
        return { juce::Font (16.0f), bounds, juce::Justification::centred };

    // The compact layout's larger text sits at the top right, left of the chevrons, and is kept off
    // the outline on its left: at 20 units the widest texts would fill the whole room up to it, so
    // every text takes the height at which the widest fits whole.
    constexpr int chevronRoom = 20, outlineInset = 4;
    const auto area = bounds.withTrimmedLeft (outlineInset).withTrimmedRight (chevronRoom);
    juce::Font font (20.0f);
    const auto widest = juce::jmax (font.getStringWidthFloat (semitoneText (12)), font.getStringWidthFloat (semitoneText (-12)));
    if (widest > (float) area.getWidth())
        font.setHeight (20.0f * (float) area.getWidth() / widest * 0.999f);
    return { font, area, juce::Justification::right };
}

void SemitoneRollerKnobLookAndFeel::drawKnobContent (juce::Graphics& g, int x, int y, int width, int height, float)
{
    if (! processor->isPrepared.load (std::memory_order_relaxed))
        return;

    const auto text = semitoneText (processor->currentSemitones.load (std::memory_order_relaxed));
    const auto placement = placeText ({ x, y, width, height });
    g.setColour (contentPalette.cream);
    g.setFont (placement.font);
    g.drawFittedText (text, placement.area, placement.justification, 1);
}
