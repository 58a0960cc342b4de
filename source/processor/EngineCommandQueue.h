#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <mutex>

// A change to the loop records asked for by a thread other than the audio thread. The audio thread
// carries it out at the start of its next block.
struct EngineCommand
{
    enum class Kind
    {
        holdChanged,            // samples: hold time, flag: hold forever, count: loopers in use
        emptyForModeChange,     // flag: macro-looper mode on
        emptyForPresetLoad,     // flag: macro-looper mode on, samples: recording lockout
        resizeRecordingBuffer   // check the recording record's buffer against the phrase length
    };

    Kind kind = Kind::resizeRecordingBuffer;
    juce::uint64 samples = 0;
    int count = 0;
    bool flag = false;
};

// Many writers (each takes a mutex among writers only), one reader (the audio thread, which never
// waits): a fixed ring that never allocates after construction.
class EngineCommandQueue
{
public:
    static constexpr int capacity = 256;

    // Any thread but the audio thread; false when the ring is full.
    bool push (const EngineCommand& command)
    {
        const std::lock_guard<std::mutex> writers (writerMutex);
        const auto tail = writeIndex.load (std::memory_order_relaxed);
        const auto next = (tail + 1) % slotCount;
        if (next == readIndex.load (std::memory_order_acquire))
            return false;
        slots[(size_t) tail] = command;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    // The single reader: calls apply for each waiting command in order.
    template <typename Apply>
    void drain (Apply&& apply)
    {
        auto head = readIndex.load (std::memory_order_relaxed);
        const auto tail = writeIndex.load (std::memory_order_acquire);
        while (head != tail)
        {
            const auto command = slots[(size_t) head];
            head = (head + 1) % slotCount;
            readIndex.store (head, std::memory_order_release);
            apply (command);
        }
    }

    bool isEmpty() const noexcept
    {
        return readIndex.load (std::memory_order_acquire) == writeIndex.load (std::memory_order_acquire);
    }

private:
    static constexpr int slotCount = capacity + 1;
    std::array<EngineCommand, (size_t) slotCount> slots {};
    std::atomic<int> readIndex { 0 }, writeIndex { 0 };
    std::mutex writerMutex;
};
