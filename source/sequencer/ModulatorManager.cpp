/*
 * Keeps one settings record per modulator type and reports the current type's. Storing checks type
 * and size before it writes the record and switches the type, so a refused block leaves both as
 * they were.
 */
#include "ModulatorManager.h"

ModulatorManager::ModulatorManager() = default;

size_t ModulatorManager::getRecordSize (int type) noexcept
{
    static constexpr size_t sizes[numTypes] { 48, 32, 40, 152, 152, 36, 24 };
    return (type >= 1 && type <= numTypes) ? sizes[type - 1] : 0;
}

size_t ModulatorManager::getStoredSize (int type) noexcept
{
    static constexpr size_t sizes[numTypes] { 48, 28, 36, 148, 152, 36, 24 };
    return (type >= 1 && type <= numTypes) ? sizes[type - 1] : 0;
}

juce::MemoryBlock ModulatorManager::serializeModulator() const
{
    const auto size = getRecordSize (modulatorType);
    if (size == 0)
        return {};
    // A non-zero size means the type is 1..7, so the index stays within 0..6.
    return { records[(size_t) (modulatorType - 1)].data(), size };
}

bool ModulatorManager::storeModulator (int type, const void* data, size_t numBytes)
{
    const auto size = getRecordSize (type);
    if (size == 0 || numBytes != size || data == nullptr)
        return false;

    // Type 2 copies 28 of its 32 bytes; the last 4 keep the zeros they began with.
    std::memcpy (records[(size_t) (type - 1)].data(), data, getStoredSize (type));
    modulatorType = type;
    return true;
}

bool ModulatorManager::storeModulator (int type, const juce::MemoryBlock& block)
{
    return storeModulator (type, block.getData(), block.getSize());
}
