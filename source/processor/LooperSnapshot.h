#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

#include "LooperBuffer.h"

// What the window may read of one loop slot: copied by the audio thread at the end of every block,
// so a paint never reads a record that the audio thread is changing. Slots 0..4 are the loopers,
// slot 5 the record that records the next phrase.
class LooperSnapshot
{
public:
    void copyFrom (const LooperBuffer& record) noexcept
    {
        state.store (record.state, std::memory_order_relaxed);
        displayColumn.store (record.displayColumn, std::memory_order_relaxed);
        skipThisPass.store (record.skipThisPass, std::memory_order_relaxed);
        readPosition.store (record.readPosition, std::memory_order_relaxed);
        length.store (record.length, std::memory_order_relaxed);
        passStart.store (record.passStart, std::memory_order_relaxed);
        passEnd.store (record.passEnd, std::memory_order_relaxed);
        previousPassEnd.store (record.previousPassEnd, std::memory_order_relaxed);
        crossfadeLength.store (record.crossfadeLength, std::memory_order_relaxed);
        samplesPlayed.store (record.samplesPlayed, std::memory_order_relaxed);
        fadeLength.store (record.fadeLength, std::memory_order_relaxed);
        fadePosition.store (record.fadePosition, std::memory_order_relaxed);
    }

    std::atomic<int> state { LooperState::empty };
    std::atomic<int> displayColumn { -1 };
    std::atomic<bool> skipThisPass { false };
    std::atomic<double> readPosition { 0.0 };
    std::atomic<int> length { 0 };
    std::atomic<int> passStart { 0 };
    std::atomic<int> passEnd { 0 };
    std::atomic<int> previousPassEnd { 0 };
    std::atomic<int> crossfadeLength { 0 };
    std::atomic<juce::uint64> samplesPlayed { 0 };
    std::atomic<int> fadeLength { 0 };
    std::atomic<int> fadePosition { 0 };

    // Raised when a new phrase takes this slot; the looper display reads and clears it.
    std::atomic<bool> isNewLoop { false };
};
