#pragma once

#include <juce_graphics/juce_graphics.h>

// The five colours of the plug-in's look.
struct ColourPalette
{
    juce::Colour cream { 0xFFFDFCE8 };
    juce::Colour darkTeal { 0xFF2A3C3A };
    juce::Colour gold { 0xFFEAC78C };
    juce::Colour faintCream = cream.withAlpha ((juce::uint8) 0x4C);
    juce::Colour softGold = gold.withAlpha ((juce::uint8) 0xBF);
};
