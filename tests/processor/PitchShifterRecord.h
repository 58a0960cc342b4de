#pragma once

#include <initializer_list>

#include "sequencer/RecordFields.h"

// The settings record of a pitch-shifter module: one pitch per voice, in the order given; the voices
// not named stay at 0.
inline juce::MemoryBlock shifterPitches (std::initializer_list<int> pitches)
{
    auto block = RecordFields::makeRecord (28);
    size_t offset = 0;
    for (const int pitch : pitches)
    {
        RecordFields::writeInt (block, offset, pitch);
        offset += 4;
    }
    return block;
}

// Every one of the seven voices at one pitch.
inline juce::MemoryBlock shifterPitches (int pitch)
{
    return shifterPitches ({ pitch, pitch, pitch, pitch, pitch, pitch, pitch });
}
