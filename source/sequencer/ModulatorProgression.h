#pragma once

#include <juce_core/juce_core.h>
#include <array>

// How a pitch module steps: its trigger style, step length and the MIDI channel of each voice.
// Travels in a fixed 47-byte stream form inside link messages and saved module state.
struct ModulatorProgression
{
    enum Style : int
    {
        NONE = 0,     // never steps
        PER_PASS = 1, // a voice steps when its looper starts a new pass
        REGULAR = 2,  // timed steps
        MIDI = 3      // steps on incoming note-ons
    };

    static constexpr int streamSize = 47;
    static constexpr int numVoices = 7;
    static constexpr double defaultSeconds = 0.5;
    static constexpr double maxSeconds = 60.0;
    static constexpr int defaultDivision = 9;
    static constexpr int maxDivision = 22;

    Style style = REGULAR;
    double seconds = defaultSeconds;
    int division = defaultDivision;
    bool synced = true;
    std::array<int, numVoices> channels {};
    bool reservedA = true;
    bool reservedB = true;

    // Reads one record from the stream's position, always consuming the full record size (so a
    // rejected field never shifts what follows it). A style outside 0..3 or a division outside
    // 0..22 gives the default record; seconds are limited to 0..60 (NaN reads as the default);
    // a channel outside 0..16 reads as 0. Missing bytes read as zeros.
    static ModulatorProgression fromStream (juce::MemoryInputStream& stream);

    // Writes the 47-byte form.
    void toStream (juce::OutputStream& stream) const;

    bool operator== (const ModulatorProgression& other) const noexcept;
    bool operator!= (const ModulatorProgression& other) const noexcept { return ! operator== (other); }
};

using ModulatorProgressionStyle = ModulatorProgression::Style;
