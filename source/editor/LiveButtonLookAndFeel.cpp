/*
 * Paints the box first and the icon over it in up to two passes; a missing or invalid image leaves
 * the box alone.
 */
#include "LiveButtonLookAndFeel.h"

void LiveButtonLookAndFeel::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW,
                                             int imageH, const juce::Colour& overlayColour, float imageOpacity,
                                             juce::ImageButton&)
{
    const auto area = juce::Rectangle<int> (imageX, imageY, imageW, imageH).toFloat();

    g.setColour (palette.darkTeal);
    g.fillRoundedRectangle (area, 12.0f);
    g.setColour (juce::Colour (0xFF8E989B));
    g.drawRoundedRectangle (area, 12.0f, 1.0f);

    if (image == nullptr || ! image->isValid())
        return;

    // stretchToFit ignores the icon's proportions: it fills the area exactly.
    const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                         .getTransformToFit (image->getBounds().toFloat(), area);

    // An opaque overlay would cover this pass, so it is left out.
    if (! overlayColour.isOpaque())
    {
        g.setOpacity (imageOpacity);
        g.drawImageTransformed (*image, fit, false);
    }

    if (! overlayColour.isTransparent())
    {
        // With true as last argument the image's alpha serves as a mask filled with this colour.
        g.setColour (overlayColour);
        g.drawImageTransformed (*image, fit, true);
    }
}
