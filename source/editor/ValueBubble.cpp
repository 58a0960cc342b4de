/*
 * Builds the body and arrow as one path and fills it once, so a translucent colour does not darken
 * where they meet.
 */
#include "ValueBubble.h"

void drawValueBubble (juce::Graphics& g, juce::Colour fill, juce::Point<float> tip, juce::Rectangle<float> body)
{
    const auto tipArea = juce::Rectangle<float> (tip.x, tip.y, 1.0f, 1.0f);
    // The arrow is drawn only when the tip lies inside this area, so the area is stretched to
    // include it.
    const auto maximumArea = body.isEmpty() ? tipArea : body.getUnion (tipArea);
    const auto cornerSize = juce::jmin (15.0f, body.getWidth() * 0.2f, body.getHeight() * 0.2f);
    const auto arrowBaseWidth = juce::jmin (15.0f, body.getWidth() * 0.2f);

    juce::Path bubble;
    bubble.addBubble (body.reduced (0.5f), maximumArea, tip, cornerSize, arrowBaseWidth);

    g.setColour (fill);
    g.fillPath (bubble);
}
