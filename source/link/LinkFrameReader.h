#pragma once

#include <juce_core/juce_core.h>
#include <functional>

// Splits the byte stream of a link pipe into message bodies. Every body is preceded by an 8-byte
// header: the magic number and the body's length, both 32-bit little-endian. The bytes come from
// another process, so nothing is allocated before a header has passed its checks: a length of 0 is
// skipped, and another magic number, a negative length or one above the cap stops the reading for
// good (the stream can no longer be trusted to find the next header).
class LinkFrameReader
{
public:
    static constexpr size_t headerBytes = 8;

    LinkFrameReader (juce::uint32 magic, size_t maxBodyBytes) noexcept;

    // Takes any number of bytes and calls onBody once per complete body, in order. Returns how many
    // bytes were used: all of them, unless the reading stopped on the way.
    size_t feed (const void* data, size_t size, const std::function<void (const juce::MemoryBlock&)>& onBody);

    // The bytes still missing from the header or the body being read (0 once stopped).
    size_t bytesWanted() const noexcept;

    // True while part of a message (header or body) has arrived and the rest has not.
    bool isMidMessage() const noexcept { return received > 0 || state == State::body; }

    bool isStopped() const noexcept { return state == State::stopped; }

    // Why the reading stopped, for the log; empty while it goes on.
    juce::String getStopReason() const;

    // Drops the part of a message read so far; the next byte starts a header.
    void abandonMessage();

private:
    enum class State { header, body, stopped };

    const juce::uint32 magic;
    const size_t maxBodyBytes;
    State state = State::header;
    juce::uint8 header[headerBytes] {};
    juce::uint32 stoppingMagic = 0;
    juce::int32 stoppingLength = 0;
    juce::MemoryBlock body;
    size_t received = 0;
};
