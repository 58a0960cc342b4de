#include "ResizableCornerLookAndFeel.h"

ResizableCornerLookAndFeel::~ResizableCornerLookAndFeel() = default;

void ResizableCornerLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    const auto width = (float) w;
    const auto height = (float) h;
    const auto thickness = 0.075f * juce::jmin (width, height);

    g.setColour (palette.cream.withAlpha ((juce::uint8) 0x40));
    // The lines end just outside the bottom and right edges, so they run into the window's corner.
    for (const auto k : { 0.0f, 0.3f, 0.6f, 0.9f })
        g.drawLine (k * width, height + 1.0f, width + 1.0f, k * height, thickness);
}
