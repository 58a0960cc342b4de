#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CairnV1AudioProcessorEditor;
class ResizableComponent;

// What a snapshot shows over the main panel of a freshly opened editor: a settings page, the preset
// browser, or the tooltip of one control. Set up as a user would meet it, so only what the window
// shows in the processor's state can be asked for.
class EditorScene
{
public:
    juce::String panel;   // "", "settings", "presets" or "tooltip"
    int page = 0;         // the settings page
    juce::String control; // the parameter ID of the control whose tooltip opens

    // Opens the scene in the editor; returns why it cannot be shown, with nothing opened then.
    juce::String showIn (CairnV1AudioProcessorEditor& editor) const;

    // The parameter IDs whose control shows a tooltip in the window's present state.
    static juce::StringArray tooltipControls (ResizableComponent& main);
};
