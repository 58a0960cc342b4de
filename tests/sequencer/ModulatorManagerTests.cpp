/*
 * Checks a slot that stores one fixed-size record per modulator type and reports the record of the
 * type stored last. Each test sends patterned blocks through storeModulator and compares what
 * serializeModulator returns. A refused block must leave both the current type and its record as
 * they were.
 */
#include <gtest/gtest.h>

#include "sequencer/ModulatorManager.h"

namespace
{
// Byte i is seed + 7 * i cut to eight bits, so seed 1 starts 1, 8, 15. Neighbouring bytes differ,
// which exposes shifted or missing data.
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

TEST (ModulatorManager, AcceptsOnlyExactRecordSizesAndKeepsTheirStoredBytes)
{
    // Record size and how many leading bytes of a received block are kept; the rest is padding.
    const struct { int type; size_t size, stored; } cases[] {
        { 1, 48, 48 }, { 2, 32, 28 }, { 3, 40, 36 }, { 4, 152, 148 }, { 5, 152, 152 }, { 6, 36, 36 }, { 7, 24, 24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        ModulatorManager slot;

        // Includes the size without padding, which must be refused too; for types without padding
        // that equals the full size and is skipped.
        for (const size_t wrong : { (size_t) 0, c.stored, c.size - 1, c.size + 1, (size_t) 1 << 20 })
        {
            if (wrong == c.size)
                continue;
            EXPECT_FALSE (slot.storeModulator (c.type, juce::MemoryBlock (wrong, true)));
            EXPECT_EQ (slot.modulatorType, 0);
        }

        // The stored bytes come back as sent; the padding stays zero whatever a block carries
        // there, also after a second block.
        for (const int seed : { c.type, 100 + c.type })
        {
            const auto block = patterned (c.size, seed);
            EXPECT_TRUE (slot.storeModulator (c.type, block));
            EXPECT_EQ (slot.modulatorType, c.type);

            const auto reported = slot.serializeModulator();
            // Guards the loop below, which reads up to the full record size.
            ASSERT_EQ (reported.getSize(), c.size);
            EXPECT_EQ (juce::MemoryBlock (reported.getData(), c.stored), juce::MemoryBlock (block.getData(), c.stored));
            for (size_t i = c.stored; i < c.size; ++i)
                EXPECT_EQ (reported[i], 0) << i;
        }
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

    // 48 bytes is a valid size for type 1, the current type, so writing to the wrong record would
    // show in the last check.
    for (const int type : { 0, 8, -1, 1000 })
    {
        SCOPED_TRACE (type);
        EXPECT_FALSE (slot.storeModulator (type, patterned (48, 9)));
        EXPECT_EQ (slot.modulatorType, 1);
        EXPECT_EQ (slot.serializeModulator(), firstAgain);
    }
}
