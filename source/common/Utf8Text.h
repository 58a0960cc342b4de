#pragma once

#include <juce_core/juce_core.h>

// UTF-8 from another process. The framework's strings keep the bytes they are given and later walk
// them assuming they are well formed, so malformed text must never reach a juce::String as it is.
class Utf8Text
{
public:
    // Length in bytes of the well-formed sequence at the start of the bytes, or 0 when there is
    // none (a zero byte, a stray or missing continuation byte, an overlong form, a surrogate or a
    // value above U+10FFFF).
    static size_t sequenceLength (const juce::uint8* bytes, size_t size) noexcept;

    static bool isWellFormed (const void* data, size_t size) noexcept;

    // The text with every byte that starts no well-formed sequence replaced by U+FFFD.
    static juce::String decode (const void* data, size_t size);

    // The start of the text in at most maxBytes UTF-8 bytes, cut between whole characters.
    static juce::String startWithin (const juce::String& text, size_t maxBytes);
};
