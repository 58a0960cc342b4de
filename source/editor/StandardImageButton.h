#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An image button whose owner can make it look inert (no hover, no pointing hand) while it keeps
// it on screen. Like StandardButton it is worked by the mouse only and never takes the keyboard focus.
class StandardImageButton : public juce::ImageButton
{
public:
    StandardImageButton() : juce::ImageButton (juce::String()) { setWantsKeyboardFocus (false); }
    ~StandardImageButton() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    bool isInteractive = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardImageButton)
};
