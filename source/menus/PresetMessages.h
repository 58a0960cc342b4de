#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/Dimensions.h"
#include "editor/WrappedText.h"
#include "processor/PresetName.h"

// What the preset browser says when a save or a load did not happen, each text named once, and how
// a message fits the box at the top of the browser's column: in at most two lines. In a message
// that names a preset, "{name}" stands for the name.
namespace PresetMessages
{
inline const juce::String damaged { "\"{name}\" was not loaded: the preset file is damaged." };
// A preset file the reader would not open (not a regular file, too large, unreadable), with why.
inline juce::String refused (const juce::String& reason)
{
    return "\"{name}\" was not loaded: the preset file was refused (" + reason + ").";
}
inline const juce::String forbiddenCharacters { "Preset not saved: a name may not hold /, \\ or control characters." };
inline const juce::String folderNotWritten { "Preset not saved: the presets folder could not be written." };
inline const juce::String startsWithDot { "Preset not saved: a name may not start with a dot." };
inline const juce::String holdsUnderscore { "Preset not saved: \"_\" would come back as a space." };
inline const juce::String tooLong { "Preset not saved: the name is too long." };

// Every message the browser can show, for the checks that each one fits.
inline const juce::StringArray all { damaged, refused ("larger than 1048576 bytes"), refused ("not a regular file"), forbiddenCharacters, folderNotWritten, startsWithDot, holdsUnderscore, tooLong };

// Why a typed name was refused; empty for an acceptable name and for an empty one (an empty name
// is no attempt to save, so it says nothing).
inline juce::String forRefusedName (PresetName::Problem problem)
{
    switch (problem)
    {
        case PresetName::Problem::startsWithDot: return startsWithDot;
        case PresetName::Problem::forbiddenCharacter: return forbiddenCharacters;
        case PresetName::Problem::holdsUnderscore: return holdsUnderscore;
        case PresetName::Problem::tooLong: return tooLong;
        case PresetName::Problem::none:
        case PresetName::Problem::empty: break;
    }
    return {};
}

constexpr int maxLines = 2;
juce::Font font();
juce::Rectangle<int> area (const Dimensions& dimensions);
WrappedText layOut (const juce::String& text, const Dimensions& dimensions);

// The message with the name put in; a name too long for the two lines is cut short and ends in
// "...", so the reason after it is always read in full.
juce::String compose (const juce::String& message, const juce::String& name = {});

void draw (juce::Graphics& g, const juce::String& text, const Dimensions& dimensions);
} // namespace PresetMessages
