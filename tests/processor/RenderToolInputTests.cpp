#include <gtest/gtest.h>

#include "common/BoundedXml.h"
#include "processor/PluginProcessor.h"
#include "render/InputAudio.h"
#include "render/PresetChoice.h"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

// The render tool fails when it could not do what it was asked: a preset it could not load, an
// input whose header promises more than the file holds.
namespace
{
float lowpassOf (CairnV1AudioProcessor& processor)
{
    auto* parameter = processor.parameterState.getParameter ("lowpassFrequency");
    return parameter->convertFrom0to1 (parameter->getValue());
}

juce::String presetWithLowpass (float hz)
{
    return "<NRVTessary><PARAM id=\"lowpassFrequency\" value=\"" + juce::String (hz) + "\"/></NRVTessary>";
}

// A short file written by the framework's own writer for the format.
juce::File writeAudio (juce::AudioFormat& format, const juce::String& name, double rate, int channels, int bits, int samples)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.deleteFile();
    juce::AudioBuffer<float> audio (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, 0.5f * (float) std::sin (0.05 * i));
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, samples))
        return {};
    return file;
}

size_t find (const juce::MemoryBlock& bytes, const char* tag, size_t from = 0)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = from; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, tag, 4) == 0)
            return i;
    return bytes.getSize();
}

void putLittle32 (juce::MemoryBlock& bytes, size_t at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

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

    if (file.hasFileExtension ("wav"))
    {
        const auto format = find (bytes, "fmt ");
        const auto data = find (bytes, "data");
        if (data >= bytes.getSize())
            return false;
        const auto bytesPerFrame = (juce::uint32) (juce::uint8) bytes[format + 20] | ((juce::uint32) (juce::uint8) bytes[format + 21] << 8);
        putLittle32 (bytes, data + 4, (juce::uint32) (samples * bytesPerFrame));
    }
    else if (file.hasFileExtension ("aiff"))
    {
        const auto common = find (bytes, "COMM");
        const auto sound = find (bytes, "SSND");
        if (sound >= bytes.getSize())
            return false;
        const auto channels = ((juce::uint8) bytes[common + 8] << 8) | (juce::uint8) bytes[common + 9];
        const auto bits = ((juce::uint8) bytes[common + 14] << 8) | (juce::uint8) bytes[common + 15];
        putBig32 (bytes, common + 10, (juce::uint32) samples);
        putBig32 (bytes, sound + 4, (juce::uint32) (samples * channels * (bits / 8) + 8));
    }
    else if (file.hasFileExtension ("flac"))
    {
        // STREAMINFO follows "fLaC" and its block header; the total is its bits 108 to 143.
        if (bytes.getSize() < 26 || find (bytes, "fLaC") != 0)
            return false;
        bytes[21] = (char) (((juce::uint8) bytes[21] & 0xf0) | ((samples >> 32) & 0x0f));
        putBig32 (bytes, 22, (juce::uint32) (samples & 0xffffffff));
    }
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

juce::int64 declaredLength (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader == nullptr ? -1 : reader->lengthInSamples;
}
} // namespace

TEST (RenderToolPresetChoice, APresetByNameThatCannotBeLoadedFailsAsTheSameFileDoes)
{
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
        const char* reason; // empty: it loads
    };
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
        files.getPresetsDir().deleteRecursively();
        const auto file = files.getPresetsDir().getChildFile ("Chosen.tessary");
        ASSERT_TRUE (c.make (file));

        CairnV1AudioProcessor byName, byFile;
        const auto before = lowpassOf (byName);
        RenderOptions named, filed;
        named.presetName = "chosen"; // found ignoring case, as the tool allows
        filed.presetFile = file;
        const auto nameError = PresetChoice::apply (byName, named);
        const auto fileError = PresetChoice::apply (byFile, filed);

        EXPECT_EQ (nameError, fileError);
        if (juce::String (c.reason).isEmpty())
        {
            EXPECT_TRUE (nameError.isEmpty()) << nameError;
            EXPECT_NEAR (lowpassOf (byName), 1234.0f, 1.0f);
        }
        else
        {
            EXPECT_TRUE (nameError.contains (c.reason)) << nameError;
            EXPECT_TRUE (nameError.contains (file.getFullPathName())) << nameError;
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
        juce::AudioFormat& format;
        const char* extension;
        double rate;
        int bits;
        juce::int64 declared; // 0: as written
        const char* reason;   // empty: read in full
    };
    constexpr int written = 4000;
    const Case cases[] = {
        { "WAV as written", wav, "wav", 44100.0, 16, 0, "" },
        { "AIFF as written", aiff, "aiff", 44100.0, 24, 0, "" },
        { "FLAC as written", flac, "flac", 44100.0, 16, 0, "" },
        { "Ogg Vorbis as written", ogg, "ogg", 44100.0, 16, 0, "" },
        { "WAV declaring one frame more", wav, "wav", 44100.0, 16, written + 1, "bytes can hold" },
        { "WAV declaring 1.2e9 frames", wav, "wav", 384000.0, 8, 1200000000, "bytes can hold" },
        { "AIFF declaring one frame more", aiff, "aiff", 44100.0, 24, written + 1, "bytes can hold" },
        { "AIFF declaring a million frames", aiff, "aiff", 44100.0, 24, 1000000, "bytes can hold" },
        { "FLAC declaring a million frames", flac, "flac", 44100.0, 16, 1000000, "holds only 4000" },
        { "FLAC declaring one frame more", flac, "flac", 44100.0, 16, written + 1, "holds only 4000" },
        // An hour is counted at the file's own rate.
        { "an hour at 8 kHz", wav, "wav", 8000.0, 16, 3600 * 8000, "bytes can hold" },
        { "one frame over an hour at 8 kHz", wav, "wav", 8000.0, 16, 3600 * 8000 + 1, "longer than an hour" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeAudio (c.format, juce::String ("input.") + c.extension, c.rate, 2, c.bits, written);
        ASSERT_NE (file, juce::File());
        if (c.declared != 0)
        {
            ASSERT_TRUE (declare (file, c.declared));
            ASSERT_EQ (declaredLength (file), c.declared) << "the framework's reader believes the header";
        }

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
        auto answer = result->get_future();
        std::thread ([file, result]
                     {
                         juce::AudioBuffer<float> audio;
                         double rate = 0.0;
                         bool floatingPoint = false;
                         result->set_value (InputAudio::read (file, audio, rate, floatingPoint));
                     })
            .detach();
        ASSERT_EQ (answer.wait_for (std::chrono::seconds (5)), std::future_status::ready) << "the read blocked";
        EXPECT_TRUE (answer.get().contains ("not a regular file"));

        if (file.isDirectory())
            file.deleteRecursively();
        else
            file.deleteFile();
    }
    folder.deleteRecursively();
}
