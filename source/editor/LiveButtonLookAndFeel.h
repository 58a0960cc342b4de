#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ColourPalette.h"

// The performance page's image buttons: a dark rounded box behind the icon. A disabled button is
// drawn like an enabled one; the panel shows what a button can do through the icon opacities alone.
class LiveButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LiveButtonLookAndFeel() = default;
    ~LiveButtonLookAndFeel() override = default;

    void drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button) override;

private:
    ColourPalette palette;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveButtonLookAndFeel)
};
