#pragma once

#include "sequencer/MidiModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <vector>

// Plays a running module random key presses, each block cut into random windows as a host's
// block is cut around sequencer events, then releases every key and stops the module. What the
// module sends must leave a receiver with nothing sounding: every note-on of a channel and key is
// ended by a note-off after it, and a window's call touches nothing after that window. A note-off
// with nothing of its key sounding is ignored, as a receiver ignores it (some kinds pass on or
// repeat note-offs on purpose), so one sent ahead of its note-on leaves that note counted.
namespace RandomWindowNoteRun
{
using Event = std::tuple<int, int, int, int>;

inline std::vector<Event> eventsFrom (const juce::MidiBuffer& buffer, int fromSample)
{
    std::vector<Event> events;
    for (const auto metadata : buffer)
        if (metadata.samplePosition >= fromSample)
            events.emplace_back (metadata.samplePosition, metadata.data[0],
                                 metadata.numBytes > 1 ? metadata.data[1] : 0, metadata.numBytes > 2 ? metadata.data[2] : 0);
    return events;
}

inline void expectEveryNoteEnds (MidiModule& module, juce::Random& random, int numBlocks = 40)
{
    constexpr int size = 256;
    const int lastPressBlock = numBlocks - 3, stopBlock = numBlocks - 2;
    std::array<bool, 128> keyDown {};
    std::map<std::pair<int, int>, int> sounding;
    int noteOnsSent = 0;
    juce::uint64 position = 0;

    for (int blockIndex = 0; blockIndex < numBlocks; ++blockIndex)
    {
        SCOPED_TRACE (blockIndex);
        juce::MidiBuffer buffer;
        if (blockIndex < lastPressBlock)
        {
            std::array<int, 6> times {};
            for (auto& at : times)
                at = random.nextInt (size);
            std::sort (times.begin(), times.end());
            for (const int at : times)
            {
                const int note = 60 + random.nextInt (6);
                const int channel = note % 2; // two input channels, a key always on the same one
                const juce::uint8 bytes[3] { (juce::uint8) ((keyDown[(size_t) note] ? 0x80 : 0x90) | channel), (juce::uint8) note, 100 };
                buffer.addEvent (bytes, 3, at);
                keyDown[(size_t) note] = ! keyDown[(size_t) note];
            }
        }
        if (blockIndex == lastPressBlock)
            for (int note = 0; note < 128; ++note)
                if (keyDown[(size_t) note])
                {
                    const juce::uint8 off[3] { (juce::uint8) (0x80 | (note % 2)), (juce::uint8) note, 0 };
                    buffer.addEvent (off, 3, size - 1);
                    keyDown[(size_t) note] = false;
                }
        if (blockIndex == stopBlock)
            module.stop();

        for (int start = 0; start < size;)
        {
            const int length = juce::jmin (size - start, 1 + random.nextInt (size));
            const auto after = eventsFrom (buffer, start + length);
            module.process (buffer, length, position, start, false);
            EXPECT_EQ (eventsFrom (buffer, start + length), after) << "window " << start << "+" << length;
            start += length;
        }

        for (const auto metadata : buffer)
        {
            EXPECT_GE (metadata.samplePosition, 0);
            EXPECT_LT (metadata.samplePosition, size);
            const auto status = metadata.data[0] & 0xF0;
            const auto key = std::make_pair (metadata.data[0] & 0x0F, (int) metadata.data[1]);
            if (status == 0x90 && metadata.data[2] > 0)
            {
                ++sounding[key];
                ++noteOnsSent;
            }
            else if ((status == 0x80 || status == 0x90) && sounding[key] > 0)
                --sounding[key];
        }
        position += (juce::uint64) size;
    }

    EXPECT_GT (noteOnsSent, 0);
    for (const auto& [key, count] : sounding)
        EXPECT_EQ (count, 0) << "channel " << key.first + 1 << " note " << key.second;
}
} // namespace RandomWindowNoteRun
