#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <limits>

// Reading and building the three-byte channel messages of the note outputs, straight on a
// buffer's bytes so that nothing is allocated on the audio thread.
namespace NoteMessages
{
inline int statusOf (const juce::MidiMessageMetadata& event) noexcept
{
    return event.numBytes > 0 ? event.data[0] : 0;
}

inline int dataByte (const juce::MidiMessageMetadata& event, int index) noexcept
{
    return event.numBytes > index ? event.data[index] : 0;
}

// A note-on with a velocity above 0.
inline bool isNoteOn (const juce::MidiMessageMetadata& event) noexcept
{
    return (statusOf (event) & 0xF0) == 0x90 && dataByte (event, 2) > 0;
}

// A note-off, or a note-on of velocity 0.
inline bool isNoteOff (const juce::MidiMessageMetadata& event) noexcept
{
    const int kind = statusOf (event) & 0xF0;
    return kind == 0x80 || (kind == 0x90 && dataByte (event, 2) == 0);
}

inline bool isPolyAftertouch (const juce::MidiMessageMetadata& event) noexcept
{
    return (statusOf (event) & 0xF0) == 0xA0;
}

// 1..16 for a channel message, 0 for a system one.
inline int channelOf (const juce::MidiMessageMetadata& event) noexcept
{
    const int status = statusOf (event);
    return status < 0xF0 ? (status & 0x0F) + 1 : 0;
}

inline int noteNumberOf (const juce::MidiMessageMetadata& event) noexcept { return dataByte (event, 1); }
inline int velocityOf (const juce::MidiMessageMetadata& event) noexcept { return dataByte (event, 2); }

inline int limitChannel (juce::int64 channel) noexcept
{
    return (int) juce::jlimit ((juce::int64) 1, (juce::int64) 16, channel);
}

// Adds a three-byte channel message: the channel limited to 1..16, both data bytes masked to
// seven bits, a negative sample placed at 0.
inline void add (juce::MidiBuffer& buffer, int kind, juce::int64 channel, juce::int64 data1, juce::int64 data2,
                 int sample)
{
    const juce::uint8 bytes[3] { (juce::uint8) ((kind & 0xF0) | (limitChannel (channel) - 1)),
                                 (juce::uint8) (data1 & 0x7F), (juce::uint8) (data2 & 0x7F) };
    buffer.addEvent (bytes, 3, juce::jmax (0, sample));
}

inline void addNoteOn (juce::MidiBuffer& buffer, juce::int64 channel, juce::int64 note, int velocity, int sample)
{
    add (buffer, 0x90, channel, note, juce::jlimit (0, 127, velocity), sample);
}

inline void addNoteOff (juce::MidiBuffer& buffer, juce::int64 channel, juce::int64 note, int velocity, int sample)
{
    add (buffer, 0x80, channel, note, juce::jlimit (0, 127, velocity), sample);
}

// A float or double truncated toward zero within the range of To; a value that is not a
// number gives fallback.
template <typename To, typename From>
To truncateLimited (From value, To fallback) noexcept
{
    if (std::isnan (value))
        return fallback;
    const auto low = (From) std::numeric_limits<To>::min();
    const auto high = (From) std::numeric_limits<To>::max();
    if (value <= low)
        return std::numeric_limits<To>::min();
    if (value >= high)
        return std::numeric_limits<To>::max();
    return (To) value;
}

inline int limitToInt (juce::int64 value) noexcept
{
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}
} // namespace NoteMessages

// Puts what a note output made back into the caller's window. The caller's buffer is rebuilt
// through a buffer reserved here: the framework's ranged clear shrinks a buffer's storage, so
// the next event added would allocate.
class MidiWindow
{
public:
    static constexpr size_t defaultReservedBytes = 4096;

    explicit MidiWindow (size_t reservedBytes = defaultReservedBytes) { scratch.ensureSize (reservedBytes); }

    static bool contains (int sample, int startSample, int numSamples) noexcept
    {
        return sample >= startSample && (juce::int64) sample < (juce::int64) startSample + juce::jmax (0, numSamples);
    }

    // Leaves the events outside [startSample, startSample + numSamples) as they are, keeps or removes
    // the window's own events, and adds the made events that lie in the window after the kept
    // events of the same sample.
    void finish (juce::MidiBuffer& buffer, int startSample, int numSamples, bool keepIncoming,
                 const juce::MidiBuffer& made)
    {
        scratch.clear();

        auto in = buffer.cbegin();
        const auto inEnd = buffer.cend();
        auto out = made.findNextSamplePosition (startSample);
        const auto outEnd = made.cend();

        const auto nextMade = [&]() -> bool
        {
            while (out != outEnd && ! contains ((*out).samplePosition, startSample, numSamples))
                ++out;
            return out != outEnd;
        };

        while (in != inEnd || nextMade())
        {
            const bool haveMade = nextMade();
            if (in != inEnd && (! haveMade || (*in).samplePosition <= (*out).samplePosition))
            {
                const auto event = *in;
                ++in;
                if (keepIncoming || ! contains (event.samplePosition, startSample, numSamples))
                    append (event);
            }
            else
            {
                append (*out);
                ++out;
            }
        }

        buffer.data.clearQuick();
        buffer.data.addArray (scratch.data.begin(), scratch.data.size());
    }

    juce::MidiBuffer scratch;

private:
    // The events arrive in time order, so each one goes at the end of the buffer.
    void append (const juce::MidiMessageMetadata& event)
    {
        const auto size = (juce::uint16) event.numBytes;
        const juce::int32 sample = event.samplePosition;
        scratch.data.addArray (reinterpret_cast<const juce::uint8*> (&sample), (int) sizeof (sample));
        scratch.data.addArray (reinterpret_cast<const juce::uint8*> (&size), (int) sizeof (size));
        scratch.data.addArray (event.data, event.numBytes);
    }
};
