/*
 * Switches the cursor and the hover state by hand according to isInteractive: entering an inert
 * button gives the normal cursor and leaves its state as it was.
 */
#include "StandardImageButton.h"

StandardImageButton::~StandardImageButton() = default;

void StandardImageButton::mouseEnter (const juce::MouseEvent&)
{
    if (isInteractive)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        setState (juce::Button::buttonOver);
    }
    else
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
}

void StandardImageButton::mouseExit (const juce::MouseEvent&)
{
    if (isInteractive)
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
        setState (juce::Button::buttonNormal);
    }
}
