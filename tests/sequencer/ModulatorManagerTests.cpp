#include <gtest/gtest.h>

#include "sequencer/ModulatorManager.h"

namespace
{
juce::MemoryBlock patterned (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        block[i] = (char) (seed + (int) i * 7);
    return block;
}
} // namespace

TEST (ModulatorManager, NewSlotReportsNothing)
{
    ModulatorManager slot;
    EXPECT_EQ (slot.modulatorType, 0);
    EXPECT_EQ (slot.serializeModulator().getSize(), 0u);
}

TEST (ModulatorManager, AcceptsOnlyExactRecordSizes)
{
    const size_t sizes[] { 48, 32, 40, 152, 152, 36, 24 };

    for (int type = 1; type <= 7; ++type)
    {
        SCOPED_TRACE (type);
        const auto size = sizes[type - 1];
        ModulatorManager slot;

        for (const size_t wrong : { (size_t) 0, size - 4, size - 1, size + 1, (size_t) 1 << 20 })
        {
            EXPECT_FALSE (slot.storeModulator (type, juce::MemoryBlock (wrong, true)));
            EXPECT_EQ (slot.modulatorType, 0);
        }

        // Accepted blocks come back byte for byte, padding included.
        const auto block = patterned (size, type);
        EXPECT_TRUE (slot.storeModulator (type, block));
        EXPECT_EQ (slot.modulatorType, type);
        EXPECT_EQ (slot.serializeModulator(), block);
    }
}

TEST (ModulatorManager, SwitchingTypesKeepsEachRecord)
{
    ModulatorManager slot;
    const auto first = patterned (48, 1);
    const auto seventh = patterned (24, 2);
    const auto firstAgain = patterned (48, 3);

    ASSERT_TRUE (slot.storeModulator (1, first));
    ASSERT_TRUE (slot.storeModulator (7, seventh));
    EXPECT_EQ (slot.serializeModulator(), seventh);
    ASSERT_TRUE (slot.storeModulator (1, firstAgain));
    EXPECT_EQ (slot.serializeModulator(), firstAgain);

    for (const int type : { 0, 8, -1, 1000 })
    {
        SCOPED_TRACE (type);
        EXPECT_FALSE (slot.storeModulator (type, patterned (48, 9)));
        EXPECT_EQ (slot.modulatorType, 1);
        EXPECT_EQ (slot.serializeModulator(), firstAgain);
    }
}
