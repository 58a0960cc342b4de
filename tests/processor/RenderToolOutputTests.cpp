#include <gtest/gtest.h>

#include "RenderToolChild.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <map>

// What the render tool writes goes to a regular file of that name or a new one; a folder, a device
// or a FIFO named by mistake is refused with the reason, and nothing there is removed.
namespace
{
// A short stereo input, quick to render.
bool writeInput (const juce::File& input, int frames = 2000)
{
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.3f * (float) std::sin (0.05 * i));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (input), 44100.0, 2, 16, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// The names in a folder with their contents (a folder's as "/", a FIFO's as "|"), links not followed.
std::map<juce::String, juce::String> contentsOf (const juce::File& folder)
{
    std::map<juce::String, juce::String> contents;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();
        struct stat status {};
        ::lstat (file.getFullPathName().toRawUTF8(), &status);
        juce::MemoryBlock bytes;
        if (S_ISREG (status.st_mode))
            file.loadFileAsData (bytes);
        contents[file.getFileName()] = S_ISDIR (status.st_mode) ? juce::String ("/")
                                       : S_ISREG (status.st_mode) ? bytes.toBase64Encoding()
                                                                  : juce::String ("|");
    }
    return contents;
}

// The tool started with its seam that holds it, once a temporary is filled, until `marker` is gone.
struct HeldRun
{
    ::pid_t child = -1;
    bool held = false; // the tool reached the rename and waits there
};

HeldRun startHeld (const juce::StringArray& args, const juce::File& marker, juce::int64 fileSizeLimit = 0)
{
    marker.deleteFile();
    HeldRun run;
    run.child = RenderToolChild::startRenderTool (args, RenderToolChild::addressLimit,
                                                  { "TESSARY_RENDER_HOLD_BEFORE_RENAME=" + marker.getFullPathName() }, fileSizeLimit);
    // Bounded only for a tool that never gets there; one that ends first is not waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (run.child > 0 && ! marker.exists() && std::chrono::steady_clock::now() < deadline)
    {
        siginfo_t info {};
        if (::waitid (P_PID, (id_t) run.child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == run.child)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    run.held = marker.exists();
    return run;
}

bool holdsTemporary (const juce::File& folder)
{
    return ! folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".tessary-render-*").isEmpty();
}
} // namespace

TEST (RenderToolOutput, AnOutputThatIsNoRegularFileIsRefusedAndKept)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto input = temp.getChildFile ("input.wav");
    ASSERT_TRUE (writeInput (input));
    // Read only once the output is known to be right: a refused output is told at once, not after a long render.
    const auto unreadable = temp.getChildFile ("unreadable.wav");
    ASSERT_TRUE (unreadable.replaceWithText ("no audio at all"));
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
        { "render of an input it cannot read into an empty folder",
          [unreadable] (const juce::File& out) { return juce::StringArray { "render", "--in", unreadable.getFullPathName(), "--out", out.getFullPathName() }; },
          emptyFolder, "is a folder" },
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
        EXPECT_TRUE (temp.findChildFiles (juce::File::findFilesAndDirectories, false, ".*").isEmpty()) << "a temporary was left";

        target.deleteRecursively();
        folder.deleteRecursively();
        elsewhere.deleteFile();
    }
}

// A name ending in a separator names a folder, whether one stands there or not; the tool would
// otherwise write a file of the name without it, or replace one.
TEST (RenderToolOutput, AnOutputEndingInASeparatorNamesAFolderAndNothingIsWritten)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("separator");
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile ("input.wav");
    ASSERT_TRUE (writeInput (input));
    const auto kept = folder.getChildFile ("kept.png");
    ASSERT_TRUE (kept.replaceWithText ("kept"));
    const auto missing = folder.getChildFile ("missing").getFullPathName() + "/";

    struct Case
    {
        const char* name;
        juce::StringArray args;
        juce::String named;
    };
    const auto render = [input] (const juce::String& out) { return juce::StringArray { "render", "--in", input.getFullPathName(), "--out", out }; };
    const Case cases[] = {
        { "render into a missing folder", render (missing), missing },
        { "render into the input itself", render (input.getFullPathName() + "/"), input.getFullPathName() + "/" },
        { "snapshot into a missing folder", { "snapshot", "--out", missing }, missing },
        { "snapshot into a file", { "snapshot", "--out", kept.getFullPathName() + "/" }, kept.getFullPathName() + "/" },
        { "show's parameters into a missing folder", { "show", "--parameters-out", missing }, missing },
        { "show's parameters into a file", { "show", "--parameters-out", kept.getFullPathName() + "/" }, kept.getFullPathName() + "/" },
    };

    const auto before = contentsOf (folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = RenderToolChild::runRenderTool (c.args, RenderToolChild::addressLimit);
        ASSERT_TRUE (run.started);
        EXPECT_FALSE (run.timedOut) << "the tool did not finish";
        EXPECT_EQ (run.signal, 0) << run.output;
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("cannot write " + c.named + ": it names a folder")) << run.output;
        EXPECT_TRUE (contentsOf (folder) == before) << "something was written or replaced";

        // Put back what a faulty run changed, so the next row starts the same.
        folder.getChildFile ("missing").deleteRecursively();
        input.deleteFile();
        ASSERT_TRUE (writeInput (input));
        ASSERT_TRUE (kept.replaceWithText ("kept"));
    }
    folder.deleteRecursively();
}

// The tool's temporary has a short name of its own, so an output name as long as the folder takes
// is written; a longer one is refused with what the system said, before the render.
TEST (RenderToolOutput, AnOutputNameTheFolderTakesIsWrittenAndALongerOneRefusedWithWhy)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("long names");
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile ("input.wav");
    ASSERT_TRUE (writeInput (input));

    struct Case
    {
        size_t bytes;
        juce::String fileName;
        const char* reason; // empty: written
    };
    // Three bytes a character in UTF-8.
    const auto cjk = [] (int count) { return juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9f\xb3"), count); };
    const Case cases[] = {
        { 250, cjk (82) + ".wav", "" },
        { 255, cjk (83) + "ab.wav", "" },
        { 256, cjk (84) + ".wav", "File name too long" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bytes) + " bytes");
        ASSERT_EQ (c.fileName.getNumBytesAsUTF8(), c.bytes);
        const auto target = folder.getChildFile (c.fileName);
        const auto run = RenderToolChild::runRenderTool ({ "render", "--in", input.getFullPathName(), "--out", target.getFullPathName() },
                                                         RenderToolChild::addressLimit);
        ASSERT_TRUE (run.started);
        EXPECT_FALSE (run.timedOut) << "the tool did not finish";
        EXPECT_EQ (run.signal, 0) << run.output;
        if (juce::String (c.reason).isEmpty())
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_GT (target.getSize(), 2000) << "the render is not there";
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains ("cannot write " + target.getFullPathName() + ": " + c.reason)) << run.output;
        }
        const auto contents = contentsOf (folder);
        EXPECT_EQ (contents.size(), juce::String (c.reason).isEmpty() ? 2u : 1u) << "a temporary was left";
        target.deleteFile();
    }
    folder.deleteRecursively();
}

// The target is checked again when the render is renamed over it: what it became meanwhile is kept,
// the render is refused with the reason, and its temporary is removed.
TEST (RenderToolOutput, ATargetThatBecomesNoRegularFileWhileTheToolRunsIsRefusedAtTheRename)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("changed");
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile ("input.wav");
    ASSERT_TRUE (writeInput (input));
    const auto marker = folder.getSiblingFile ("held");
    const auto target = folder.getChildFile ("target.wav");

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> change;
        const char* reason;
        std::function<bool (mode_t)> isKept;
    };
    const Case cases[] = {
        { "a folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); }, "is a folder", [] (mode_t m) { return S_ISDIR (m); } },
        { "a FIFO", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; }, "is not a regular file",
          [] (mode_t m) { return S_ISFIFO (m); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto held = startHeld ({ "render", "--in", input.getFullPathName(), "--out", target.getFullPathName() }, marker);
        EXPECT_TRUE (held.held) << "the tool never reached the rename";
        EXPECT_TRUE (c.change (target));
        marker.deleteFile();
        const auto run = RenderToolChild::finishRenderTool (held.child);
        ASSERT_TRUE (run.started);
        EXPECT_FALSE (run.timedOut) << "the tool did not finish";
        EXPECT_EQ (run.signal, 0) << run.output;
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("cannot write " + target.getFullPathName() + ": it " + c.reason)) << run.output;

        struct stat after {};
        EXPECT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_TRUE (c.isKept (after.st_mode)) << "the target was replaced";
        EXPECT_EQ (contentsOf (folder).size(), 2u) << "a temporary was left";
        target.deleteRecursively();
        target.deleteFile();
    }
    folder.deleteRecursively();
}

// Ended by SIGINT (Ctrl-C), SIGTERM, SIGHUP (a closed terminal) or SIGQUIT (Ctrl-\) once its
// temporary is filled, the tool leaves no temporary behind, and ends as such a signal ends it.
TEST (RenderToolOutput, ARenderEndedByASignalWhileItWritesLeavesNoTemporary)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ended");
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile ("input.wav");
    ASSERT_TRUE (writeInput (input));
    const auto marker = folder.getSiblingFile ("held");
    const auto target = folder.getChildFile ("target.wav");

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
    {
        SCOPED_TRACE (::strsignal (signal));
        const auto held = startHeld ({ "render", "--in", input.getFullPathName(), "--out", target.getFullPathName() }, marker);
        EXPECT_TRUE (held.held) << "the tool never reached the rename";
        EXPECT_EQ (contentsOf (folder).size(), 2u) << "no temporary while the tool writes";
        if (held.child > 0)
            ::kill (held.child, signal);
        const auto run = RenderToolChild::finishRenderTool (held.child);
        marker.deleteFile();
        ASSERT_TRUE (run.started);
        EXPECT_FALSE (run.timedOut) << "the tool did not finish";
        EXPECT_EQ (run.signal, signal) << run.output;

        const auto contents = contentsOf (folder);
        EXPECT_EQ (contents.size(), 1u) << "a temporary was left";
        EXPECT_EQ (contents.count ("input.wav"), 1u);
    }
    folder.deleteRecursively();
}

// A disk that cannot hold the output, made by a file-size limit on the tool: what it writes is
// refused with the system's reason (here "File too large"), the older file of the name stays as it
// was and no temporary is left, whether no byte fits or only the last one does not.
TEST (RenderToolOutput, AnOutputTheDiskCannotHoldIsRefusedAndTheOlderFileKept)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("full");
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile ("input.wav");
    ASSERT_TRUE (writeInput (input, 20000)); // a render of several of the writer's buffers
    const auto shortInput = folder.getChildFile ("short.wav");
    ASSERT_TRUE (writeInput (shortInput)); // a render within one of them
    const auto marker = folder.getSiblingFile ("held");

    // The size of the whole render, for a limit that only its last byte passes.
    const auto whole = folder.getChildFile ("whole.wav");
    const auto wholeRun = RenderToolChild::runRenderTool ({ "render", "--in", input.getFullPathName(), "--out", whole.getFullPathName() },
                                                          RenderToolChild::addressLimit);
    ASSERT_EQ (wholeRun.exitCode, 0) << wholeRun.output;
    const auto renderBytes = whole.getSize();
    ASSERT_GT (renderBytes, 100000);
    whole.deleteFile();

    struct Case
    {
        const char* name;
        const char* fileName;
        std::function<juce::StringArray (const juce::File&)> args;
        juce::int64 limit; // above what the tool's log holds
        bool shown = false; // the window writes the file and goes on: nothing is reported
    };
    const auto render = [input] (const juce::File& out)
    { return juce::StringArray { "render", "--in", input.getFullPathName(), "--out", out.getFullPathName() }; };
    const Case cases[] = {
        { "a render with no room", "o.wav",
          [shortInput] (const juce::File& out)
          { return juce::StringArray { "render", "--in", shortInput.getFullPathName(), "--out", out.getFullPathName() }; },
          2048 },
        { "a render whose last byte does not fit", "o.wav", render, renderBytes - 1 },
        { "a snapshot with no room", "s.png", [] (const juce::File& out) { return juce::StringArray { "snapshot", "--out", out.getFullPathName() }; },
          2048 },
        { "the shown window's parameters with no room", "parameters.xml",
          [] (const juce::File& out) { return juce::StringArray { "show", "--parameters-out", out.getFullPathName() }; }, 200, true },
    };

    const juce::String reason (std::strerror (EFBIG));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = folder.getChildFile (c.fileName);
        juce::MemoryBlock older;
        older.setSize (3000);
        for (size_t i = 0; i < older.getSize(); ++i)
            older[i] = (char) (i * 7);
        ASSERT_TRUE (target.replaceWithData (older.getData(), older.getSize()));

        RenderToolChild::ToolRun run;
        if (! c.shown)
        {
            run = RenderToolChild::runRenderTool (c.args (target), RenderToolChild::addressLimit, {}, c.limit);
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains ("cannot write " + target.getFullPathName() + ": " + reason)) << run.output;
        }
        else
        {
            // Held once its first write is done; let go, it is through with the temporary when that is gone.
            const auto held = startHeld (c.args (target), marker, c.limit);
            EXPECT_TRUE (held.held) << "the window never wrote its parameters";
            marker.deleteFile();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
            while (holdsTemporary (folder) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            if (held.child > 0)
                ::kill (held.child, SIGTERM);
            run = RenderToolChild::finishRenderTool (held.child);
            EXPECT_EQ (run.signal, SIGTERM) << run.output;
        }
        ASSERT_TRUE (run.started);
        EXPECT_FALSE (run.timedOut) << "the tool did not finish";

        juce::MemoryBlock after;
        target.loadFileAsData (after);
        EXPECT_TRUE (after == older) << "the older file now holds " << after.getSize() << " bytes";
        EXPECT_FALSE (holdsTemporary (folder)) << "a temporary was left";
        EXPECT_EQ (contentsOf (folder).size(), 3u);
        target.deleteFile();
        marker.deleteFile();
    }
    folder.deleteRecursively();
}
