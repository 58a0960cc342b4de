#include <gtest/gtest.h>

#include "RenderToolChild.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

// What the render tool writes goes to a regular file of that name or a new one; a folder, a device
// or a FIFO named by mistake is refused with the reason, and nothing there is removed.
TEST (RenderToolOutput, AnOutputThatIsNoRegularFileIsRefusedAndKept)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto input = temp.getChildFile ("input.wav");
    {
        juce::AudioBuffer<float> audio (2, 2000);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, 0.3f * (float) std::sin (0.05 * i));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (input), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
    const auto folder = temp.getChildFile ("a folder");
    const auto elsewhere = temp.getChildFile ("kept.txt");

    struct Case
    {
        const char* name;
        std::function<juce::StringArray (const juce::File&)> args;
        std::function<bool (const juce::File&)> make;
        const char* reason; // empty: written over, as a regular file of that name
    };
    const auto render = [input] (const juce::File& out)
    { return juce::StringArray { "render", "--in", input.getFullPathName(), "--out", out.getFullPathName() }; };
    const auto emptyFolder = [] (const juce::File& f) { return f.createDirectory().wasOk(); };
    const Case cases[] = {
        { "render into an empty folder", render, emptyFolder, "is a folder" },
        { "render into a link to an empty folder", render,
          [folder] (const juce::File& f) { return folder.createDirectory().wasOk() && folder.createSymbolicLink (f, false); }, "is a folder" },
        { "render into a FIFO", render, [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; },
          "is not a regular file" },
        { "snapshot into an empty folder", [] (const juce::File& out) { return juce::StringArray { "snapshot", "--out", out.getFullPathName() }; },
          emptyFolder, "is a folder" },
        { "show's parameters into an empty folder",
          [] (const juce::File& out) { return juce::StringArray { "show", "--parameters-out", out.getFullPathName() }; }, emptyFolder,
          "is a folder" },
        // As before: the link makes way for the render, and what it pointed at is kept.
        { "render into a link to a regular file", render,
          [elsewhere] (const juce::File& f) { return elsewhere.replaceWithText ("kept") && elsewhere.createSymbolicLink (f, false); }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = temp.getChildFile ("target");
        ASSERT_TRUE (c.make (target));
        const auto madeFolder = folder.isDirectory();
        struct stat before {};
        ASSERT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &before), 0);

        const auto run = RenderToolChild::runRenderTool (c.args (target), RenderToolChild::addressLimit);
        ASSERT_TRUE (run.started);
        EXPECT_FALSE (run.timedOut) << "the tool did not finish";
        EXPECT_EQ (run.signal, 0) << run.output;

        struct stat after {};
        const auto stillThere = ::lstat (target.getFullPathName().toRawUTF8(), &after) == 0;
        if (juce::String (c.reason).isEmpty())
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (stillThere && S_ISREG (after.st_mode)) << "the render is where the link was";
            EXPECT_EQ (elsewhere.loadFileAsString(), "kept");
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains (c.reason)) << run.output;
            EXPECT_TRUE (run.output.contains (target.getFullPathName())) << run.output;
            EXPECT_TRUE (stillThere && after.st_mode == before.st_mode && after.st_ino == before.st_ino) << "the target was replaced";
            EXPECT_EQ (folder.isDirectory(), madeFolder) << "the folder a link named was removed";
        }
        EXPECT_TRUE (temp.findChildFiles (juce::File::findFilesAndDirectories, false, ".*.partial").isEmpty()) << "a temporary was left";

        target.deleteRecursively();
        folder.deleteRecursively();
        elsewhere.deleteFile();
    }
}
