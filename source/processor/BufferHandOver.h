#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <memory>

// Carries a loop buffer made on the resizing thread to the audio thread, which installs it itself at
// the start of a block, and carries the buffer it gives up back to be freed off the audio thread.
// One delivery waits at a time; the resizing thread makes no new buffer while one waits.
class BufferHandOver
{
public:
    // Whatever record records the next phrase, rather than one particular record.
    static constexpr int recordingRecord = -1;

    struct Delivery
    {
        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        int generation = 0;
        int targetRecord = recordingRecord;
    };

    ~BufferHandOver() { clear(); }

    // Not the audio thread. Returns false, and keeps nothing, when a delivery is already waiting.
    bool offer (std::unique_ptr<Delivery> delivery) noexcept
    {
        Delivery* expected = nullptr;
        if (! waiting.compare_exchange_strong (expected, delivery.get(), std::memory_order_acq_rel))
            return false;
        delivery.release();
        return true;
    }

    bool hasWaiting() const noexcept { return waiting.load (std::memory_order_acquire) != nullptr; }

    // Audio thread: the waiting delivery, still in its slot, or null.
    Delivery* peek() const noexcept { return waiting.load (std::memory_order_acquire); }

    // Audio thread: whether the previous delivery has been freed, so a new one can be given back.
    bool canGiveBack() const noexcept { return givenBack.load (std::memory_order_acquire) == nullptr; }

    // Audio thread: takes the waiting delivery out of its slot (its buffer now being whatever the
    // record gave up, or the unused new buffer) and passes it on to be freed. Only after canGiveBack().
    void giveBack() noexcept
    {
        auto* delivery = waiting.load (std::memory_order_acquire);
        givenBack.store (delivery, std::memory_order_release);
        waiting.store (nullptr, std::memory_order_release);
    }

    // Not the audio thread: frees what the audio thread gave back.
    void freeGivenBack() noexcept
    {
        delete givenBack.exchange (nullptr, std::memory_order_acq_rel);
    }

    // While no audio block runs: drops everything.
    void clear() noexcept
    {
        delete waiting.exchange (nullptr, std::memory_order_acq_rel);
        freeGivenBack();
    }

private:
    std::atomic<Delivery*> waiting { nullptr };
    std::atomic<Delivery*> givenBack { nullptr };
};
