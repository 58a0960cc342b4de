/*
 * Sets the cursor and the hover state by hand on enter and exit instead of calling the base class
 * there, while presses and releases go to it unchanged.
 */
#include "StandardButton.h"

StandardButton::StandardButton()
{
    setWantsKeyboardFocus (false);
}

StandardButton::~StandardButton()
{
    onMouseEnter = nullptr;
}

void StandardButton::mouseEnter (const juce::MouseEvent&)
{
    // isEnabled() is false also when any ancestor is disabled.
    setMouseCursor (isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    // Runs for a disabled button too, and before the button changes to its over state.
    if (onMouseEnter)
        onMouseEnter();
    setState (juce::Button::buttonOver);
}

void StandardButton::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    setState (juce::Button::buttonNormal);
}

void StandardButton::mouseDown (const juce::MouseEvent& event)
{
    juce::TextButton::mouseDown (event);
}

void StandardButton::mouseUp (const juce::MouseEvent& event)
{
    juce::TextButton::mouseUp (event);
}
