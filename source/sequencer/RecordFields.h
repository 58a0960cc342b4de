#pragma once

#include <juce_core/juce_core.h>

// Reads and writes the fields of a fixed-size little-endian settings record one by one, so that
// no record is ever copied over a struct: a flag byte other than 0 reads as true, a field past the
// end of the bytes reads as zero, and a record built here has zero padding.
class RecordFields
{
public:
    RecordFields() = delete;

    static juce::int32 readInt (const juce::MemoryBlock& block, size_t offset) noexcept;
    static double readDouble (const juce::MemoryBlock& block, size_t offset) noexcept;
    static float readFloat (const juce::MemoryBlock& block, size_t offset) noexcept;
    static bool readBool (const juce::MemoryBlock& block, size_t offset) noexcept;

    // A double that must be a number: NaN or an infinity (which no arithmetic or limit can bring
    // back into range) reads as the field's fallback.
    static double readFiniteDouble (const juce::MemoryBlock& block, size_t offset, double fallback) noexcept;

    // Writes into a block that must already be large enough (a new record is made zero-filled
    // at its full size first); out-of-range writes are ignored.
    static void writeInt (juce::MemoryBlock& block, size_t offset, juce::int32 value) noexcept;
    static void writeDouble (juce::MemoryBlock& block, size_t offset, double value) noexcept;
    static void writeFloat (juce::MemoryBlock& block, size_t offset, float value) noexcept;
    static void writeBool (juce::MemoryBlock& block, size_t offset, bool value) noexcept;

    // A zero-filled record of the given size.
    static juce::MemoryBlock makeRecord (size_t size);

private:
    static bool readBytes (const juce::MemoryBlock& block, size_t offset, void* dest, size_t numBytes) noexcept;
    static void writeBytes (juce::MemoryBlock& block, size_t offset, const void* source, size_t numBytes) noexcept;
};
