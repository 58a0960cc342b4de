#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// How long a fade-out lasts, as the fade parameters said when a change was asked for: a gesture
// may change them before the audio thread carries the change out.
struct FadeRule
{
    bool inSeconds = false;
    float seconds = 0.5f;
    float percentage = 100.0f;
};

// A change to the loop records asked for by a thread other than the audio thread. The audio thread
// carries it out at the start of its next block.
struct EngineCommand
{
    enum class Kind
    {
        holdChanged,            // samples: hold time, flag: hold forever, count: loopers in use
        emptyForModeChange,     // flag: macro-looper mode on, fade: the fade rule when asked
        emptyForPresetLoad,     // flag: macro-looper mode on, samples: recording lockout, fade: as above
        resizeRecordingBuffer,  // check the recording record's buffer against the phrase length
        looperCountChanged      // count: loopers in use; the loopers beyond it fade out
    };

    Kind kind = Kind::resizeRecordingBuffer;
    juce::uint64 samples = 0;
    int count = 0;
    bool flag = false;
    FadeRule fade;
};

// Many writers, one reader (the audio thread); nobody ever waits: a bounded ring whose slots carry
// sequence numbers, so writers claim a slot with one compare-and-exchange. Some hosts change
// parameters on the audio thread itself, so writing must not wait either.
class EngineCommandQueue
{
public:
    static constexpr size_t capacity = 256; // a power of two

    EngineCommandQueue()
    {
        for (size_t i = 0; i < capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    // Any thread; false when the ring is full.
    bool push (const EngineCommand& command) noexcept
    {
        auto position = writePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) position;

            if (difference == 0)
            {
                if (writePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.command = command;
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = writePosition.load (std::memory_order_relaxed);
            }
        }
    }

    // The single reader: calls apply for each waiting command in order.
    template <typename Apply>
    void drain (Apply&& apply)
    {
        for (;;)
        {
            const auto position = readPosition.load (std::memory_order_relaxed);
            auto& cell = cells[position & mask];
            if (cell.sequence.load (std::memory_order_acquire) != position + 1)
                return;

            const auto command = cell.command;
            readPosition.store (position + 1, std::memory_order_relaxed);
            cell.sequence.store (position + capacity, std::memory_order_release);
            apply (command);
        }
    }

private:
    static constexpr size_t mask = capacity - 1;
    static_assert ((capacity & mask) == 0, "the capacity must be a power of two");

    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        EngineCommand command;
    };

    std::array<Cell, capacity> cells;
    std::atomic<size_t> writePosition { 0 }, readPosition { 0 };
};
