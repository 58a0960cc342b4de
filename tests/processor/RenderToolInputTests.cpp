/*
 * Checks what the render tool accepts and refuses, at two levels: preset loading, input reading
 * and option parsing are called in this process, and the built tool is run in a child. Helpers
 * write small audio files to the temp folder, then change the header or stretch the file with a
 * hole, so that the declared length and the bytes present can be set apart. Tables of cases pair
 * such a file with the words its refusal must contain, an empty reason meaning success. The file
 * names are fixed and reused from case to case, so a case makes its file just before using it.
 */
#include <gtest/gtest.h>

#include "common/BoundedXml.h"
#include "processor/PluginProcessor.h"
#include "render/InputAudio.h"
#include "render/PresetChoice.h"
#include "render/RenderOptions.h"
#include "RenderToolChild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

// The render tool fails when it could not do what it was asked: a preset it could not load, an
// input whose header promises more than the file holds.
namespace
{
float lowpassOf (CairnV1AudioProcessor& processor)
{
    // The parameter holds its value as 0 to 1; converting it back gives Hz, the unit the preset
    // text is written in.
    auto* parameter = processor.parameterState.getParameter ("lowpassFrequency");
    return parameter->convertFrom0to1 (parameter->getValue());
}

// The root tag matters: the same kind of text under another root is expected to be refused as no
// preset of this plug-in.
juce::String presetWithLowpass (float hz)
{
    return "<NRVTessary><PARAM id=\"lowpassFrequency\" value=\"" + juce::String (hz) + "\"/></NRVTessary>";
}

// A short file written by the framework's own writer for the format.
juce::File writeAudio (juce::AudioFormat& format, const juce::String& name, double rate, int channels, int bits, int samples)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    // An output stream on an existing file starts at its end, so a file left under this name would
    // be added to instead of replaced.
    file.deleteFile();
    juce::AudioBuffer<float> audio (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, 0.5f * (float) std::sin (0.05 * i));
    // The writer owns the stream and completes the header when it is destroyed. That happens as
    // this function returns, so callers must not look at the file's size or header before then.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) channels, bits, {}, 0));
    // Failure comes back as an empty File, which callers compare with juce::File() before they go
    // on.
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, samples))
        return {};
    return file;
}

// A plain byte search, not a walk over chunks: the first match at or after `from` counts, even
// inside another chunk's body. When the tag is missing the result is the block's size, so callers
// test for an offset at or past the end.
size_t find (const juce::MemoryBlock& bytes, const char* tag, size_t from = 0)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    // Written as i + 4 <= size because size - 4 would wrap round for a block of fewer than four
    // bytes.
    for (size_t i = from; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, tag, 4) == 0)
            return i;
    return bytes.getSize();
}

// Overwrites four bytes in place, lowest first, as RIFF sizes are stored: 16004 (0x3e84) becomes
// 84 3e 00 00. The block must already reach at + 4.
void putLittle32 (juce::MemoryBlock& bytes, size_t at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

// The same for AIFF and FLAC, highest byte first: 16004 becomes 00 00 3e 84.
void putBig32 (juce::MemoryBlock& bytes, size_t at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * (3 - i))) & 0xff);
}

// The file with its header changed to declare the given number of samples (frames).
bool declare (const juce::File& file, juce::int64 samples)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;

    // The extension picks the header layout, so a file must carry the one that belongs to its
    // format.
    if (file.hasFileExtension ("wav"))
    {
        const auto format = find (bytes, "fmt ");
        const auto data = find (bytes, "data");
        if (data >= bytes.getSize())
            return false;
        // From the 'fmt ' tag, the 8-byte chunk head and 12 bytes of fields lead to the block
        // align at +20, which is the bytes in one frame. The casts through uint8 keep a byte of
        // 0x80 or more from being sign-extended.
        const auto bytesPerFrame = (juce::uint32) (juce::uint8) bytes[format + 20] | ((juce::uint32) (juce::uint8) bytes[format + 21] << 8);
        // Only the sample chunk's size changes; the RIFF size stays as written. For 4001 frames of
        // 16-bit stereo this stores 16004. The product has to fit 32 unsigned bits: 1.2e9 frames
        // of 8-bit stereo give 2.4e9, which does, though it would not fit a signed int.
        putLittle32 (bytes, data + 4, (juce::uint32) (samples * bytesPerFrame));
    }
    else if (file.hasFileExtension ("aiff"))
    {
        const auto common = find (bytes, "COMM");
        const auto sound = find (bytes, "SSND");
        if (sound >= bytes.getSize())
            return false;
        // Past the 'COMM' tag and its size, the channels are at +8, the frame count at +10 and the
        // bits per sample at +14, all big-endian.
        const auto channels = ((juce::uint8) bytes[common + 8] << 8) | (juce::uint8) bytes[common + 9];
        const auto bits = ((juce::uint8) bytes[common + 14] << 8) | (juce::uint8) bytes[common + 15];
        putBig32 (bytes, common + 10, (juce::uint32) samples);
        // Both chunks are raised together so that they agree with each other and only the file's
        // real size contradicts them. The extra 8 are the sound chunk's own offset and block size
        // fields: 4001 frames of 24-bit stereo give 4001 * 2 * 3 + 8 = 24014.
        putBig32 (bytes, sound + 4, (juce::uint32) (samples * channels * (bits / 8) + 8));
    }
    else if (file.hasFileExtension ("flac"))
    {
        // STREAMINFO follows "fLaC" and its block header; the total is its bits 108 to 143.
        if (bytes.getSize() < 26 || find (bytes, "fLaC") != 0)
            return false;
        // STREAMINFO begins at byte 8, so bit 108 is the low half of byte 21 and the other 32 bits
        // fill bytes 22 to 25. The high half of byte 21 belongs to the bits per sample and has to
        // be kept.
        bytes[21] = (char) (((juce::uint8) bytes[21] & 0xf0) | ((samples >> 32) & 0x0f));
        putBig32 (bytes, 22, (juce::uint32) (samples & 0xffffffff));
    }
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

// The length the framework's own reader takes from the header, or -1 when no basic format opens
// the file.
juce::int64 declaredLength (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader == nullptr ? -1 : reader->lengthInSamples;
}

// A WAV or AIFF header written by hand, for the frames the framework's writers will not write; the
// samples are a hole of zeros up to the declared length, so a long file costs nothing.
struct Header
{
    // The cases fill this struct by position, so the order of the fields is part of its use: a
    // field added or moved in the middle silently changes what the rows mean.
    bool aiff = false;
    int channels = 2;
    int bits = 16;
    bool floatingPoint = false; // WAV only
    // Must not be zero for an AIFF: the loop that normalises it in writeHeader ends only when it
    // finds a set bit.
    juce::uint32 rate = 44100;
    juce::int64 frames = 1000;
    bool soundFirst = false; // AIFF: the sound chunk before the common chunk
};

juce::File writeHeader (const Header& h, const juce::String& name)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.deleteFile();
    // Bits are rounded up to whole bytes, as the formats store them: 12 bits take 2 bytes, 20 take
    // 3, and 0 bits take none, so such a file has no sample bytes at all. The frames are 64-bit,
    // which keeps the product from overflowing an int.
    const auto dataBytes = h.frames * h.channels * ((h.bits + 7) / 8);
    juce::MemoryOutputStream out;

    if (! h.aiff)
    {
        out.write ("RIFF", 4);
        // 4 bytes for "WAVE", 24 for the format chunk with its head, 8 for the sample chunk's
        // head, then the samples.
        out.writeInt ((int) (4 + 24 + 8 + dataBytes));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        // Format 3 is IEEE floating point, 1 is integer PCM.
        out.writeShort (h.floatingPoint ? 3 : 1);
        out.writeShort ((short) h.channels);
        out.writeInt ((int) h.rate);
        // Computed unsigned, because a rate of 2.1 GHz times 4 bytes a frame passes 32 bits;
        // unsigned arithmetic wraps there, where signed overflow would be undefined.
        out.writeInt ((int) (h.rate * (juce::uint32) (h.channels * ((h.bits + 7) / 8))));
        out.writeShort ((short) (h.channels * ((h.bits + 7) / 8)));
        out.writeShort ((short) h.bits);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
    }
    else
    {
        // Built apart so that the two chunks can be put in either order below.
        juce::MemoryOutputStream common, sound;
        common.write ("COMM", 4);
        common.writeIntBigEndian (18);
        common.writeShortBigEndian ((short) h.channels);
        common.writeIntBigEndian ((int) h.frames);
        common.writeShortBigEndian ((short) h.bits);
        // The rate as an 80-bit extended float: exponent, then the mantissa's top 32 bits.
        int shift = 0;
        // Shifts the rate until its top bit is set, as the format's explicit leading bit requires.
        // 44100 (0xac44) needs 16 shifts, which gives the mantissa 0xac440000 and the exponent
        // 16383 + 31 - 16 = 16398, since 44100 lies between 2^15 and 2^16.
        while (((h.rate << shift) & 0x80000000u) == 0)
            ++shift;
        common.writeShortBigEndian ((short) (16383 + 31 - shift));
        common.writeIntBigEndian ((int) (h.rate << shift));
        common.writeIntBigEndian (0);
        sound.write ("SSND", 4);
        // The declared size includes the two 4-byte fields written next, the offset and the block
        // size, both zero.
        sound.writeIntBigEndian ((int) (8 + dataBytes));
        sound.writeIntBigEndian (0);
        sound.writeIntBigEndian (0);

        out.write ("FORM", 4);
        out.writeIntBigEndian ((int) (4 + common.getDataSize() + sound.getDataSize() + dataBytes));
        out.write ("AIFF", 4);
        // The sound chunk's samples follow its header, so a sound chunk first has them before the common chunk.
        if (h.soundFirst)
        {
            out << sound.getMemoryBlock();
            // These zeros are really written, in memory first, since a hole can only lie at the
            // end of the file. Rows that put the sound chunk first should therefore stay small.
            out.writeRepeatedByte (0, (size_t) dataBytes);
            out << common.getMemoryBlock();
        }
        else
        {
            out << common.getMemoryBlock() << sound.getMemoryBlock();
        }
    }

    if (! file.replaceWithData (out.getData(), out.getDataSize()))
        return {};
    // With the sound chunk first the samples are already in the stream and the size stays as it
    // is; otherwise the file still lacks them.
    const auto size = (juce::int64) out.getDataSize() + (h.aiff && h.soundFirst ? 0 : dataBytes);
    // Extending a file with truncate makes the new part read as zeros without writing it.
    if (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size) != 0)
        return {};
    return file;
}

} // namespace

// Loads the same file once by name and once by path, into separate processors, and expects the
// same outcome. The name lookup may not hide or reword a failure.
TEST (RenderToolPresetChoice, APresetByNameThatCannotBeLoadedFailsAsTheSameFileDoes)
{
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
        const char* reason; // empty: it loads
    };
    // The oversized and the document type rows hold an otherwise good preset, so only the property
    // they are named for can cause the refusal. A FIFO without a writer would block an ordinary
    // open, and /dev/zero never ends, so both must be turned away before they are read.
    const Case cases[] = {
        { "good", [] (const juce::File& f) { return f.replaceWithText (presetWithLowpass (1234.0f)); }, "" },
        { "FIFO", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; }, "not a regular file" },
        { "link to /dev/zero", [] (const juce::File& f) { return juce::File ("/dev/zero").createSymbolicLink (f, false); }, "not a regular file" },
        { "over the bound", [] (const juce::File& f) { return f.replaceWithText (presetWithLowpass (1234.0f) + juce::String::repeatedString (" ", (int) BoundedXml::maxBytes)); }, "larger than" },
        { "document type", [] (const juce::File& f) { return f.replaceWithText ("<!DOCTYPE p [<!ENTITY e \"1\">]>" + presetWithLowpass (1234.0f)); }, "document type" },
        { "not XML", [] (const juce::File& f) { return f.replaceWithText ("no preset at all"); }, "not a preset of this plug-in" },
        { "another root", [] (const juce::File& f) { return f.replaceWithText ("<config><tooltips attr=\"0\"/></config>"); }, "not a preset of this plug-in" },
    };

    FileManager files;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the whole presets folder, so that a file left by the case before cannot be what
        // the name finds.
        files.getPresetsDir().deleteRecursively();
        const auto file = files.getPresetsDir().getChildFile ("Chosen.tessary");
        ASSERT_TRUE (c.make (file));

        CairnV1AudioProcessor byName, byFile;
        // Kept to show later that a refused preset left the parameter as it was.
        const auto before = lowpassOf (byName);
        RenderOptions named, filed;
        named.presetName = "chosen"; // found ignoring case, as the tool allows
        filed.presetFile = file;
        const auto nameError = PresetChoice::apply (byName, named);
        const auto fileError = PresetChoice::apply (byFile, filed);

        // Also carries the later checks over to the load by path: only nameError is examined
        // below, and fileError is equal to it.
        EXPECT_EQ (nameError, fileError);
        if (juce::String (c.reason).isEmpty())
        {
            EXPECT_TRUE (nameError.isEmpty()) << nameError;
            // The value passes through the 0 to 1 range and back, so it is compared within 1 Hz.
            EXPECT_NEAR (lowpassOf (byName), 1234.0f, 1.0f);
        }
        else
        {
            EXPECT_TRUE (nameError.contains (c.reason)) << nameError;
            EXPECT_TRUE (nameError.contains (file.getFullPathName())) << nameError;
            // Exact on purpose: after a refusal nothing may have been set, not even to a nearby
            // value.
            EXPECT_EQ (lowpassOf (byName), before);
        }
    }
    files.getPresetsDir().deleteRecursively();
}

TEST (RenderToolInput, ADeclaredLengthTheFileCannotHoldOrLongerThanAnHourIsRefused)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        const char* name;
        // A reference, so the format objects above must outlive the table.
        juce::AudioFormat& format;
        const char* extension;
        double rate;
        int bits;
        juce::int64 declared; // 0: as written
        const char* reason;   // empty: read in full
        bool holdsDeclared = false; // the file made long enough (a hole of zeros) to hold what it declares
    };
    constexpr int written = 4000;
    // The rows keep the two bounds apart. 1.2e9 frames at 384 kHz last 3125 seconds, under an
    // hour, so only the missing bytes can refuse them. 3600 * 8000 frames are exactly an hour, and
    // one more is refused as too long only when the file holds them; otherwise the missing bytes
    // are reported. FLAC is compressed, so its size does not tell its length, and the expected
    // reason names the 4000 frames found instead.
    const Case cases[] = {
        { "WAV as written", wav, "wav", 44100.0, 16, 0, "" },
        { "AIFF as written", aiff, "aiff", 44100.0, 24, 0, "" },
        { "FLAC as written", flac, "flac", 44100.0, 16, 0, "" },
        { "Ogg Vorbis as written", ogg, "ogg", 44100.0, 16, 0, "" },
        { "8-bit WAV as written", wav, "wav", 44100.0, 8, 0, "" },
        { "24-bit WAV as written", wav, "wav", 44100.0, 24, 0, "" },
        { "32-bit floating-point WAV as written", wav, "wav", 44100.0, 32, 0, "" },
        { "8-bit AIFF as written", aiff, "aiff", 44100.0, 8, 0, "" },
        { "WAV declaring one frame more", wav, "wav", 44100.0, 16, written + 1, "bytes can hold" },
        { "WAV declaring 1.2e9 frames", wav, "wav", 384000.0, 8, 1200000000, "bytes can hold" },
        { "AIFF declaring one frame more", aiff, "aiff", 44100.0, 24, written + 1, "bytes can hold" },
        { "AIFF declaring a million frames", aiff, "aiff", 44100.0, 24, 1000000, "bytes can hold" },
        { "FLAC declaring a million frames", flac, "flac", 44100.0, 16, 1000000, "holds only 4000" },
        { "FLAC declaring one frame more", flac, "flac", 44100.0, 16, written + 1, "holds only 4000" },
        // An hour is counted at the file's own rate, once the file holds what it declares.
        { "an hour at 8 kHz", wav, "wav", 8000.0, 16, 3600 * 8000, "bytes can hold" },
        { "one frame over an hour at 8 kHz", wav, "wav", 8000.0, 16, 3600 * 8000 + 1, "longer than an hour", true },
        { "one frame over an hour at 8 kHz, not held", wav, "wav", 8000.0, 16, 3600 * 8000 + 1, "bytes can hold" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeAudio (c.format, juce::String ("input.") + c.extension, c.rate, 2, c.bits, written);
        ASSERT_NE (file, juce::File());
        if (c.declared != 0)
        {
            ASSERT_TRUE (declare (file, c.declared));
            // If the framework's reader corrected the length by itself, the row would pass without
            // testing the tool's own check.
            ASSERT_EQ (declaredLength (file), c.declared) << "the framework's reader believes the header";
        }
        // Adds just the missing frames: for 28800001 declared, 28796001 more at 4 bytes each, or
        // 115184004 bytes, all of them a hole.
        if (c.holdsDeclared) // the samples are the file's last chunk: 2 channels of c.bits
            ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (file.getSize() + (c.declared - written) * 2 * c.bits / 8)), 0);

        // The buffer and the two values after it are filled in by read; the rate starts at 0 so
        // that one left unset would show.
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        bool floatingPoint = true;
        const auto error = InputAudio::read (file, audio, rate, floatingPoint);
        if (juce::String (c.reason).isEmpty())
        {
            EXPECT_TRUE (error.isEmpty()) << error;
            EXPECT_EQ (audio.getNumSamples(), declaredLength (file));
            EXPECT_EQ (audio.getNumChannels(), 2);
            EXPECT_EQ (rate, c.rate);
        }
        else
        {
            EXPECT_TRUE (error.contains (c.reason)) << error;
            // The buffer may have no more frames than the file really holds, which shows that the
            // header's number was not used to size it.
            EXPECT_LE (audio.getNumSamples(), written) << "nothing of the declared length was allocated";
        }
        file.deleteFile();
    }
}

TEST (RenderToolInput, AnInputThatIsNoRegularFileIsRefusedAtOnce)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("special-inputs");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
    };
    const Case cases[] = {
        { "FIFO with no writer", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; } },
        { "link to /dev/zero", [] (const juce::File& f) { return juce::File ("/dev/zero").createSymbolicLink (f, false); } },
        { "folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile ("input.wav");
        ASSERT_TRUE (c.make (file));

        // Run apart, so that a read that blocks fails the test instead of holding the program.
        auto result = std::make_shared<std::promise<juce::String>>();
        // Promise and file are copied into the thread, which may outlive this test if its read
        // blocks. References to locals would then point at a stack frame that is gone.
        auto answer = result->get_future();
        std::thread ([file, result]
                     {
                         juce::AudioBuffer<float> audio;
                         double rate = 0.0;
                         bool floatingPoint = false;
                         result->set_value (InputAudio::read (file, audio, rate, floatingPoint));
                     })
            .detach();
        // Waits with a limit and asks for the answer only once it is ready. The thread is detached
        // because joining one that blocks would hang the test run.
        ASSERT_EQ (answer.wait_for (std::chrono::seconds (5)), std::future_status::ready) << "the read blocked";
        EXPECT_TRUE (answer.get().contains ("not a regular file"));

        // The folder row needs a recursive delete; the FIFO and the link are removed as single
        // entries, which also frees the name for the next row.
        if (file.isDirectory())
            file.deleteRecursively();
        else
            file.deleteFile();
    }
    folder.deleteRecursively();
}

// Runs the built tool with an address limit, so an attempt to allocate by the header's numbers
// ends in a failure the test can see. Success is exit code 0 with an output file; refusal is exit
// code 1, the reason, the input's path and no output.
TEST (RenderToolInput, TheToolRefusesAnInputItCannotRenderRightBeforeItReadsOrAllocates)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto output = temp.getChildFile ("render-tool-output.wav");
    juce::WavAudioFormat wav;
    constexpr juce::int64 gib = (juce::int64) 1 << 30;

    struct Case
    {
        const char* name;
        // Called only when the row's turn comes, as the rows share the names input.wav and
        // input.aiff.
        std::function<juce::File()> make;
        juce::StringArray options;
        const char* reason; // empty: it renders
        juce::int64 addressLimit = RenderToolChild::addressLimit;
    };
    // Turns a header into a maker for the table. The inner lambda copies h, which is a parameter
    // and gone once the outer one returns.
    const auto header = [] (Header h) { return [h] { return writeHeader (h, h.aiff ? "input.aiff" : "input.wav"); }; };
    // The sizes are chosen so that one bound decides. 2800 s at 768 kHz are 2150400000 frames,
    // just over the largest int, 2147483647, though the input is shorter than an hour. 2881
    // channels of 16 bits make a frame of 5762 bytes, just over a pass of 5760. 257 channels are
    // refused by their count, while 256 get as far as the memory budget. Half an hour of 48 kHz
    // stereo takes 691200000 bytes as floats, so 1 GiB has room for one such buffer but not two.
    const Case cases[] = {
        { "16-bit WAV", [&wav] { return writeAudio (wav, "input.wav", 44100.0, 2, 16, 4000); }, {}, "" },
        { "8 kHz for 1 s at 768 kHz", header ({ false, 2, 16, false, 8000, 8000 }), { "--rate", "768000" }, "" },
        // Without --rate the file's own rate is the processing rate, and takes the same bounds.
        { "8 kHz", header ({ false, 2, 16, false, 8000, 3000 }), {}, "" },
        { "768 kHz", header ({ false, 2, 16, false, 768000, 3000 }), {}, "" },
        { "1 Hz", header ({ false, 2, 16, false, 1, 3000 }), {}, "a sample rate between 8000 and 768000" },
        { "7999 Hz", header ({ false, 2, 16, false, 7999, 3000 }), {}, "a sample rate between 8000 and 768000" },
        { "2.1 GHz", header ({ false, 2, 16, false, 2100000000, 3000 }), {}, "a sample rate between 8000 and 768000" },
        { "1 Hz, then 48 kHz", header ({ false, 2, 16, false, 1, 300 }), { "--rate-change", "0:48000" }, "a sample rate between 8000 and 768000" },
        // The framework's readers decode 8, 16, 24 and 32 bits (32 also as floating point), nothing else.
        { "AIFF of 0 bits, its sound chunk first", header ({ true, 1, 0, false, 44100, 1000, true }), {}, "0 bits per sample" },
        { "AIFF of 0 bits, its common chunk first", header ({ true, 1, 0, false, 44100, 1000, false }), {}, "0 bits per sample" },
        { "WAV of 12 bits", header ({ false, 1, 12, false, 44100, 44100 }), {}, "12 bits per sample" },
        { "WAV of 20 bits", header ({ false, 2, 20, false, 44100, 44100 }), {}, "20 bits per sample" },
        { "AIFF of 64 bits", header ({ true, 2, 64, false, 44100, 44100 }), {}, "64 bits per sample" },
        { "WAV of 16-bit floating point", header ({ false, 2, 16, true, 44100, 44100 }), {}, "16-bit floating point" },
        // The readers copy 5760 bytes a pass: a larger frame is copied 0 frames at a time, for ever.
        { "WAV of 2881 channels", header ({ false, 2881, 16, false, 44100, 3 }), {}, "2881 channels" },
        { "WAV of 257 channels", header ({ false, 257, 8, false, 44100, 3 }), {}, "257 channels" },
        // The output at the processing rate, and after a change of rate, must fit the tool's buffers.
        { "3000 frames at 1 Hz at 768 kHz", header ({ false, 2, 16, false, 1, 3000 }), { "--rate", "768000" }, "more samples than" },
        { "8 kHz for 2800 s at 768 kHz", header ({ false, 2, 16, false, 8000, 8000 * 2800 }), { "--rate", "768000" }, "more samples than" },
        { "8 kHz for 2800 s, then 768 kHz", header ({ false, 2, 16, false, 8000, 8000 * 2800 }), { "--rate-change", "0:768000" }, "more samples than" },
        { "256 channels at 48 kHz for 200 s", header ({ false, 256, 8, false, 48000, 48000 * 200 }), {}, "memory budget" },
        // Within the budget, but not within what the machine gives: a failure, not an abort.
        { "48 kHz for 30 min with 1 GiB", header ({ false, 2, 16, false, 48000, 48000 * 1800 }), {}, "not enough memory", gib },
        { "folder", [temp] { const auto f = temp.getChildFile ("input-folder.wav"); f.createDirectory(); return f; }, {}, "not a regular file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
#if defined(__SANITIZE_ADDRESS__)
        // No address limit can be set under the address sanitizer (see runRenderTool): this row
        // would render half an hour.
        if (c.addressLimit < RenderToolChild::addressLimit)
            continue;
#endif
        const auto input = c.make();
        // Tests exists, not existsAsFile, because one row makes a folder.
        ASSERT_TRUE (input.exists());
        // Without this an output left by an earlier run could pass for this one's, or make a
        // refusal look as if it had written something.
        output.deleteFile();

        auto args = juce::StringArray { "render", "--in", input.getFullPathName(), "--out", output.getFullPathName() };
        args.addArray (c.options);
        const auto run = RenderToolChild::runRenderTool (args, c.addressLimit);
        ASSERT_TRUE (run.started);
        EXPECT_FALSE (run.timedOut) << "the tool did not finish";
        // A signal is checked apart from the exit code, so that a crash or an abort is not taken
        // for an orderly refusal.
        EXPECT_EQ (run.signal, 0) << "the tool was ended by a signal\n" << run.output;

        if (juce::String (c.reason).isEmpty())
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (output.existsAsFile());
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains (c.reason)) << run.output;
            EXPECT_TRUE (run.output.contains (input.getFullPathName())) << run.output;
            // A refused input must not leave even an empty or partial output behind.
            EXPECT_FALSE (output.exists());
        }
        if (input.isDirectory())
            input.deleteRecursively();
        else
            input.deleteFile();
    }
    output.deleteFile();
}

// The host's new rate takes the same bounds as the first one, and is refused before anything runs.
TEST (RenderToolOptions, ARateChangeToARateOutsideTheRenderRatesIsRefused)
{
    juce::WavAudioFormat wav;
    // A real, readable file, so that the rate is the only thing in the arguments to object to.
    const auto input = writeAudio (wav, "input.wav", 44100.0, 2, 16, 100);
    ASSERT_NE (input, juce::File());
    const auto output = input.getSiblingFile ("output.wav");

    struct Case
    {
        const char* value;
        bool accepted;
    };
    // The bounds themselves are allowed: 7999 is refused and 8000 accepted, and 768000 is the
    // highest rate that passes.
    const Case cases[] = {
        { "0.5:1", false }, { "0.5:7999", false }, { "0.5:900000", false }, { "0.5:8000", true }, { "0.5:768000", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        RenderOptions options;
        const auto error = RenderOptions::parse ({ "render", "--in", input.getFullPathName(), "--out", output.getFullPathName(), "--rate-change", c.value },
                                                 options);
        if (c.accepted)
        {
            EXPECT_TRUE (error.isEmpty()) << error;
            ASSERT_TRUE (options.rateChange.has_value());
            // The second member of rateChange is the rate, the part after the colon: "0.5:8000"
            // must give 8000.
            EXPECT_EQ (options.rateChange->second, juce::String (c.value).fromFirstOccurrenceOf (":", false, false).getDoubleValue());
        }
        else
        {
            // The whole message is compared, so a change to its wording or to either bound has to
            // be made here too.
            EXPECT_EQ (error, juce::String ("--rate-change needs SECONDS:HZ, with a sample rate between 8000 and 768000"));
        }
    }
    // Parsing alone must not create the output, not even for the accepted values.
    EXPECT_FALSE (output.exists());
}
