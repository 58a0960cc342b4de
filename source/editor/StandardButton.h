#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// A text button with a pointing-hand cursor while it can be pressed, and a hover callback. It is
// worked by the mouse only: it never takes the keyboard focus, so a Return or a Tab meant for the
// window or the host never presses it behind the user's back.
class StandardButton : public juce::TextButton
{
public:
    StandardButton();
    ~StandardButton() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    std::function<void()> onMouseEnter;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardButton)
};
