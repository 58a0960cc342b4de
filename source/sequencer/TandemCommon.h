#pragma once

#include <juce_core/juce_core.h>

// Helpers and names shared by the pitch sequencer, its modules and the settings panels.
struct TandemCommon
{
    // The low 24 bits of value as six upper-case hexadecimal digits (255 -> "0000FF").
    static juce::String toHexString (int value);
};
