#pragma once

#include <juce_core/juce_core.h>

// Builds byte strings value by value in the link's little-endian layout, independently of the
// product's own writers: tests use it for expected bytes and for frames no honest sender makes.
class WireBuilder
{
public:
    WireBuilder& int32 (juce::int64 value);
    WireBuilder& int16 (int value);
    WireBuilder& byte (int value);
    WireBuilder& float64 (double value);
    WireBuilder& text (const juce::String& value); // UTF-8 bytes and a zero byte
    WireBuilder& bytes (const void* data, size_t size);
    WireBuilder& bytes (const juce::MemoryBlock& block);
    WireBuilder& block (const juce::MemoryBlock& block); // 32-bit length, then the bytes

    const juce::MemoryBlock& get() const noexcept { return data; }
    operator juce::MemoryBlock() const { return data; }

private:
    juce::MemoryBlock data;
};
