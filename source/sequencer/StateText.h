#pragma once

#include <juce_core/juce_core.h>

// Conversions between the text of a module's saved state and values, safe on any input.
class StateText
{
public:
    StateText() = delete;

    static constexpr size_t maxBlockBytes = 1024 * 1024;

    // The leading integer of the text (leading blanks, an optional sign, decimal digits); text
    // without one reads as 0. Saturates at the int range instead of wrapping.
    static int parseInt (const juce::String& text) noexcept;

    // The leading number of the text as the framework reads it; a value that is not finite gives
    // the fallback.
    static double parseDouble (const juce::String& text, double fallback) noexcept;

    // The framework's own base64 form of a block: byte count, ".", six-bit characters.
    static juce::String encodeBlock (const juce::MemoryBlock& block);

    // Decodes that form. A text without ".", or whose count is negative or above 1 MiB, gives an
    // empty block; otherwise the framework's result.
    static juce::MemoryBlock decodeBlock (const juce::String& text);

private:
    // The leading integer as a 64-bit value, saturated at +-2^62.
    static juce::int64 parseLeadingInteger (juce::String::CharPointerType text) noexcept;
};
