#include <gtest/gtest.h>

#include "RenderToolChild.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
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

// A file of chunks after a RIFF/WAVE or FORM/AIFF header whose size counts every byte written;
// each chunk is padded to an even length, and the file may end `cut` bytes short of it all.
juce::File writeChunks (const juce::String& name, bool aiff, const std::vector<Chunk>& chunks, size_t cut = 0)
{
    juce::MemoryOutputStream body;
    body.write (aiff ? "AIFF" : "WAVE", 4);
    for (const auto& chunk : chunks)
    {
        body.write (chunk.tag, 4);
        const auto length = chunk.declared.value_or ((juce::uint32) chunk.body.getSize());
        aiff ? body.writeIntBigEndian ((int) length) : body.writeInt ((int) length);
        body << chunk.body;
        if (chunk.body.getSize() % 2 != 0)
            body.writeByte (0);
    }
    juce::MemoryOutputStream file;
    file.write (aiff ? "FORM" : "RIFF", 4);
    aiff ? file.writeIntBigEndian ((int) body.getDataSize()) : file.writeInt ((int) body.getDataSize());
    file << body.getMemoryBlock();

    const auto target = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    if (! target.replaceWithData (file.getData(), file.getDataSize() - cut))
        return {};
    return target;
}

// 16-bit stereo at 44.1 kHz: two sines, so a channel swapped or a frame misread shows.
juce::MemoryBlock samples (bool bigEndian)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < frames; ++i)
        for (const auto step : { 0.05, 0.031 })
        {
            const auto value = (short) (12000.0 * std::sin (step * i));
            bigEndian ? out.writeShortBigEndian (value) : out.writeShort (value);
        }
    return out.getMemoryBlock();
}

juce::MemoryBlock wavFormat (int bits = 16, size_t length = 16)
{
    juce::MemoryOutputStream out;
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (44100);
    out.writeInt (44100 * 2 * bits / 8);
    out.writeShort ((short) (2 * bits / 8));
    out.writeShort ((short) bits);
    return { out.getData(), length };
}

juce::MemoryBlock aiffCommon (int bits = 16)
{
    juce::MemoryOutputStream out;
    out.writeShortBigEndian (2);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian ((short) bits);
    out.write ("\x40\x0e\xac\x44\0\0\0\0\0\0", 10); // 44100 as an 80-bit extended float
    return out.getMemoryBlock();
}

juce::MemoryBlock aiffSound()
{
    juce::MemoryOutputStream out;
    out.writeIntBigEndian (0); // offset
    out.writeIntBigEndian (0); // block size
    out << samples (true);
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

std::vector<Chunk> wav (std::vector<Chunk> before, std::vector<Chunk> after = {}, juce::MemoryBlock format = wavFormat())
{
    before.push_back ({ "fmt ", format });
    before.push_back ({ "data", samples (false) });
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

    void check (const Case& c)
    {
        SCOPED_TRACE (c.name);
        if (expected.isEmpty())
        {
            const auto plain = render (writeChunks ("plain.wav", false, wav ({})));
            ASSERT_EQ (plain.exitCode, 0) << plain.output;
            expected = loadOrEmpty (output);
            ASSERT_GT (expected.getSize(), (size_t) frames);
        }

        const auto input = writeChunks (c.aiff ? "input.aiff" : "input.wav", c.aiff, c.chunks, c.cut);
        ASSERT_TRUE (input.existsAsFile());
        const auto run = render (input);
        ASSERT_TRUE (run.started);
        EXPECT_FALSE (run.timedOut) << "the tool did not finish";
        EXPECT_EQ (run.signal, 0) << "the tool was ended by a signal\n" << run.output;
        if (juce::String (c.reason).isEmpty())
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (loadOrEmpty (output) == expected) << "the render differs from the plain file's";
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains (c.reason)) << run.output;
            EXPECT_FALSE (output.exists());
        }
        input.deleteFile();
        output.deleteFile();
    }

    const juce::File output = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("chunks-output.wav");
    juce::MemoryBlock expected;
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
