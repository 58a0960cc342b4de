#pragma once

#include <juce_core/juce_core.h>
#include <array>

// One modulator slot: the peer's modulator type and, for each of the seven types, the settings
// record last received for it. The records are opaque and reported back exactly as received.
class ModulatorManager
{
public:
    static constexpr int numTypes = 7;
    static constexpr size_t largestRecordSize = 152;

    ModulatorManager();

    // The record size of a type 1..7; 0 for any other type.
    static size_t getRecordSize (int type) noexcept;

    // How many leading bytes of a received block a type keeps: types 2, 3 and 4 end in padding
    // that a received block never overwrites; 0 for a type outside 1..7.
    static size_t getStoredSize (int type) noexcept;

    // A copy of the current type's record, or an empty block while the slot has no type.
    juce::MemoryBlock serializeModulator() const;

    // Keeps a received block's stored bytes as the record of its type and makes that type
    // current. A type outside 1..7, or a block whose size is not that type's record size, changes
    // nothing.
    bool storeModulator (int type, const void* data, size_t numBytes);
    bool storeModulator (int type, const juce::MemoryBlock& block);

    int modulatorType = 0;

private:
    std::array<std::array<juce::uint8, largestRecordSize>, numTypes> records {};
};
