#pragma once

// A note kind's process once it has settled: the same busy block (four notes on and off and a
// controller change) played until the kind's tables have grown, then once more while allocations
// are counted.
#include "sequencer/MidiModule.h"
#include "support/AllocationGuard.h"

inline void fillWithFourNotes (juce::MidiBuffer& buffer, int firstNote)
{
    buffer.clear();
    for (int i = 0; i < 4; ++i)
    {
        const juce::uint8 on[3] { 0x90, (juce::uint8) (firstNote + i), 100 };
        const juce::uint8 off[3] { 0x80, (juce::uint8) (firstNote + i), 0 };
        const juce::uint8 cc[3] { 0xB0, 1, 2 };
        buffer.addEvent (on, 3, 10 * i);
        buffer.addEvent (off, 3, 10 * i + 50);
        buffer.addEvent (cc, 3, 100);
    }
}

// Blocks of 128 samples; with `advancing` each block starts where the last ended, else all at 0.
inline size_t allocationsOnceSettled (MidiModule& module, int settlingBlocks, bool advancing, int firstNote = 60)
{
    juce::MidiBuffer buffer;
    buffer.ensureSize (8192);
    juce::uint64 position = 0;
    for (int round = 0; round < settlingBlocks; ++round, position += advancing ? 128 : 0)
    {
        fillWithFourNotes (buffer, firstNote);
        module.process (buffer, 128, position, 0, false);
    }
    fillWithFourNotes (buffer, firstNote);
    ScopedAllocationCount allocations;
    module.process (buffer, 128, position, 0, false);
    return allocations.count();
}
