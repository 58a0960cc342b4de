#pragma once

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

// Draws into an ARGB image and compares pixels with a small tolerance for antialiasing.
struct ImageProbe
{
    static juce::Image blank (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, width, height, true);
    }

    // The colour a translucent colour gives when drawn over an opaque one.
    static juce::Colour over (juce::Colour below, juce::Colour above) { return below.overlaidWith (above); }

    static int distance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
    }

    static ::testing::AssertionResult near (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 6)
    {
        const auto actual = image.getPixelAt (x, y);
        if (distance (actual, expected) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (true)
                                             << ", expected " << expected.toDisplayString (true);
    }
};
