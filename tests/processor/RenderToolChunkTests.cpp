#include <gtest/gtest.h>

#include "RenderToolChild.h"
#include "render/HeaderAndSamplesStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

// WAV and AIFF files as sound editors and samplers leave them, with the chunks beside the samples
// (cue points, labels, loops, broadcast and instrument data) damaged or cut short. The render tool
// renders the samples that are there, exactly as from a file that holds only them, or refuses with
// the reason; it never hangs or crashes.
namespace
{
constexpr int frames = 4000;
constexpr juce::uint32 huge = 0xfffffff0;

// One chunk: its tag, its body, and the length its header declares (the body's by default).
struct Chunk
{
    const char* tag;
    juce::MemoryBlock body;
    std::optional<juce::uint32> declared = std::nullopt;
};

juce::MemoryBlock text (const char* s, size_t length)
{
    return { s, length };
}

// Chunks in file order, each padded to an even length; sizes big-endian for AIFF.
void writeChunkList (juce::MemoryOutputStream& out, bool aiff, const std::vector<Chunk>& chunks)
{
    for (const auto& chunk : chunks)
    {
        out.write (chunk.tag, 4);
        const auto length = chunk.declared.value_or ((juce::uint32) chunk.body.getSize());
        aiff ? out.writeIntBigEndian ((int) length) : out.writeInt ((int) length);
        out << chunk.body;
        if (chunk.body.getSize() % 2 != 0)
            out.writeByte (0);
    }
}

// A RIFF or FORM file of chunks whose size counts every byte written, unless `size` says otherwise.
juce::MemoryBlock container (const char* tag, const char* form, const std::vector<Chunk>& chunks,
                             std::optional<juce::uint32> size = std::nullopt)
{
    const auto aiff = std::strcmp (tag, "FORM") == 0;
    juce::MemoryOutputStream body;
    body.write (form, 4);
    writeChunkList (body, aiff, chunks);
    const auto length = size.value_or ((juce::uint32) body.getDataSize());
    juce::MemoryOutputStream file;
    file.write (tag, 4);
    aiff ? file.writeIntBigEndian ((int) length) : file.writeInt ((int) length);
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

// An RF64 file: its sizes in the 'ds64' chunk, the 32-bit ones at -1. Without riffSize or
// dataSize, they are the file's and the sample chunk's own.
juce::MemoryBlock rf64 (const std::vector<Chunk>& chunks, std::optional<juce::int64> riffSize = std::nullopt,
                        std::optional<juce::int64> dataSize = std::nullopt)
{
    juce::MemoryOutputStream rest;
    writeChunkList (rest, false, chunks);
    juce::int64 held = 0;
    for (const auto& chunk : chunks)
        if (std::strcmp (chunk.tag, "data") == 0)
            held = (juce::int64) chunk.body.getSize();

    juce::MemoryOutputStream file;
    file.write ("RF64", 4);
    file.writeInt (-1);
    file.write ("WAVEds64", 8);
    file.writeInt (28);
    file.writeInt64 (riffSize.value_or (4 + 36 + (juce::int64) rest.getDataSize()));
    file.writeInt64 (dataSize.value_or (held));
    file.writeInt64 (0); // the sample count, which readers take from the format
    file.writeInt (0);   // no table of other sizes
    file << rest.getMemoryBlock();
    return file.getMemoryBlock();
}

juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes, size_t cut = 0)
{
    const auto target = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    if (! target.replaceWithData (bytes.getData(), bytes.getSize() - cut))
        return {};
    return target;
}

// A file of chunks after a RIFF/WAVE or FORM/AIFF header whose size counts every byte written;
// each chunk is padded to an even length, and the file may end `cut` bytes short of it all.
juce::File writeChunks (const juce::String& name, bool aiff, const std::vector<Chunk>& chunks, size_t cut = 0)
{
    return writeBytes (name, container (aiff ? "FORM" : "RIFF", aiff ? "AIFF" : "WAVE", chunks), cut);
}

// Stereo at 44.1 kHz: two sines, so a channel swapped or a frame misread shows; 16-bit, or the
// same values as 32-bit floating point.
juce::MemoryBlock samples (bool bigEndian, bool floatingPoint = false)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames; ++i)
        for (const auto step : { 0.05, 0.031 })
        {
            const auto value = (short) (12000.0 * std::sin (step * i));
            if (! floatingPoint)
                bigEndian ? out.writeShortBigEndian (value) : out.writeShort (value);
            else
                bigEndian ? out.writeFloatBigEndian (value / 32768.0f) : out.writeFloat (value / 32768.0f);
        }
    return out.getMemoryBlock();
}

juce::MemoryBlock wavFormat (int bits = 16, size_t length = 16, int channels = 2, int format = 1)
{
    juce::MemoryOutputStream out;
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    return { out.getData(), length };
}

// WAVE_FORMAT_EXTENSIBLE of 16-bit integer samples, front left and right.
juce::MemoryBlock extensibleFormat()
{
    juce::MemoryOutputStream out;
    out << wavFormat (16, 16, 2, 0xfffe);
    out.writeShort (22); // what follows
    out.writeShort (16); // valid bits
    out.writeInt (3);    // channel mask
    out.write ("\x01\0\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71", 16); // the integer samples' sub-format
    return out.getMemoryBlock();
}

// The common chunk; with a compression type it is AIFF-C's, with an empty name after it.
juce::MemoryBlock aiffCommon (int bits = 16, juce::uint32 declaredFrames = frames, const char* compression = nullptr, short channels = 2)
{
    juce::MemoryOutputStream out;
    out.writeShortBigEndian (channels);
    out.writeIntBigEndian ((int) declaredFrames);
    out.writeShortBigEndian ((short) bits);
    out.write ("\x40\x0e\xac\x44\0\0\0\0\0\0", 10); // 44100 as an 80-bit extended float
    if (compression != nullptr)
    {
        out.write (compression, 4);
        out.writeShort (0); // an empty name, padded to an even length
    }
    return out.getMemoryBlock();
}

// The samples after `offset` bytes that the sound chunk's head says to skip.
juce::MemoryBlock aiffSound (const juce::MemoryBlock& sampleBytes = samples (true), int offset = 0)
{
    juce::MemoryOutputStream out;
    out.writeIntBigEndian (offset);
    out.writeIntBigEndian (0); // block size
    out.writeRepeatedByte (0x55, (size_t) offset);
    out << sampleBytes;
    return out.getMemoryBlock();
}

// Two cue points, as a 'cue ' chunk holds them.
juce::MemoryBlock cuePoints()
{
    juce::MemoryOutputStream out;
    out.writeInt (2);
    for (int id = 1; id <= 2; ++id)
    {
        out.writeInt (id);
        out.writeInt (id * 1000); // position
        out.write ("data", 4);
        out.writeInt (0);
        out.writeInt (0);
        out.writeInt (id * 1000); // sample offset
    }
    return out.getMemoryBlock();
}

// Their labels in a LIST/adtl chunk, as editors write them after the samples.
juce::MemoryBlock cueLabels()
{
    juce::MemoryOutputStream out;
    out.write ("adtl", 4);
    for (const auto& [id, label] : { std::pair { 1, "Verse" }, std::pair { 2, "Chorus" } })
    {
        const auto length = std::strlen (label) + 1;
        out.write ("labl", 4);
        out.writeInt ((int) (4 + length));
        out.writeInt (id);
        out.write (label, length);
        if (length % 2 != 0)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}

std::vector<Chunk> wav (std::vector<Chunk> before, std::vector<Chunk> after = {}, juce::MemoryBlock format = wavFormat(),
                        juce::MemoryBlock data = samples (false))
{
    before.push_back ({ "fmt ", format });
    before.push_back ({ "data", data });
    before.insert (before.end(), after.begin(), after.end());
    return before;
}

std::vector<Chunk> junk (int count)
{
    return std::vector<Chunk> ((size_t) count, Chunk { "JUNK", juce::MemoryBlock (2, true) });
}

juce::MemoryBlock loadOrEmpty (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

struct Case
{
    const char* name;
    bool aiff;
    std::vector<Chunk> chunks;
    size_t cut = 0;
    const char* reason = ""; // empty: renders as the plain file does
};

// A file made byte by byte, for the forms and sizes the chunk list does not write.
struct FileCase
{
    const char* name;
    bool aiff;
    juce::MemoryBlock bytes;
    const char* reason = "";    // empty: renders as the plain file does
    bool floatingPoint = false; // compared with the plain file of the same samples as floating point
};

// Each file is rendered by the built tool in a child with the address limit; what renders must come
// out as the same samples do from a file that holds nothing else.
class RenderToolChunks : public ::testing::Test
{
protected:
    RenderToolChild::ToolRun render (const juce::File& input)
    {
        output.deleteFile();
        return RenderToolChild::runRenderTool ({ "render", "--in", input.getFullPathName(), "--out", output.getFullPathName(), "--seed", "1" },
                                               RenderToolChild::addressLimit);
    }

    // The render of the samples from a WAV file that holds only them, 16-bit or floating point.
    const juce::MemoryBlock& plainRender (bool floatingPoint)
    {
        auto& rendered = plain[floatingPoint ? 1 : 0];
        if (rendered.isEmpty())
        {
            const auto chunks = floatingPoint ? wav ({}, {}, wavFormat (32, 16, 2, 3), samples (false, true)) : wav ({});
            const auto run = render (writeChunks ("plain.wav", false, chunks));
            EXPECT_EQ (run.exitCode, 0) << run.output;
            rendered = loadOrEmpty (output);
            EXPECT_GT (rendered.getSize(), (size_t) frames);
        }
        return rendered;
    }

    void check (const Case& c)
    {
        SCOPED_TRACE (c.name);
        checkRender (writeChunks (c.aiff ? "input.aiff" : "input.wav", c.aiff, c.chunks, c.cut), c.reason, false);
    }

    void check (const FileCase& c)
    {
        SCOPED_TRACE (c.name);
        checkRender (writeBytes (c.aiff ? "input.aiff" : "input.wav", c.bytes), c.reason, c.floatingPoint);
    }

    void checkRender (const juce::File& input, const char* reason, bool floatingPoint)
    {
        const auto& expected = plainRender (floatingPoint);
        ASSERT_FALSE (expected.isEmpty());
        ASSERT_TRUE (input.existsAsFile());
        const auto run = render (input);
        ASSERT_TRUE (run.started);
        EXPECT_FALSE (run.timedOut) << "the tool did not finish";
        EXPECT_EQ (run.signal, 0) << "the tool was ended by a signal\n" << run.output;
        if (juce::String (reason).isEmpty())
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (loadOrEmpty (output) == expected) << "the render differs from the plain file's";
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains (reason)) << run.output;
            EXPECT_FALSE (output.exists());
        }
        input.deleteFile();
        output.deleteFile();
    }

    const juce::File output = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("chunks-output.wav");
    juce::MemoryBlock plain[2];
};
} // namespace

TEST_F (RenderToolChunks, ADamagedChunkBesideTheSamplesNeitherHangsNorCrashesTheTool)
{
    const auto labels = std::vector<Chunk> { { "cue ", cuePoints() }, { "LIST", cueLabels() } };
    const Case cases[] = {
        // Cut inside the last label, at its start and inside the one before: every sample is still there.
        { "cue labels cut 6 bytes short", false, wav ({}, labels), 6 },
        { "cue labels cut 20 bytes short", false, wav ({}, labels), 20 },
        { "cue labels cut 27 bytes short", false, wav ({}, labels), 27 },
        // Chunks that declare about 4 GiB: not to be allocated at that length.
        { "a 'smpl' chunk of 0xFFFFFFF0 bytes", false, wav ({}, { { "smpl", juce::MemoryBlock (60, true), huge } }) },
        { "a 'cue ' chunk of 0xFFFFFFF0 bytes", false, wav ({}, { { "cue ", cuePoints(), huge } }) },
        { "a 'bext' chunk of 0xFFFFFFF0 bytes", false, wav ({}, { { "bext", juce::MemoryBlock (602, true), huge } }) },
        { "an 'inst' chunk of 0xFFFFFFF0 bytes", false, wav ({}, { { "inst", juce::MemoryBlock (7, true), huge } }) },
        { "an AIFF 'INST' chunk of 0xFFFFFFF0 bytes", true,
          { { "COMM", aiffCommon() }, { "SSND", aiffSound() }, { "INST", juce::MemoryBlock (20, true), huge } } },
        // Before the samples, such a chunk hides them.
        { "a 'bext' chunk of 0xFFFFFFF0 bytes before the samples", false, wav ({ { "bext", juce::MemoryBlock (602, true), huge } }), 0,
          "'bext' chunk runs past the end of the file" },
        // Today's refusal of samples the file does not hold, with its reason.
        { "a sample chunk cut short", false, wav ({}), 2, "bytes can hold" },
        { "a sample chunk of 0xFFFFFFFF bytes, as streaming writers leave it", false,
          { { "fmt ", wavFormat() }, { "data", samples (false), 0xffffffff } }, 0, "bytes can hold" },
    };
    for (const auto& c : cases)
        check (c);
}

TEST_F (RenderToolChunks, TheHeaderWalkFindsTheFormatAndTheSamplesAndNothingAfterThem)
{
    auto manyBefore = junk (3);
    manyBefore.push_back ({ "bext", juce::MemoryBlock (602, true) });
    manyBefore.push_back ({ "LIST", text ("INFOISFT\x06\0\0\0Tools\0", 18) });
    auto pastTheWalk = junk (300);
    pastTheWalk.push_back ({ "fmt ", wavFormat (12) });
    auto samplesFarAfterTheFormat = wav ({});
    const auto between = junk (300);
    samplesFarAfterTheFormat.insert (samplesFarAfterTheFormat.begin() + 1, between.begin(), between.end());

    const Case cases[] = {
        // Past the chunks before the format, each padded to an even length.
        { "the format after five other chunks", false, wav (manyBefore) },
        { "a 12-bit format as the ninth chunk", false, wav (junk (8), {}, wavFormat (12)), 0, "12 bits per sample" },
        { "an odd-length chunk before the format", false, wav ({ { "LIST", text ("INFOINAM\x03\0\0\0Hi\0", 15) } }) },
        { "AIFF with odd-length chunks before and between", true,
          { { "NAME", text ("Take", 5) }, { "COMM", aiffCommon() }, { "AUTH", text ("Me", 3) }, { "SSND", aiffSound() } } },
        { "AIFF of 0 bits after an odd-length chunk", true, { { "NAME", text ("Take", 5) }, { "COMM", aiffCommon (0) }, { "SSND", aiffSound() } },
          0, "0 bits per sample" },
        // Only the format before the samples counts, wherever another one stands after them.
        { "a 12-bit format past the walk's 256 chunks", false, wav ({}, pastTheWalk) },
        // The format is looked for among the first chunks only; the samples may lie many chunks after it.
        { "the format past the first 256 chunks", false, wav (junk (300)), 0, "format is not among its first 256 chunks" },
        { "the samples 300 chunks after the format", false, samplesFarAfterTheFormat },
        // A format chunk too short to say what a sample is is not read on into the next chunk.
        { "a 14-byte format chunk", false, wav ({}, {}, wavFormat (16, 14)), 0, "format chunk holds 14 bytes" },
    };
    for (const auto& c : cases)
        check (c);
}

TEST_F (RenderToolChunks, EveryFormTheWalkAcceptsRendersAsTheSameSamplesInAPlainFile)
{
    const auto version = [] { juce::MemoryOutputStream out; out.writeIntBigEndian ((int) 0xa2805140); return out.getMemoryBlock(); }();
    const auto stereo = wavFormat(), mono = wavFormat (16, 16, 1);
    // As RF64 writers leave it: the 32-bit sizes at -1, the real ones in 'ds64'.
    auto rf64Chunks = wav ({}, {}, stereo);
    rf64Chunks[1].declared = 0xffffffff;
    const FileCase cases[] = {
        { "AIFF-C of little-endian 16-bit samples ('sowt')", true,
          container ("FORM", "AIFC", { { "FVER", version }, { "COMM", aiffCommon (16, frames, "sowt") }, { "SSND", aiffSound (samples (false)) } }) },
        { "AIFF-C of 32-bit floating point ('fl32')", true,
          container ("FORM", "AIFC", { { "FVER", version }, { "COMM", aiffCommon (32, frames, "fl32") }, { "SSND", aiffSound (samples (true, true)) } }),
          "", true },
        { "WAVE_FORMAT_EXTENSIBLE of 16-bit samples", false, container ("RIFF", "WAVE", wav ({}, {}, extensibleFormat())) },
        { "RF64", false, rf64 (rf64Chunks) },
        // The format is the last one before the samples: a mono one before it or after the samples is not.
        { "a mono format, then a stereo one before the samples", false, container ("RIFF", "WAVE", wav ({ { "fmt ", mono } }, {}, stereo)) },
        { "a stereo format before the samples, a mono one after them", false, container ("RIFF", "WAVE", wav ({}, { { "fmt ", mono } }, stereo)) },
        // Streaming writers leave the container's size at its largest before they know it.
        { "AIFF whose FORM size is 0xFFFFFFFF", true, container ("FORM", "AIFF", { { "COMM", aiffCommon() }, { "SSND", aiffSound() } }, 0xffffffff) },
    };
    for (const auto& c : cases)
        check (c);
}

TEST_F (RenderToolChunks, AnRf64SizeIsComparedWithWhatTheFileHoldsBeforeAnySum)
{
    // Read as unsigned; 2^63 - 1 and 2^64 - 1 overflow any sum with where the samples start.
    constexpr auto largest = std::numeric_limits<juce::int64>::max();
    const auto stereo = wavFormat();
    auto dataFirst = wav ({}, {}, stereo);
    std::swap (dataFirst[0], dataFirst[1]);
    dataFirst[0].declared = 0xffffffff;
    auto withSizes = wav ({}, {}, stereo);
    withSizes[1].declared = 0xffffffff;

    const FileCase cases[] = {
        { "RF64 as written", false, rf64 (withSizes) },
        // A RIFF size past the file lets the walk run to the file's end.
        { "a RIFF size of 2^63 - 1", false, rf64 (withSizes, largest) },
        { "a RIFF size of -1", false, rf64 (withSizes, -1) },
        // A sample chunk's size past the file is refused, as a 32-bit one is, in (2^63 - 1) / 4 and
        // (2^64 - 1) / 4 frames of 4 bytes.
        { "a sample chunk of 2^63 - 1 bytes", false, rf64 (withSizes, std::nullopt, largest), "declares 2305843009213693951 samples, more than its" },
        { "a sample chunk of -1 bytes", false, rf64 (withSizes, std::nullopt, -1), "declares 4611686018427387903 samples, more than its" },
        { "a sample chunk of 2^63 - 1 bytes before the format", false, rf64 (dataFirst, std::nullopt, largest),
          "the input's 'data' chunk runs past the end of the file, before its format" },
    };
    for (const auto& c : cases)
        check (c);
}

TEST_F (RenderToolChunks, AnAiffDeclaringMoreFramesThanItsSoundChunkHoldsIsRefusedWhateverFollowsIt)
{
    // The sound chunk holds `frames`; the reader would read one more from what follows, or silence.
    const auto common = aiffCommon (16, frames + 1);
    const auto refusal = "the input declares 4001 samples, more than its";
    // Eight channels: a frame of 16 bytes, more than the sound chunk's head of 8 and the offset.
    const juce::MemoryBlock eightChannels ((size_t) frames * 16, true);
    const Case cases[] = {
        { "nothing after the samples", true, { { "COMM", common }, { "SSND", aiffSound() } }, 0, refusal },
        { "a chunk after the samples", true, { { "COMM", common }, { "SSND", aiffSound() }, { "ANNO", text ("A take of the verse.", 20) } }, 0, refusal },
        { "the samples before the common chunk", true, { { "SSND", aiffSound() }, { "COMM", common } }, 0, refusal },
        // The bytes the offset skips hold no frame.
        { "an offset of 4 before the samples", true, { { "COMM", common }, { "SSND", aiffSound (samples (true), 4) } }, 0, refusal },
        { "an offset of 4 before frames of 16 bytes", true,
          { { "COMM", aiffCommon (16, frames + 1, nullptr, 8) }, { "SSND", aiffSound (eightChannels, 4) } }, 0, refusal },
        // The count is the common chunk's, not the sound chunk's bytes (its head among them) in frames.
        { "100 frames more than the sound chunk holds", true, { { "COMM", aiffCommon (16, frames + 100) }, { "SSND", aiffSound() } }, 0,
          "the input declares 4100 samples, more than its" },
    };
    for (const auto& c : cases)
        check (c);
}

// What the framework's reader is given never yields more bytes than it asks for, nor any once the
// stream's end is reached, whatever start and end its maker computed.
TEST (HeaderAndSamplesStream, NeverYieldsMoreThanAskedNorPastItsEnd)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("stretch.bin");
    ASSERT_TRUE (file.replaceWithData (juce::String::repeatedString ("0123456789", 20).toRawUTF8(), 200));
    constexpr auto lowest = std::numeric_limits<juce::int64>::min();
    constexpr auto largest = std::numeric_limits<juce::int64>::max();

    struct StreamCase
    {
        const char* name;
        juce::int64 from, to, length;
    };
    const StreamCase cases[] = {
        { "a stretch of 20 bytes", 80, 100, 10 + 20 },
        { "an end before the start", 80, 40, 10 },
        { "an end whose difference from the start overflows", 80, lowest + 79, 10 },
        { "a start whose difference from the end overflows", lowest + 10, largest - 10, 10 },
        { "an end whose sum with the header overflows", 0, largest, 10 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeaderAndSamplesStream stream (file, juce::MemoryBlock ("headerbyte", 10), c.from, c.to);
        EXPECT_EQ (stream.getTotalLength(), c.length);

        // Room to spare, so that a read of more than asked shows here rather than overwriting the stack.
        char bytes[256] {};
        std::memset (bytes + 4, 'g', sizeof (bytes) - 4);
        EXPECT_EQ (stream.read (bytes, 4), 4);
        EXPECT_EQ (std::memcmp (bytes, "head", 4), 0);
        EXPECT_EQ (std::count (bytes + 4, bytes + sizeof (bytes), 'g'), (std::ptrdiff_t) sizeof (bytes) - 4) << "bytes past those asked for were written";

        // Up to the end in steps of 8 bytes, then nothing.
        juce::int64 total = 4;
        for (int step = 0; step < 100 && ! stream.isExhausted(); ++step)
        {
            const auto got = stream.read (bytes, 8);
            EXPECT_GE (got, 0);
            EXPECT_LE (got, 8);
            total += got;
        }
        EXPECT_EQ (total, c.length);
        EXPECT_EQ (stream.read (bytes, 8), 0);
        EXPECT_TRUE (stream.setPosition (largest));
        EXPECT_EQ (stream.read (bytes, 8), 0);
    }
    file.deleteFile();
}
