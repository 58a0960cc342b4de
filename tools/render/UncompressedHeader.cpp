#include "UncompressedHeader.h"

namespace UncompressedHeader
{
namespace
{
int tag (const char (&name)[5])
{
    return (int) juce::ByteOrder::littleEndianInt (name);
}

bool isTag (const char* bytes, const char (&name)[5])
{
    return std::memcmp (bytes, name, 4) == 0;
}

// The chunks are walked as the framework's readers walk them, chunk by chunk from the first, so
// the format found is the one they find; a format chunk it would never reach is no matter.
struct Walk
{
    juce::FileInputStream& in;
    juce::int64 end = 0;
    int chunks = 0;
    bool foundFormat = false;

    bool next()
    {
        const auto position = in.getPosition();
        return position < end && position + 8 <= in.getTotalLength() && chunks++ < maxChunks;
    }

    juce::String done() const
    {
        if (chunks > maxChunks && ! foundFormat)
            return "the input's format is not among its first " + juce::String (maxChunks) + " chunks";
        return {};
    }
};

// The 'fmt ' chunk of a WAV file; formats other than integer and floating-point samples are
// refused by the framework's reader by itself.
juce::String checkWavFormat (juce::FileInputStream& in, juce::uint32 length, bool& found)
{
    const auto format = (juce::uint16) in.readShort();
    const auto channels = (juce::uint16) in.readShort();
    in.skipNextBytes (4 + 4 + 2); // rate, bytes per second, bytes per frame
    const auto bits = (juce::uint16) in.readShort();
    auto floatingPoint = format == 3;

    constexpr juce::uint16 extensible = 0xfffe;
    if (format == extensible && length >= 40)
    {
        in.skipNextBytes (2 + 2 + 4); // extra size, valid bits, channel mask
        floatingPoint = in.readInt() == 3; // the sub-format's first field: 3 for floating point
    }
    if (format != 1 && format != 3 && format != extensible)
        return {};

    found = true;
    return whyRefused (channels, bits, floatingPoint);
}

juce::String walkWav (juce::FileInputStream& in, bool rf64)
{
    Walk walk { in };
    juce::int64 rf64DataLength = 0;

    if (! rf64)
    {
        in.setPosition (4);
        walk.end = 8 + (juce::int64) (juce::uint32) in.readInt();
        in.setPosition (12);
    }
    else
    {
        // Its sizes are in a 'ds64' chunk that must come first.
        char type[4] {};
        in.setPosition (12);
        if (in.read (type, 4) != 4 || ! isTag (type, "ds64"))
            return {};
        const auto length = (juce::uint32) in.readInt();
        if (length < 28)
            return {};
        const auto chunkEnd = in.getPosition() + length + (length & 1);
        walk.end = 8 + in.readInt64();
        rf64DataLength = in.readInt64();
        in.setPosition (chunkEnd);
    }

    while (walk.next())
    {
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readInt();
        auto chunkEnd = in.getPosition() + length + (length & 1);

        if (type == tag ("fmt "))
        {
            if (auto refusal = checkWavFormat (in, length, walk.foundFormat); refusal.isNotEmpty())
                return refusal;
        }
        else if (type == tag ("data") && rf64 && rf64DataLength > 0)
        {
            chunkEnd = in.getPosition() + rf64DataLength + (rf64DataLength & 1);
        }
        in.setPosition (chunkEnd);
    }
    return walk.done();
}

juce::String walkAiff (juce::FileInputStream& in)
{
    Walk walk { in };
    in.setPosition (4);
    walk.end = 8 + (juce::int64) in.readIntBigEndian(); // signed, as the framework reads it
    in.setPosition (12);

    while (walk.next())
    {
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readIntBigEndian();
        const auto chunkEnd = in.getPosition() + length;

        if (type == tag ("COMM"))
        {
            const auto channels = (juce::uint16) in.readShortBigEndian();
            in.skipNextBytes (4); // frames
            const auto bits = (juce::uint16) in.readShortBigEndian();
            in.skipNextBytes (10); // rate
            auto floatingPoint = false;
            if (length > 18)
            {
                char compression[4] {};
                in.read (compression, 4);
                floatingPoint = isTag (compression, "fl32") || isTag (compression, "FL32");
            }
            walk.foundFormat = true;
            if (auto refusal = whyRefused (channels, bits, floatingPoint); refusal.isNotEmpty())
                return refusal;
        }
        in.setPosition (chunkEnd + (chunkEnd & 1));
    }
    return walk.done();
}
} // namespace

juce::String whyRefused (juce::int64 channels, juce::int64 bits, bool floatingPoint)
{
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "the input declares " + juce::String (bits) + " bits per sample; the tool reads 8, 16, 24 or 32";
    if (floatingPoint && bits != 32)
        return "the input declares " + juce::String (bits) + "-bit floating point samples; the tool reads floating point of 32 bits only";
    if (channels < 1)
        return "the input declares no channels";
    if (channels > maxChannels)
        return "the input declares " + juce::String (channels) + " channels; the tool reads at most " + juce::String (maxChannels);
    return {};
}

juce::String whyFrameRefused (const juce::File& file)
{
    juce::FileInputStream in (file);
    char magic[12] {};
    if (in.failedToOpen() || in.read (magic, 12) != 12)
        return {};

    if ((isTag (magic, "RIFF") || isTag (magic, "RF64")) && isTag (magic + 8, "WAVE"))
        return walkWav (in, isTag (magic, "RF64"));
    if (isTag (magic, "FORM") && (isTag (magic + 8, "AIFF") || isTag (magic + 8, "AIFC")))
        return walkAiff (in);
    return {};
}
} // namespace UncompressedHeader
