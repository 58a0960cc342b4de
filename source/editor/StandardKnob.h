#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// A rotary knob or drag roller that shows the up-down cursor and tells its owner when the pointer
// enters it and when a drag ends.
class StandardKnob : public juce::Slider
{
public:
    StandardKnob() = default;
    ~StandardKnob() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    // onMouseUp runs before the slider's own release, so the owner sees the end of a drag first.
    void mouseUp (const juce::MouseEvent& event) override;

    std::function<void()> onMouseUp;
    std::function<void()> onMouseEnter;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardKnob)
};
