#include "UncompressedHeader.h"

#include <limits>

namespace UncompressedHeader
{
namespace
{
bool isTag (const char* bytes, const char (&name)[5])
{
    return std::memcmp (bytes, name, 4) == 0;
}

// A chunk's tag as it can be printed.
juce::String tagText (const char* bytes)
{
    juce::String text;
    for (int i = 0; i < 4; ++i)
        text << (bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '?');
    return "'" + text + "'";
}

// The chunks in file order from the first, within the container's declared size and the file.
struct Walk
{
    juce::FileInputStream& in;
    juce::int64 end = 0;
    int chunks = 0;

    static int limit (bool foundFormat) { return foundFormat ? maxChunksToSamples : maxChunks; }

    bool next (bool foundFormat)
    {
        const auto position = in.getPosition();
        return position < end && position + 8 <= in.getTotalLength() && chunks++ < limit (foundFormat);
    }

    // Why the walk ended without the format and the samples.
    juce::String whyNotFound (bool foundFormat) const
    {
        const auto what = foundFormat ? juce::String ("samples are") : juce::String ("format is");
        if (chunks > limit (foundFormat))
            return "the input's " + what + " not among its first " + juce::String (limit (foundFormat)) + " chunks";
        return foundFormat ? "the input has no sample chunk after its format" : "the input has no format chunk";
    }

    // A chunk the walk must pass to reach what it still looks for cannot end past the file. Its
    // length is compared with what follows its start, so no length can overflow a sum.
    juce::String whyCannotPass (const char* type, juce::int64 body, juce::uint64 length, bool foundFormat) const
    {
        if (length > (juce::uint64) juce::jmax ((juce::int64) 0, in.getTotalLength() - body))
            return "the input's " + tagText (type) + " chunk runs past the end of the file, before its "
                   + (foundFormat ? "samples" : "format");
        return {};
    }
};

juce::String whyFormatTooShort (juce::uint32 length, juce::uint32 needed)
{
    return "the input's format chunk holds " + juce::String (length) + " bytes, fewer than the " + juce::String (needed)
           + " that say what a sample is";
}

juce::MemoryBlock readAt (juce::FileInputStream& in, juce::int64 position, size_t bytes)
{
    juce::MemoryBlock block (bytes, true);
    in.setPosition (position);
    in.read (block.getData(), (int) bytes);
    return block;
}

// The 'fmt ' chunk of a WAV file, and the bytes of a frame the reader will count its samples in;
// formats other than integer and floating-point samples are refused by the framework's reader by
// itself, and have no frame here.
juce::String checkWavFormat (juce::FileInputStream& in, juce::uint32 length, juce::uint64& bytesPerFrame)
{
    bytesPerFrame = 0;
    constexpr juce::uint32 basicLength = 16;
    if (length < basicLength)
        return whyFormatTooShort (length, basicLength);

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
    if (auto refusal = whyRefused (channels, bits, floatingPoint); refusal.isNotEmpty())
        return refusal;
    bytesPerFrame = (juce::uint64) channels * bits / 8;
    return {};
}

// The refusal of samples that the bytes from their start to the file's end cannot hold, in the
// words the reader's own length gets (see InputAudio::whyLengthRefused). Counted unsigned here, as a
// size of 2^63 or more cannot pass through the header that the reader is given.
juce::String whyMoreThanHeld (juce::uint64 declaredBytes, juce::uint64 heldBytes, juce::uint64 bytesPerFrame, juce::int64 fileSize)
{
    if (bytesPerFrame == 0 || declaredBytes / bytesPerFrame <= heldBytes / bytesPerFrame)
        return {};
    return "the input declares " + juce::String (declaredBytes / bytesPerFrame) + " samples, more than its "
           + juce::String (fileSize) + " bytes can hold";
}

// Always RF64, whose 'ds64' chunk holds sample chunks past 4 GiB; the reader reads the samples of
// a RIFF file the same way.
juce::MemoryBlock wavHeader (const juce::MemoryBlock& format, juce::int64 sampleBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVE", 4);
    out.write ("ds64", 4);
    out.writeInt (28);
    out.writeInt64 (4 + 36 + 8 + (juce::int64) format.getSize() + 8 + sampleBytes); // what follows "RF64" and its size
    out.writeInt64 (sampleBytes);
    out.writeInt64 (0); // the sample count, which readers take from the format
    out.writeInt (0);   // no table of other sizes
    out.write ("fmt ", 4);
    out.writeInt ((int) format.getSize());
    out << format;
    if (format.getSize() % 2 != 0)
        out.writeByte (0);
    out.write ("data", 4);
    out.writeInt (-1);
    return out.getMemoryBlock();
}

juce::String walkWav (juce::FileInputStream& in, bool rf64, Samples& samples)
{
    Walk walk { in };
    const auto total = in.getTotalLength();
    juce::uint64 rf64DataLength = 0;

    if (! rf64)
    {
        in.setPosition (4);
        walk.end = 8 + (juce::int64) (juce::uint32) in.readInt();
        in.setPosition (12);
    }
    else
    {
        // Its sizes are in a 'ds64' chunk that must come first. They are unsigned and may be any
        // number: a RIFF size past the file lets the walk run to the file's end, as a 32-bit one does.
        char type[4] {};
        in.setPosition (12);
        if (in.read (type, 4) != 4 || ! isTag (type, "ds64"))
            return "the input has no 'ds64' chunk where an RF64 file has it";
        const auto length = (juce::uint32) in.readInt();
        if (length < 28)
            return "the input's 'ds64' chunk holds " + juce::String (length) + " bytes, fewer than the 28 of its sizes";
        const auto chunkEnd = in.getPosition() + length + (length & 1);
        walk.end = 8 + (juce::int64) juce::jmin ((juce::uint64) in.readInt64(), (juce::uint64) total);
        rf64DataLength = (juce::uint64) in.readInt64();
        in.setPosition (chunkEnd);
    }

    juce::int64 formatAt = -1;
    juce::uint32 formatLength = 0;
    juce::uint64 bytesPerFrame = 0;
    while (walk.next (formatAt >= 0))
    {
        char type[4] {};
        in.read (type, 4);
        const auto length = (juce::uint32) in.readInt();
        const auto body = in.getPosition();
        auto bodyLength = (juce::uint64) length;

        if (isTag (type, "fmt "))
        {
            if (auto refusal = checkWavFormat (in, length, bytesPerFrame); refusal.isNotEmpty())
                return refusal;
            formatAt = body;
            formatLength = length;
        }
        else if (isTag (type, "data"))
        {
            const auto declared = rf64 ? rf64DataLength : (juce::uint64) length;
            if (formatAt >= 0)
            {
                const auto held = (juce::uint64) (total - body);
                if (auto refusal = whyMoreThanHeld (declared, held, bytesPerFrame, total); refusal.isNotEmpty())
                    return refusal;
                // What is left holds no more frames than the file: the reader counts the same
                // samples from the bytes the file holds.
                const auto handedOn = (juce::int64) juce::jmin (declared, held);
                // An extensible format's 40 bytes are all the reader reads of it.
                samples.header = wavHeader (readAt (in, formatAt, juce::jmin (formatLength, (juce::uint32) 40)), handedOn);
                samples.from = body;
                samples.to = body + handedOn;
                samples.heldBytes = total - body;
                return {};
            }
            if (rf64 && declared > 0)
                bodyLength = declared;
        }
        if (auto refusal = walk.whyCannotPass (type, body, bodyLength, formatAt >= 0); refusal.isNotEmpty())
            return refusal;
        in.setPosition (body + (juce::int64) bodyLength + (juce::int64) (bodyLength & 1));
    }
    return walk.whyNotFound (formatAt >= 0);
}

juce::String walkAiff (juce::FileInputStream& in, Samples& samples)
{
    Walk walk { in };
    char formType[4] {};
    in.setPosition (4);
    walk.end = 8 + (juce::int64) (juce::uint32) in.readIntBigEndian();
    in.read (formType, 4);

    juce::int64 commonAt = -1, soundAt = -1;
    juce::uint32 commonLength = 0, soundLength = 0;
    while (walk.next (commonAt >= 0))
    {
        char type[4] {};
        in.read (type, 4);
        const auto length = (juce::uint32) in.readIntBigEndian();
        const auto body = in.getPosition();
        const auto chunkEnd = body + (juce::int64) length;

        if (isTag (type, "COMM"))
        {
            constexpr juce::uint32 basicLength = 18;
            if (length < basicLength)
                return whyFormatTooShort (length, basicLength);
            const auto channels = (juce::uint16) in.readShortBigEndian();
            in.skipNextBytes (4); // frames
            const auto bits = (juce::uint16) in.readShortBigEndian();
            in.skipNextBytes (10); // rate
            auto floatingPoint = false;
            if (length > basicLength)
            {
                char compression[4] {};
                in.read (compression, 4);
                floatingPoint = isTag (compression, "fl32") || isTag (compression, "FL32");
            }
            if (auto refusal = whyRefused (channels, bits, floatingPoint); refusal.isNotEmpty())
                return refusal;
            commonAt = body;
            commonLength = length;
        }
        else if (isTag (type, "SSND") && soundAt < 0)
        {
            soundAt = body;
            soundLength = length;
        }

        if (commonAt >= 0 && soundAt >= 0)
        {
            // The reader reads 18 bytes of the common chunk, and 4 more of an AIFF-C file's
            // compression; the sound chunk's offset and block size go with it as they are.
            const auto common = readAt (in, commonAt, commonLength > 18 ? 22 : 18);
            const auto soundHead = readAt (in, soundAt, 8);
            samples.from = soundAt + 8;
            samples.to = juce::jmax (samples.from, juce::jmin (in.getTotalLength(), soundAt + (juce::int64) soundLength));
            // The frames the common chunk declares must be in the sound chunk, as the file holds
            // it: the reader would read on into whatever follows, or silence past the file's end.
            const auto offset = (juce::int64) juce::ByteOrder::bigEndianInt (soundHead.getData());
            samples.heldBytes = juce::jmax ((juce::int64) 0, samples.to - (samples.from + offset));

            // Counted in the frames the common chunk declares (signed, as the reader reads them):
            // the reader's own length is cut to the sound chunk's, whose count of bytes takes in its
            // 8 bytes of offset and block size, so it would name a number the file never declared,
            // or pass a frame short.
            const auto* commonBytes = static_cast<const char*> (common.getData());
            const auto declared = (juce::int64) (juce::int32) juce::ByteOrder::bigEndianInt (commonBytes + 2);
            const auto bytesPerFrame = (juce::uint64) juce::ByteOrder::bigEndianShort (commonBytes)
                                       * juce::ByteOrder::bigEndianShort (commonBytes + 6) / 8;
            if (declared > 0)
                if (auto refusal = whyMoreThanHeld ((juce::uint64) declared * bytesPerFrame, (juce::uint64) samples.heldBytes, bytesPerFrame,
                                                    in.getTotalLength());
                    refusal.isNotEmpty())
                    return refusal;

            const auto viewLength = 4 + 8 + (juce::int64) common.getSize() + 8 + 8 + (samples.to - samples.from);
            juce::MemoryOutputStream out;
            out.write ("FORM", 4);
            out.writeIntBigEndian ((int) juce::jmin (viewLength, (juce::int64) std::numeric_limits<int>::max()));
            out.write (formType, 4);
            out.write ("COMM", 4);
            out.writeIntBigEndian ((int) common.getSize());
            out << common;
            out.write ("SSND", 4);
            out.writeIntBigEndian ((int) soundLength);
            out << soundHead;
            samples.header = out.getMemoryBlock();
            return {};
        }
        if (auto refusal = walk.whyCannotPass (type, body, length, commonAt >= 0); refusal.isNotEmpty())
            return refusal;
        in.setPosition (chunkEnd + (chunkEnd & 1));
    }
    return walk.whyNotFound (commonAt >= 0);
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

std::optional<Samples> find (const juce::File& file)
{
    juce::FileInputStream in (file);
    char magic[12] {};
    if (in.failedToOpen() || in.read (magic, 12) != 12)
        return std::nullopt;

    Samples samples;
    if ((isTag (magic, "RIFF") || isTag (magic, "RF64")) && isTag (magic + 8, "WAVE"))
        samples.refusal = walkWav (in, isTag (magic, "RF64"), samples);
    else if (isTag (magic, "FORM") && (isTag (magic + 8, "AIFF") || isTag (magic + 8, "AIFC")))
        samples.aiff = true, samples.refusal = walkAiff (in, samples);
    else
        return std::nullopt;
    return samples;
}
} // namespace UncompressedHeader
