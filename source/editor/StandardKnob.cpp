#include "StandardKnob.h"

StandardKnob::~StandardKnob()
{
    onMouseEnter = nullptr;
    onMouseUp = nullptr;
}

void StandardKnob::mouseEnter (const juce::MouseEvent& event)
{
    // Also when disabled: the cursor says what the control is, not whether it responds now.
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    if (onMouseEnter)
        onMouseEnter();
    juce::Slider::mouseEnter (event);
}

void StandardKnob::mouseExit (const juce::MouseEvent& event)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    juce::Slider::mouseExit (event);
}

void StandardKnob::mouseDown (const juce::MouseEvent& event)
{
    juce::Slider::mouseDown (event);
}

void StandardKnob::mouseUp (const juce::MouseEvent& event)
{
    if (onMouseUp)
        onMouseUp();
    juce::Slider::mouseUp (event);
}
