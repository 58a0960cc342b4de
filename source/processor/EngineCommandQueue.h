#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
        holdChanged,            // seconds: hold time, flag: hold forever, count: loopers in use
        emptyForModeChange,     // flag: macro-looper mode on, fade: the fade rule when asked
        emptyForPresetLoad,     // flag: macro-looper mode on, seconds: recording lockout, fade: as above
        resizeRecordingBuffer,  // check the recording record's buffer against the phrase length
        looperCountChanged      // count: loopers in use; the loopers beyond it fade out
    };

    Kind kind = Kind::resizeRecordingBuffer;
    // Times travel in seconds and become samples where they are carried out: the host may prepare
    // at another rate between the two.
    float seconds = 0.0f;
    int count = 0;
    bool flag = false;
    FadeRule fade {};
    bool fadeTaken = true;  // false: take the fade parameters' rule when carried out
};

// Many writers, one reader (the audio thread); nobody ever waits, and no change is ever lost.
// Hold changes keep their latest value (and whether a finite hold came before it), looper-count
// drops keep the lowest count, resize requests are one flag; the one-off emptyings queue in order in
// a bounded ring whose slots carry sequence numbers, and when the ring is full the newest waits in a
// slot of its own. Some hosts change parameters on the audio thread itself, so writing must not
// wait either.
class EngineCommandQueue
{
public:
    static constexpr size_t capacity = 256; // a power of two

    EngineCommandQueue()
    {
        for (size_t i = 0; i < capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    // Any thread.
    void push (const EngineCommand& command) noexcept
    {
        switch (command.kind)
        {
            case EngineCommand::Kind::holdChanged:
                if (! command.flag)
                    finiteHoldSet.store (true, std::memory_order_release);
                latestHold.store (pack (command), std::memory_order_release);
                return;

            case EngineCommand::Kind::looperCountChanged:
            {
                auto lowest = lowestCount.load (std::memory_order_relaxed);
                while (command.count < lowest
                       && ! lowestCount.compare_exchange_weak (lowest, command.count, std::memory_order_acq_rel))
                {
                }
                return;
            }

            case EngineCommand::Kind::resizeRecordingBuffer:
                resizePending.store (true, std::memory_order_release);
                return;

            case EngineCommand::Kind::emptyForModeChange:
            case EngineCommand::Kind::emptyForPresetLoad:
            default:
                // Once one waits outside the ring, later ones join it there, so they stay in order.
                if (overflow.load (std::memory_order_acquire) != none || ! pushToRing (command))
                    overflow.store (pack (command), std::memory_order_release);
                return;
        }
    }

    // The single reader: calls apply for each waiting change: the hold, the count drop, the
    // emptyings in order, then the resize request.
    template <typename Apply>
    void drain (Apply&& apply)
    {
        if (const auto hold = latestHold.exchange (none, std::memory_order_acq_rel); hold != none)
        {
            const auto command = unpack (hold);

            // A finite hold set before the latest infinite one still restarted the loopers' hold.
            if (finiteHoldSet.exchange (false, std::memory_order_acq_rel) && command.flag)
            {
                auto finite = command;
                finite.flag = false;
                apply (finite);
            }
            apply (command);
        }

        if (const auto count = lowestCount.exchange (noCount, std::memory_order_acq_rel); count != noCount)
        {
            EngineCommand command;
            command.kind = EngineCommand::Kind::looperCountChanged;
            command.count = count;
            apply (command);
        }

        for (;;)
        {
            const auto position = readPosition.load (std::memory_order_relaxed);
            auto& cell = cells[position & mask];
            if (cell.sequence.load (std::memory_order_acquire) != position + 1)
                break;

            const auto command = cell.command;
            readPosition.store (position + 1, std::memory_order_relaxed);
            cell.sequence.store (position + capacity, std::memory_order_release);
            apply (command);
        }

        // Only behind an empty ring: a slot claimed but not yet filled may hold an older one.
        if (readPosition.load (std::memory_order_relaxed) == writePosition.load (std::memory_order_acquire))
            if (const auto waiting = overflow.exchange (none, std::memory_order_acq_rel); waiting != none)
                apply (unpack (waiting));

        if (resizePending.exchange (false, std::memory_order_acq_rel))
        {
            EngineCommand command;
            command.kind = EngineCommand::Kind::resizeRecordingBuffer;
            apply (command);
        }
    }

private:
    static constexpr size_t mask = capacity - 1;
    static_assert ((capacity & mask) == 0, "the capacity must be a power of two");
    static constexpr std::uint64_t none = ~(std::uint64_t) 0;
    static constexpr int noCount = 1 << 30;

    // Kind, flag, count and seconds in one word, so a reader never sees half of a change. A command
    // kept this way takes the fade parameters' rule when it is carried out.
    static std::uint64_t pack (const EngineCommand& command) noexcept
    {
        std::uint32_t secondsBits = 0;
        static_assert (sizeof (secondsBits) == sizeof (command.seconds), "seconds are packed as 32 bits");
        std::memcpy (&secondsBits, &command.seconds, sizeof (secondsBits));

        return (std::uint64_t) secondsBits
               | ((std::uint64_t) (command.count & 7) << 40)
               | ((std::uint64_t) (command.flag ? 1 : 0) << 43)
               | ((std::uint64_t) command.kind << 44);
    }

    static EngineCommand unpack (std::uint64_t word) noexcept
    {
        EngineCommand command;
        const auto secondsBits = (std::uint32_t) (word & 0xffffffffu);
        std::memcpy (&command.seconds, &secondsBits, sizeof (secondsBits));
        command.count = (int) ((word >> 40) & 7);
        command.flag = ((word >> 43) & 1) != 0;
        command.kind = (EngineCommand::Kind) ((word >> 44) & 15);
        command.fadeTaken = false;
        return command;
    }

    bool pushToRing (const EngineCommand& command) noexcept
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

    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        EngineCommand command;
    };

    std::array<Cell, capacity> cells;
    std::atomic<size_t> writePosition { 0 }, readPosition { 0 };
    std::atomic<std::uint64_t> latestHold { none }, overflow { none };
    std::atomic<bool> finiteHoldSet { false }, resizePending { false };
    std::atomic<int> lowestCount { noCount };
};
