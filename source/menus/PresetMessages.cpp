#include "PresetMessages.h"

namespace PresetMessages
{
namespace
{
const juce::String namePlaceholder { "{name}" };

bool fits (const juce::String& text, const Dimensions& d)
{
    return layOut (text, d).getNumLines() <= maxLines;
}
} // namespace

juce::Font font()
{
    return juce::Font (14.0f);
}

// Above the browser's heading and its create button, across the column.
juce::Rectangle<int> area (const Dimensions& d)
{
    return { d.panelX + 4, 0, d.panelX - 8, maxLines * (int) std::ceil (font().getHeight()) };
}

WrappedText layOut (const juce::String& text, const Dimensions& d)
{
    return WrappedText (font(), text, (float) area (d).getWidth());
}

juce::String compose (const juce::String& message, const juce::String& name)
{
    const Dimensions d;
    const auto whole = message.replace (namePlaceholder, name);
    if (! message.contains (namePlaceholder) || fits (whole, d))
        return whole;

    // The longest start of the name that still fits, found by halving (a name may be long).
    const auto shortened = [&] (int length) { return message.replace (namePlaceholder, name.substring (0, length).trimEnd() + "..."); };
    int fitting = 0, overlong = name.length();
    while (overlong - fitting > 1)
    {
        const auto middle = (fitting + overlong) / 2;
        (fits (shortened (middle), d) ? fitting : overlong) = middle;
    }
    return shortened (fitting);
}

void draw (juce::Graphics& g, const juce::String& text, const Dimensions& d)
{
    layOut (text, d).drawCentredLeft (g, area (d).toFloat());
}
} // namespace PresetMessages
