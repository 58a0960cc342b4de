#pragma once

#include <juce_core/juce_core.h>
#include <string>

// Byte strings written as hexadecimal text ("01 00 00 00"), and back, for readable expectations.
namespace LinkTestBytes
{
inline juce::MemoryBlock fromHex (const std::string& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (juce::String (hex));
    return block;
}

inline std::string toHex (const juce::MemoryBlock& block)
{
    return juce::String::toHexString (block.getData(), (int) block.getSize(), 1).toUpperCase().toStdString();
}
} // namespace LinkTestBytes
