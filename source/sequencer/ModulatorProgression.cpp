#include "ModulatorProgression.h"

#include <cmath>

namespace
{
// The framework's stream reads a bool as one byte, any non-zero value being true.
bool readFlag (juce::MemoryInputStream& stream)
{
    return stream.readByte() != 0;
}
} // namespace

ModulatorProgression ModulatorProgression::fromStream (juce::MemoryInputStream& stream)
{
    // Read every field first so that the stream always moves past the whole record.
    const int rawStyle = stream.readInt();
    const bool rawSynced = readFlag (stream);
    const int rawDivision = stream.readInt();
    const double rawSeconds = stream.readDouble();
    std::array<int, numVoices> rawChannels {};
    for (auto& channel : rawChannels)
        channel = stream.readInt();
    const bool rawReservedA = readFlag (stream);
    const bool rawReservedB = readFlag (stream);

    if (rawStyle < NONE || rawStyle > MIDI)
        return {};
    if (rawDivision < 0 || rawDivision > maxDivision)
        return {};

    ModulatorProgression result;
    result.style = (Style) rawStyle;
    result.synced = rawSynced;
    result.division = rawDivision;
    result.seconds = std::isnan (rawSeconds) ? defaultSeconds : juce::jlimit (0.0, maxSeconds, rawSeconds);

    for (size_t i = 0; i < rawChannels.size(); ++i)
        result.channels[i] = (rawChannels[i] >= 0 && rawChannels[i] <= 16) ? rawChannels[i] : 0;

    result.reservedA = rawReservedA;
    result.reservedB = rawReservedB;
    return result;
}

void ModulatorProgression::toStream (juce::OutputStream& stream) const
{
    stream.writeInt ((int) style);
    stream.writeBool (synced);
    stream.writeInt (division);
    stream.writeDouble (seconds);
    for (const auto channel : channels)
        stream.writeInt (channel);
    stream.writeBool (reservedA);
    stream.writeBool (reservedB);
}

bool ModulatorProgression::operator== (const ModulatorProgression& other) const noexcept
{
    // Seconds compare by bits so that a record always equals itself.
    return style == other.style && synced == other.synced && division == other.division
        && std::memcmp (&seconds, &other.seconds, sizeof (seconds)) == 0 && channels == other.channels
        && reservedA == other.reservedA && reservedB == other.reservedB;
}
