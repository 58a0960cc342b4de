/*
 * Turns rows of integers into a MIDI buffer and back, so a scenario can state its input and
 * expected output in one notation and filter the result by status kind before comparing.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <initializer_list>
#include <vector>

// A buffer's events as { sample, status, data 1, data 2 } rows, for scenario tables.
using MidiRow = std::array<int, 4>;
using MidiRows = std::vector<MidiRow>;

inline juce::MidiBuffer makeMidi (std::initializer_list<MidiRow> rows)
{
    juce::MidiBuffer buffer;
    for (const auto& row : rows)
    {
        const juce::uint8 bytes[3] { (juce::uint8) row[1], (juce::uint8) row[2], (juce::uint8) row[3] };
        // Status kinds 0xC0 and 0xD0 carry one data byte, so the row's last number is dropped: {
        // 0, 0xC5, 7, 99 } is stored as two bytes and reads back as { 0, 0xC5, 7, 0 }.
        const int size = (row[1] & 0xF0) == 0xC0 || (row[1] & 0xF0) == 0xD0 ? 2 : 3;
        buffer.addEvent (bytes, size, row[0]);
    }
    return buffer;
}

inline MidiRows midiRows (const juce::MidiBuffer& buffer)
{
    MidiRows rows;
    for (const auto event : buffer)
        rows.push_back ({ event.samplePosition, event.numBytes > 0 ? event.data[0] : 0,
                          event.numBytes > 1 ? event.data[1] : 0, event.numBytes > 2 ? event.data[2] : 0 });
    return rows;
}

// Only the rows of the given status kinds (0x80, 0x90, ...).
inline MidiRows rowsOfKind (const MidiRows& rows, std::initializer_list<int> kinds)
{
    MidiRows result;
    for (const auto& row : rows)
        for (const int kind : kinds)
            if ((row[1] & 0xF0) == kind)
                result.push_back (row);
    return result;
}
