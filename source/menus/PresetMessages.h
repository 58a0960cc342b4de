#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/Dimensions.h"
#include "editor/WrappedText.h"

// What the preset browser says when a save or a load did not happen, each text named once, and how
// a message fits the box at the top of the browser's column: in at most two lines. In a message
// that names a preset, "{name}" stands for the name.
namespace PresetMessages
{
inline const juce::String damaged { "\"{name}\" was not loaded: the preset file is damaged." };
inline const juce::String forbiddenCharacters { "Preset not saved: a name may not hold /, \\ or control characters." };
inline const juce::String folderNotWritten { "Preset not saved: the presets folder could not be written." };

// Every message the browser can show, for the checks that each one fits.
inline const juce::StringArray all { damaged, forbiddenCharacters, folderNotWritten };

constexpr int maxLines = 2;
juce::Font font();
juce::Rectangle<int> area (const Dimensions& dimensions);
WrappedText layOut (const juce::String& text, const Dimensions& dimensions);

// The message with the name put in; a name too long for the two lines is cut short and ends in
// "...", so the reason after it is always read in full.
juce::String compose (const juce::String& message, const juce::String& name = {});

void draw (juce::Graphics& g, const juce::String& text, const Dimensions& dimensions);
} // namespace PresetMessages
