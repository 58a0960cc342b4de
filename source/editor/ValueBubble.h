#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The value popup of knobs and rollers: a rounded body with an arrow towards the control, filled in
// the given colour and never outlined.
void drawValueBubble (juce::Graphics& g, juce::Colour fill, juce::Point<float> tip, juce::Rectangle<float> body);
