#include <gtest/gtest.h>

#include "LinkFilesChild.h"
#include "LinkLogCapture.h"
#include "link/IpcManager.h"
#include "link/LinkFileEdits.h"
#include "link/LinkFolderLock.h"
#include "link/LinkTextFile.h"
#include "peer/PeerSimulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
juce::File linkFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support/Norvane/Vantor");
}

std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

juce::StringArray filesLeftBesides (const juce::StringArray& expected)
{
    juce::StringArray others;
    for (const auto& entry : juce::RangedDirectoryIterator (linkFolder(), false, "*", juce::File::findFilesAndDirectories))
        if (! expected.contains (entry.getFile().getFileName()))
            others.add (entry.getFile().getFileName());
    return others;
}

// One instance's link with a fixed clock and pipe name, in an empty link folder.
class LinkFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        linkFolder().deleteRecursively();
        link.fifoFolder = fifoFolder();
        fifoFolder().createDirectory();
        // A live neighbour: one FIFO of its pipe is still there, so its registry line stays.
        ASSERT_TRUE (neighbourFifo.create());
        link.clock = [this] { return now.load(); };
        link.setCurrentPipeName (ownPipe);
    }

    void TearDown() override
    {
        fifoFolder().deleteRecursively();
        linkFolder().deleteRecursively();
    }

    juce::File registry() const { return linkFolder().getChildFile (".connections.registry"); }
    juce::File lockFile() const { return linkFolder().getChildFile (".connections.lock"); }

    const juce::String ownPipe { "norvane_tessary_7_2_5" };
    // This process's own stand-in for /tmp, so that tests in parallel processes do not meet.
    static juce::File fifoFolder() { return linkFolder().getParentDirectory().getChildFile ("fifos"); }
    const juce::File neighbourFifo = fifoFolder().getChildFile ("norvane_tessary_7_2_50_in");
    std::atomic<juce::int64> now { 1700000060456 };
    IpcManager link;
};

// The registry holds each of the names once and nothing else; the lock file only another's claim.
void expectEveryNameOnceAndOnlyTheOthersClaim (juce::StringArray names)
{
    LinkTextFile::Lines lines;
    ASSERT_TRUE (LinkTextFile::readLines (linkFolder().getChildFile (".connections.registry"), lines));
    juce::StringArray announced;
    for (const auto& line : lines)
        announced.add (juce::String (LinkTextFile::firstWord (line)));
    announced.sort (false);
    names.sort (false);
    EXPECT_EQ (announced.joinIntoString (" "), names.joinIntoString (" "));
    EXPECT_EQ (readBytes (linkFolder().getChildFile (".connections.lock")), "someone_else");
}
} // namespace

TEST_F (LinkFiles, ConfigFileLivesInThePeerProductsFolder)
{
    const auto file = link.getConfigFile ("some.file");
    EXPECT_EQ (file, linkFolder().getChildFile ("some.file"));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);

    writeBytes (file, "kept");
    EXPECT_EQ (readBytes (link.getConfigFile ("some.file")), "kept");

    // While shutting down there is no file, and nothing is created.
    link.shuttingDown = true;
    EXPECT_EQ (link.getConfigFile ("other.file"), juce::File());
    EXPECT_FALSE (linkFolder().getChildFile ("other.file").exists());
    link.addOrUpdatePipeEntry();
    link.removePipeFromLockFile (ownPipe);
    EXPECT_FALSE (registry().exists());
    EXPECT_FALSE (lockFile().exists());
}

TEST_F (LinkFiles, PipeNamesJoinPrefixTypeIdConstantAndTime)
{
    now = 1700000000123;
    EXPECT_EQ (link.makePipeName ("tessary", 1193046), "norvane_tessary_1193046_2_1700000000123");
    EXPECT_EQ (link.makePipeName ("quillon", -5), "norvane_quillon_-5_2_1700000000123");
}

TEST_F (LinkFiles, RegistryEntryIsAddedOrRefreshedInPlace)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };

    const std::string own = "norvane_tessary_7_2_5 1700000060456";
    const std::vector<Case> cases = {
        { "no file", std::nullopt, own },
        { "empty file", "", own },
        { "foreign lines kept in order, with CR LF", "norvane_a_1_2_3 100\n  \nnorvane_b_1_2_4 200   \n\nend",
          "norvane_a_1_2_3 100\r\n  \r\nnorvane_b_1_2_4 200   \r\n\r\nend\r\n" + own },
        { "own line refreshed in place", "x 1\r\nnorvane_tessary_7_2_5 100\r\ny 2",
          "x 1\r\n" + own + "\r\ny 2" },
        { "only the first of two own lines", "norvane_tessary_7_2_5 100\nnorvane_tessary_7_2_5 200",
          own + "\r\nnorvane_tessary_7_2_5 200" },
        { "first word, not prefix", "norvane_tessary_7_2_50 100", "norvane_tessary_7_2_50 100\r\n" + own },
        { "tab after the name", "norvane_tessary_7_2_5\t100\nz", own + "\r\nz" },
        { "final line end closes the last line", "a 1\r\n", "a 1\r\n" + own },
        { "CR line ends", "a 1\rb 2\r", "a 1\r\nb 2\r\n" + own },
        { "name alone on its line", "norvane_tessary_7_2_5", own },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        registry().deleteFile();
        if (c.before)
            writeBytes (registry(), *c.before);

        link.addOrUpdatePipeEntry();
        EXPECT_EQ (readBytes (registry()), c.after);
    }

    // A later refresh moves the time on and adds no second line.
    now = 1700000120000;
    link.addOrUpdatePipeEntry();
    EXPECT_EQ (readBytes (registry()), "norvane_tessary_7_2_5 1700000120000");
    EXPECT_TRUE (filesLeftBesides ({ ".connections.registry" }).isEmpty());
}

TEST_F (LinkFiles, RegistryEntryRemovalTakesEveryOwnLineAndRewritesOnlyOnChange)
{
    struct Case
    {
        const char* name;
        std::string before;
        std::string after;
    };

    const std::vector<Case> cases = {
        { "two own lines go, the rest stays",
          "norvane_tessary_7_2_5 1\nother 2\nnorvane_tessary_7_2_5 3\nnorvane_tessary_7_2_50 4\n",
          "other 2\r\nnorvane_tessary_7_2_50 4" },
        { "a leading space makes an empty first word", "norvane_tessary_7_2_5 1\n norvane_tessary_7_2_5 3",
          " norvane_tessary_7_2_5 3" },
        { "nothing of ours: not rewritten", "other 2\nmore 3\n", "other 2\nmore 3\n" },
        { "empty lines are never ours", "\n\r\n  \n", "\n\r\n  \n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (registry(), c.before);
        link.removePipeEntry();
        EXPECT_EQ (readBytes (registry()), c.after);
    }
}

TEST_F (LinkFiles, LockFileLosesExactlyTheGivenClaims)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };

    const std::vector<Case> cases = {
        { "no file: created empty", std::nullopt, "" },
        { "name on two lines", "a\nnorvane_tessary_7_2_5\nb\r\nnorvane_tessary_7_2_5\n", "a\r\nb" },
        { "whole line, case-sensitive", "norvane_tessary_7_2_5 \nNORVANE_TESSARY_7_2_5\nnorvane_tessary_7_2_50",
          "norvane_tessary_7_2_5 \r\nNORVANE_TESSARY_7_2_5\r\nnorvane_tessary_7_2_50" },
        { "rewritten even without a match", "a\nb\n", "a\r\nb" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lockFile().deleteFile();
        if (c.before)
            writeBytes (lockFile(), *c.before);

        link.removePipeFromLockFile (ownPipe);
        EXPECT_TRUE (lockFile().existsAsFile());
        EXPECT_EQ (readBytes (lockFile()), c.after);
    }

    EXPECT_TRUE (filesLeftBesides ({ ".connections.lock" }).isEmpty());
}

TEST_F (LinkFiles, LinesAreBytesAndTooLargeFilesAreNeverRewritten)
{
    const std::string huge ((size_t) LinkTextFile::maxFileBytes + 1, 'x');

    writeBytes (registry(), huge);
    link.addOrUpdatePipeEntry();
    link.removePipeEntry();
    EXPECT_EQ ((size_t) registry().getSize(), huge.size());

    writeBytes (lockFile(), huge);
    link.removePipeFromLockFile (ownPipe);
    EXPECT_EQ ((size_t) lockFile().getSize(), huge.size());

    // Bytes that are not UTF-8, or a zero byte, belong to someone else's line and are kept as they are.
    writeBytes (registry(), "norvane_a_1_2_3 1\n\xff\xfe\nnorvane_tessary_7_2_5 2");
    link.addOrUpdatePipeEntry();
    EXPECT_EQ (readBytes (registry()), "norvane_a_1_2_3 1\r\n\xff\xfe\r\nnorvane_tessary_7_2_5 1700000060456");
    link.removePipeEntry();
    EXPECT_EQ (readBytes (registry()), "norvane_a_1_2_3 1\r\n\xff\xfe");

    writeBytes (lockFile(), std::string ("a\0b\nnorvane_tessary_7_2_5\r\n\xc3", 29));
    link.removePipeFromLockFile (ownPipe);
    EXPECT_EQ (readBytes (lockFile()), std::string ("a\0b\r\n\xc3", 7));

    // A folder in the file's place is left alone.
    registry().deleteFile();
    ASSERT_TRUE (registry().createDirectory());
    link.addOrUpdatePipeEntry();
    link.removePipeEntry();
    EXPECT_TRUE (registry().isDirectory());
    EXPECT_TRUE (filesLeftBesides ({ ".connections.registry", ".connections.lock" }).isEmpty());
}

// Whatever stands under a link file's name is read without waiting, and a file refused for what it
// is stays exactly as it was; the refusal is said once, however often the file is looked at.
TEST_F (LinkFiles, RefusedFilesNeverBlockAreNeverRewrittenAndAreLoggedOnce)
{
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
        const char* reason;
    };

    const auto symlinkTo = [] (const char* target)
    {
        return [target] (const juce::File& file) { return ::symlink (target, file.getFullPathName().toRawUTF8()) == 0; };
    };

    std::vector<Case> cases = {
        { "FIFO without writer", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
          "not a regular file" },
        { "folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); }, "not a regular file" },
        { "link to /dev/zero", symlinkTo ("/dev/zero"), "not a regular file" },
        { "link to nothing", symlinkTo ("/nonexistent/target"), "not a regular file" },
        { "over the bound", [] (const juce::File& f)
          {
              const std::string huge ((size_t) 16 * 1024 * 1024 + 1, 'x');
              return f.replaceWithData (huge.data(), huge.size());
          }, "larger than" },
    };

    if (::geteuid() != 0)
        cases.push_back ({ "unreadable", [] (const juce::File& f)
                           {
                               return f.replaceWithText ("norvane_tessary_7_2_5") && ::chmod (f.getFullPathName().toRawUTF8(), 0) == 0;
                           }, "unreadable" });

    const auto describe = [] (const juce::File& f)
    {
        struct stat info {};
        if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
            return std::string ("missing");
        return std::to_string (info.st_mode) + "/" + std::to_string (info.st_size) + "/" + std::to_string (info.st_mtime);
    };

    for (const auto& c : cases)
    {
        for (const auto& file : { registry(), lockFile() })
        {
            SCOPED_TRACE (std::string (c.name) + " as " + file.getFileName().toStdString());
            linkFolder().deleteRecursively();
            ASSERT_TRUE (linkFolder().createDirectory());
            ASSERT_TRUE (c.make (file));
            const auto before = describe (file);

            LinkLogTest::LogCapture log;
            const auto calls = [this]
            {
                for (int i = 0; i < 3; ++i)
                {
                    link.addOrUpdatePipeEntry();
                    link.removePipeEntry();
                    link.removePipeFromLockFile (ownPipe);
                }
            };
            ASSERT_TRUE (LinkLogTest::returnsWithin (calls, 1000));

            EXPECT_EQ (describe (file), before);
            EXPECT_EQ (log.count ({ "refused", file.getFullPathName(), c.reason }), 1) << log.all();
            EXPECT_EQ (log.count ({ "refused" }), 1) << log.all();
            ::chmod (file.getFullPathName().toRawUTF8(), 0600);
        }
    }
}

// Once the file is read again, a later refusal is said again.
TEST_F (LinkFiles, ARefusalIsSaidAgainAfterTheFileWasReadable)
{
    LinkLogTest::LogCapture log;
    ASSERT_TRUE (linkFolder().createDirectory());
    ASSERT_TRUE (registry().createDirectory());
    link.addOrUpdatePipeEntry();
    link.addOrUpdatePipeEntry();
    ASSERT_TRUE (registry().deleteRecursively());
    link.addOrUpdatePipeEntry();
    EXPECT_EQ (readBytes (registry()), "norvane_tessary_7_2_5 1700000060456");
    ASSERT_TRUE (registry().deleteFile());
    ASSERT_TRUE (registry().createDirectory());
    link.addOrUpdatePipeEntry();
    EXPECT_EQ (log.count ({ "refused", registry().getFullPathName() }), 2) << log.all();
}

TEST_F (LinkFiles, RegistryOverTheCapLosesThisProductsClosedPipesAndNothingElse)
{
    // Years of pipe creations: every line of this product whose FIFOs are gone.
    std::string full;
    for (int i = 0; full.size() <= (size_t) LinkTextFile::maxFileBytes; ++i)
        full += "norvane_tessary_" + std::to_string (i) + "_2_1700000000000 1700000000000\n";
    const std::string foreign = "norvane_vantor_1_2_3 1\r\nnorvane_tessary_7_2_50 2";
    writeBytes (registry(), foreign + "\n" + full);

    // A pass looks at a bounded number of lines; two see them all.
    link.addOrUpdatePipeEntry();
    link.addOrUpdatePipeEntry();
    EXPECT_EQ (readBytes (registry()), foreign + "\r\nnorvane_tessary_7_2_5 1700000060456");

    // Still over the cap with other products' lines: nothing is written, and nothing of theirs lost.
    const std::string theirs ((size_t) LinkTextFile::maxFileBytes, 'v');
    writeBytes (registry(), theirs);
    link.addOrUpdatePipeEntry();
    EXPECT_EQ (readBytes (registry()), theirs);
}

// Each rewrite looks at a bounded number of closed pipes' lines, so that no pass takes long; an
// over-full registry still gets smaller at every pass, and this instance is announced once it fits.
TEST_F (LinkFiles, AnOverFullRegistryOfClosedPipesEmptiesOverBoundedPasses)
{
    const auto dead = (int) LinkFileEdits::maxClosedPipeChecksPerPass * 2 + 100;
    std::string lines;
    for (int i = 0; i < dead; ++i)
        lines += "norvane_tessary_" + std::to_string (i) + "_2_1700000000000 1700000000000 some words to fill the line\n";
    const std::string foreign = "norvane_vantor_1_2_3 1\r\nnorvane_tessary_7_2_50 2";
    writeBytes (registry(), foreign + "\n" + lines);
    ASSERT_GT (registry().getSize(), 2 * LinkTextFile::maxFileBytes);

    const auto deadLinesLeft = [&]
    {
        const auto text = readBytes (registry());
        int n = 0;
        for (size_t at = 0; (at = text.find ("_2_1700000000000 ", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };

    std::vector<int> left;
    for (int pass = 0; pass < 3; ++pass)
    {
        link.addOrUpdatePipeEntry();
        left.push_back (deadLinesLeft());
    }

    // Each pass drops at most its share (a live neighbour's line counts among the looked-at).
    const auto step = (int) LinkFileEdits::maxClosedPipeChecksPerPass;
    EXPECT_GE (left[0], dead - step);
    EXPECT_LT (left[0], dead);
    EXPECT_GE (left[1], left[0] - step);
    EXPECT_LT (left[1], left[0]);
    EXPECT_EQ (left[2], 0);
    EXPECT_EQ (readBytes (registry()), foreign + "\r\nnorvane_tessary_7_2_5 1700000060456");
}

// A pass that meets only open pipes' lines leaves a closed pipe's line behind them to the next
// pass, which goes on where the last one stopped instead of looking at the same lines again.
TEST_F (LinkFiles, TheNextPassGoesOnBehindAFullPassOfOpenPipes)
{
    std::string open;
    for (size_t i = 0; i < LinkFileEdits::maxClosedPipeChecksPerPass; ++i)
        open += "norvane_tessary_7_2_50 2\n";
    const std::string closed = "norvane_tessary_9_2_1700000000000 1700000000000";
    writeBytes (registry(), open + closed);

    link.addOrUpdatePipeEntry();
    EXPECT_NE (readBytes (registry()).find (closed), std::string::npos) << "the first pass reached past its bound";
    link.addOrUpdatePipeEntry();
    EXPECT_EQ (readBytes (registry()).find (closed), std::string::npos);
}

// A registry that others have filled is said once for as long as it stays full, not at every refresh.
TEST_F (LinkFiles, AFullRegistryIsSaidOnceWhileItStaysFull)
{
    LinkLogTest::LogCapture log;
    const std::string theirs ((size_t) LinkTextFile::maxFileBytes, 'v');
    const auto fullNotes = [&] { return log.count ({ "the registry is full" }); };

    writeBytes (registry(), theirs);
    for (int refresh = 0; refresh < 3; ++refresh)
        link.addOrUpdatePipeEntry();
    EXPECT_EQ (fullNotes(), 1) << log.all();

    // Room again: announced; full once more: said again.
    writeBytes (registry(), "other 1");
    link.addOrUpdatePipeEntry();
    EXPECT_EQ (readBytes (registry()), "other 1\r\nnorvane_tessary_7_2_5 1700000060456");
    writeBytes (registry(), theirs);
    link.addOrUpdatePipeEntry();
    link.addOrUpdatePipeEntry();
    EXPECT_EQ (fullNotes(), 2) << log.all();
    EXPECT_EQ (readBytes (registry()), theirs);
}

// Another process of this product holds the folder's lock (stopped in a debugger, say): a rewrite
// waits for it a bounded time, then goes ahead without it, as before processes took turns, and
// says so once for as long as that lasts. Whatever stands at the folder's path, nothing blocks.
TEST_F (LinkFiles, ARewriteThatCannotHaveTheFoldersLockGoesAheadAfterABoundAndSaysSoOnce)
{
    struct Case
    {
        const char* name;
        std::function<bool()> make;
        const char* why;
        bool waits;
    };

    int holder = -1;
    const auto folderPath = linkFolder().getFullPathName().toStdString();
    const Case cases[] {
        { "held by another", [&]
          {
              holder = ::open (folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
              return holder >= 0 && ::flock (holder, LOCK_EX | LOCK_NB) == 0;
          }, "held", true },
        { "a FIFO at the folder's path", [&] { return ::mkfifo (folderPath.c_str(), 0600) == 0; }, "cannot be opened", false },
        { "a link to a device at the folder's path", [&] { return ::symlink ("/dev/zero", folderPath.c_str()) == 0; },
          "cannot be opened", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        linkFolder().deleteRecursively();
        if (c.waits)
        {
            ASSERT_TRUE (linkFolder().createDirectory());
            writeBytes (lockFile(), "norvane_tessary_7_2_5\nsomeone_else");
        }
        ASSERT_TRUE (c.make());

        LinkLogTest::LogCapture log;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE (LinkLogTest::returnsWithin ([this]
        {
            link.addOrUpdatePipeEntry();
            link.removePipeFromLockFile (ownPipe);
        }, 60000));
        const auto waited = std::chrono::steady_clock::now() - started;

        EXPECT_EQ (log.count ({ "without the lock between processes", c.why }), 1) << log.all();
        if (c.waits)
        {
            EXPECT_GE (waited, std::chrono::milliseconds (2 * LinkFolderLock::waitBoundMs));
            EXPECT_EQ (readBytes (registry()), "norvane_tessary_7_2_5 1700000060456");
            EXPECT_EQ (readBytes (lockFile()), "someone_else");
        }

        // A folder free again: the next rewrite takes the lock and says nothing more.
        ::close (holder);
        holder = -1;
        ::unlink (folderPath.c_str());
        ASSERT_TRUE (linkFolder().createDirectory());
        link.addOrUpdatePipeEntry();
        EXPECT_EQ (log.count ({ "without the lock" }), 1) << log.all();
    }
}

TEST_F (LinkFiles, RestoredIdRemovesOwnRegistryLinesOnlyWhileThePipeIsOpen)
{
    const std::string before = "norvane_tessary_7_2_5 1\r\nnorvane_tessary_7_2_50 2\r\nother 3\r\nnorvane_tessary_7_2_5 4";

    // No pipe yet: only the id is recorded.
    writeBytes (registry(), before);
    link.applyRestoredId (42);
    EXPECT_EQ (link.registeredId, 42);
    EXPECT_EQ (readBytes (registry()), before);

    // Pipe open under another id: the instance's lines go and the pipe closes.
    link.registeredId = 7;
    ASSERT_TRUE (link.createPipe (link.fifoPathOf ("tessary_link_test_restore").getFullPathName(), 2500));
    link.applyRestoredId (42);
    EXPECT_EQ (link.registeredId, 42);
    EXPECT_FALSE (link.isConnected());

    // The rewrite is queued on the file writer.
    const std::string after = "norvane_tessary_7_2_50 2\r\nother 3";
    for (int i = 0; i < 1500 && readBytes (registry()) != after; ++i)
        juce::Thread::sleep (2);
    EXPECT_EQ (readBytes (registry()), after);
}

TEST (LinkFilesStress, ConcurrentRewritesLoseNoLine)
{
    linkFolder().deleteRecursively();
    const auto fifos = linkFolder().getParentDirectory().getChildFile ("fifos");
    fifos.createDirectory();
    constexpr int numInstances = 8;
    constexpr int refreshesEach = 40;

    std::vector<std::unique_ptr<IpcManager>> links;
    for (int i = 0; i < numInstances; ++i)
    {
        links.push_back (std::make_unique<IpcManager>());
        links.back()->setCurrentPipeName ("norvane_tessary_" + juce::String (i) + "_2_1000");
        links.back()->fifoFolder = fifos;
    }

    // Every instance's pipe is open (one FIFO is enough to keep its line).
    for (int i = 0; i < numInstances; ++i)
        ASSERT_TRUE (fifos.getChildFile ("norvane_tessary_" + juce::String (i) + "_2_1000_in").create());

    // A peer's claims, one per instance, that each instance releases along the way.
    juce::StringArray claims;
    for (int i = 0; i < numInstances; ++i)
        claims.add ("norvane_tessary_" + juce::String (i) + "_2_1000");
    claims.add ("someone_else");
    ASSERT_TRUE (links[0]->getConfigFile (".connections.lock").replaceWithText (claims.joinIntoString ("\n")));

    std::vector<std::thread> threads;
    for (int i = 0; i < numInstances; ++i)
    {
        threads.emplace_back ([&, i]
        {
            auto& link = *links[(size_t) i];
            for (int n = 0; n < refreshesEach; ++n)
            {
                link.addOrUpdatePipeEntry();
                if (n == refreshesEach / 2)
                    link.removePipeFromLockFile (link.getCurrentPipeName());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    // One well-formed line per instance: its pipe name, a space and a time.
    LinkTextFile::Lines lines;
    ASSERT_TRUE (LinkTextFile::readLines (linkFolder().getChildFile (".connections.registry"), lines));
    juce::StringArray names;
    for (const auto& bytes : lines)
    {
        const auto line = juce::String (bytes);
        const auto tokens = juce::StringArray::fromTokens (line, " ", "");
        ASSERT_EQ (tokens.size(), 2) << line;
        EXPECT_TRUE (tokens[1].containsOnly ("0123456789")) << line;
        names.add (tokens[0]);
    }
    names.sort (false);
    auto expectedNames = claims;
    expectedNames.removeString ("someone_else");
    expectedNames.sort (false);
    EXPECT_EQ (names, expectedNames);

    EXPECT_EQ (readBytes (linkFolder().getChildFile (".connections.lock")), "someone_else");
    EXPECT_TRUE (filesLeftBesides ({ ".connections.registry", ".connections.lock" }).isEmpty());
    linkFolder().deleteRecursively();
    fifos.deleteRecursively();
}

// An instance whose pipe goes (a restored id) removes its registry line while the other instances
// of the process refresh theirs and release claims. Every rewrite takes the in-process lock first:
// a removal holding the folder's lock while it waits for the in-process lock would keep the rewrite
// inside it from the folder's lock until its bound ran out, and that rewrite would then go ahead
// without it, open to another process's rewrite.
TEST (LinkFilesStress, RegistryRemovalsAmongTheProcesssOtherRewritesTakeTheLocksInTurn)
{
    linkFolder().deleteRecursively();
    const auto fifos = linkFolder().getParentDirectory().getChildFile ("fifos");
    fifos.deleteRecursively();
    ASSERT_TRUE (fifos.createDirectory());
    constexpr int numInstances = 8;
    constexpr int roundsEach = 30;

    juce::StringArray names;
    std::vector<std::unique_ptr<IpcManager>> links;
    for (int i = 0; i < numInstances; ++i)
    {
        names.add ("norvane_tessary_" + juce::String (300 + i) + "_2_1000");
        links.push_back (std::make_unique<IpcManager>());
        links.back()->setCurrentPipeName (names[i]);
        links.back()->fifoFolder = fifos;
        // Open pipes (one FIFO keeps a line), so that no line goes as a closed pipe's.
        ASSERT_TRUE (fifos.getChildFile (names[i] + "_in").create());
    }
    auto claims = names;
    claims.add ("someone_else");
    ASSERT_TRUE (links[0]->getConfigFile (".connections.lock").replaceWithText (claims.joinIntoString ("\n")));

    LinkLogTest::LogCapture log;
    const auto rewroteWithoutTheFoldersLock = [&log] { return log.count ({ "without the lock between processes" }) > 0; };

    // Half the instances take their line away and announce it again, round after round; the others
    // refresh theirs. Each releases the peer's claim on its pipe half-way.
    std::atomic<bool> stop { false };
    std::atomic<int> finished { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < numInstances; ++i)
    {
        threads.emplace_back ([&, i]
        {
            auto& link = *links[(size_t) i];
            for (int n = 0; n < roundsEach && ! stop; ++n)
            {
                link.addOrUpdatePipeEntry();
                if (i % 2 == 0)
                {
                    link.removePipeEntry();
                    link.addOrUpdatePipeEntry();
                }
                if (n == roundsEach / 2)
                    link.removePipeFromLockFile (link.getCurrentPipeName());
            }
            ++finished;
        });
    }

    // A rewrite that went ahead without the folder's lock stops the rounds: the fault is shown, and
    // each further collision would cost the lock's whole bound. A generous bound catches a hang.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes (3);
    while (finished < numInstances && ! rewroteWithoutTheFoldersLock() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    stop = true;
    while (finished < numInstances && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    if (finished < numInstances)
    {
        // The threads use this test's locals and cannot be joined: nothing sound is left to do.
        std::fprintf (stderr, "The link files' rewrites did not end within three minutes (a deadlock between the "
                              "in-process lock and the folder's lock?)\n%s\n", log.all().toRawUTF8());
        std::abort();
    }
    for (auto& thread : threads)
        thread.join();

    // Stopped early, the rounds' lines are not all there: only the fault is told.
    ASSERT_FALSE (rewroteWithoutTheFoldersLock()) << log.all();

    // No line lost: every instance's line, once, and only the claim on no pipe of ours.
    expectEveryNameOnceAndOnlyTheOthersClaim (names);
    EXPECT_TRUE (filesLeftBesides ({ ".connections.registry", ".connections.lock" }).isEmpty());
    linkFolder().deleteRecursively();
    fifos.deleteRecursively();
}

//==============================================================================
// Two processes of this product (two hosts, or a host that runs each plug-in in a process of its
// own) rewrite the registry and the lock file at once. Each child announces its pipes and releases
// the peer's claims on them, one after another, each rewrite slowed down like a slow disk's.
namespace
{
constexpr const char* linkFilesChildFlag = "--link-files-child";

juce::String childPipeName (int id)
{
    return "norvane_tessary_" + juce::String (id) + "_2_1000";
}
} // namespace

// Arguments: first id, number of pipes, write delay in milliseconds, a file to create once ready
// and a file whose appearance starts the rewrites. Runs in the parent's HOME and FIFO folder.
int runLinkFilesChildIfAsked (int argc, char** argv)
{
    if (argc != 7 || std::strcmp (argv[1], linkFilesChildFlag) != 0)
        return -1;

    const auto firstId = std::atoi (argv[2]);
    const auto count = std::atoi (argv[3]);
    const juce::File ready (juce::String::fromUTF8 (argv[5])), go (juce::String::fromUTF8 (argv[6]));

    LinkTextFile::writeDelayMsForTests = std::atoi (argv[4]);
    if (! ready.create())
        return 2;

    // Started together: both children wait for the same sign.
    const auto giveUp = juce::Time::getMillisecondCounter() + 60000;
    while (! go.exists())
    {
        if (juce::Time::getMillisecondCounter() > giveUp)
            return 3;
        juce::Thread::sleep (1);
    }

    for (int i = 0; i < count; ++i)
    {
        IpcManager link;
        link.setCurrentPipeName (childPipeName (firstId + i));
        link.addOrUpdatePipeEntry();
        link.removePipeFromLockFile (link.getCurrentPipeName());
        // A moment between pipes, as between instances, lets the other process have its turn.
        juce::Thread::sleep (LinkTextFile::writeDelayMsForTests);
    }
    return 0;
}

TEST (LinkFilesAcrossProcesses, TwoProcessesRewritingAtOnceLoseNoLine)
{
    constexpr int pipesEach = 3, writeDelayMs = 60;
    const int firstIds[] { 100, 200 };

    // Every pipe is open (one FIFO keeps its line), and the peer holds a claim on each.
    const auto fifos = IpcManager::defaultFifoFolder();
    ASSERT_TRUE (fifos.createDirectory());
    juce::StringArray names;
    for (const auto firstId : firstIds)
        for (int i = 0; i < pipesEach; ++i)
        {
            names.add (childPipeName (firstId + i));
            ASSERT_TRUE (fifos.getChildFile (names.strings.getLast() + "_in").create());
        }
    auto claims = names;
    claims.add ("someone_else");
    IpcManager link;
    ASSERT_TRUE (link.getConfigFile (".connections.lock").replaceWithText (claims.joinIntoString ("\n")));

    const auto signs = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("link-files-children");
    ASSERT_TRUE (signs.createDirectory());
    const auto go = signs.getChildFile ("go");
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName();

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (const auto firstId : firstIds)
    {
        children.push_back (std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE (children.back()->start (juce::StringArray { self, linkFilesChildFlag, juce::String (firstId),
                                                                 juce::String (pipesEach), juce::String (writeDelayMs),
                                                                 signs.getChildFile ("ready" + juce::String (firstId)).getFullPathName(),
                                                                 go.getFullPathName() }));
    }

    const auto allReady = [&]
    {
        for (const auto firstId : firstIds)
            if (! signs.getChildFile ("ready" + juce::String (firstId)).exists())
                return false;
        return true;
    };
    for (int i = 0; i < 60000 && ! allReady(); ++i)
        juce::Thread::sleep (1);
    ASSERT_TRUE (allReady());
    ASSERT_TRUE (go.create());

    for (auto& child : children)
    {
        ASSERT_TRUE (child->waitForProcessToFinish (60000));
        const auto output = child->readAllProcessOutput();
        EXPECT_EQ (child->getExitCode(), 0u) << output;
        // The rewrites took turns: none went ahead without the other's lines.
        EXPECT_FALSE (output.contains ("without")) << output;
    }

    expectEveryNameOnceAndOnlyTheOthersClaim (names);
}
