/*
 * Tests the user's configuration file and the atomic text writer on a real disk. Most tests write
 * a configuration as raw text, read or change it through FileManager, and then look at the parsed
 * XML, the file and the folder around it. Reading also writes: a missing or unreadable file is
 * replaced with the default, so the state on disk before each call matters. The tests share one
 * product folder, which the fixture deletes before and after each of them.
 */
#include <gtest/gtest.h>

#include "common/AtomicFileWriter.h"
#include "processor/FileManager.h"
#include "processor/PluginProcessor.h"

#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Each test starts from a product folder that does not exist yet.
class UserConfig : public ::testing::Test
{
protected:
    // Removes everything below "Application Support", presets included. The FileManager member is
    // built before this runs, so it cannot count on folders that were there at its construction.
    void SetUp() override { FileManager::getApplicationDataFolder().getChildFile ("Application Support").deleteRecursively(); }
    void TearDown() override { SetUp(); }

    juce::File configFile() const
    {
        return FileManager::getApplicationDataFolder().getChildFile ("Application Support/Norvane/Tessary/config.user");
    }

    // Writes the text without the code under test, so that broken or oversized content can be put
    // there. The parent folder has to be made first, as SetUp has removed it.
    void writeConfig (const juce::String& text) const
    {
        configFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (configFile().replaceWithText (text));
    }

    FileManager files;
};
} // namespace

TEST_F (UserConfig, FirstStartWritesTheDefault)
{
    EXPECT_FALSE (configFile().exists());
    const auto config = files.getUserDataConfig();
    ASSERT_NE (config, nullptr);
    EXPECT_TRUE (configFile().existsAsFile());

    const auto text = configFile().loadFileAsString();
    // The line breaks are CRLF and the indent is two spaces, so a change in how the XML is written
    // out shows here even if it parses the same.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_TRUE (text.contains ("<config Version=\"1.0\">\r\n  <tooltips attr=\"1\"/>\r\n</config>")) << text;
    EXPECT_EQ (config->getTagName(), "config");
    EXPECT_EQ (config->getNumChildElements(), 1);
}

TEST_F (UserConfig, UnreadableContentIsReplacedAndForeignRootsAreKept)
{
    writeConfig ("not xml at all");
    auto config = files.getUserDataConfig();
    EXPECT_EQ (config->getTagName(), "config");
    // The default has to be on disk as well, not only in the returned object.
    EXPECT_TRUE (configFile().loadFileAsString().contains ("<tooltips attr=\"1\"/>"));

    writeConfig ("<settings><windowSize attr=\"1.5\"/></settings>");
    // Any well-formed XML is accepted whatever its root is called, and the settings are looked up
    // among the root's children, so the scale is found under "settings" too.
    config = files.getUserDataConfig();
    EXPECT_EQ (config->getTagName(), "settings");
    EXPECT_DOUBLE_EQ (FileManager::readWindowScaleSetting (config.get()), 1.5);
}

TEST_F (UserConfig, TooltipToggleLeavesOneChildLastAndKeepsForeignChildren)
{
    writeConfig ("<config Version=\"1.0\"><Tooltips attr=\"1\"/><other keep=\"yes\"/><TOOLTIPS attr=\"0\"/></config>");
    // The first call removes both spellings of the tag, whatever their case, and adds one
    // lower-case element at the end, after "other". The second call replaces that one, so the
    // count stays at two.
    EXPECT_TRUE (files.storeTooltipSetting (false));
    EXPECT_TRUE (files.storeTooltipSetting (true));

    const auto config = files.getUserDataConfig();
    ASSERT_EQ (config->getNumChildElements(), 2);
    EXPECT_EQ (config->getChildElement (0)->getTagName(), "other");
    EXPECT_EQ (config->getChildElement (1)->getTagName(), "tooltips");
    EXPECT_EQ (config->getChildElement (1)->getStringAttribute ("attr"), "1");
}

TEST_F (UserConfig, ReadingTheTwoSettings)
{
    struct Case
    {
        const char* name;
        const char* xml;
        bool tooltips;
        double scale;
    };
    // A missing element gives the default, tooltips on and scale 1.0, but an element that is there
    // without a usable number gives a scale of 0.0, not 1.0. Tag names match in any case,
    // attribute names only exactly: "ATTR" is not seen. Text after a number is dropped, so "
    // 1.5abc" reads as 1.5.
    const Case cases[] = {
        { "empty config", "<config/>", true, 1.0 },
        { "tooltips off", "<config><tooltips attr=\"false\"/></config>", false, 1.0 },
        { "leading space yes", "<config><tooltips attr=\" yes\"/></config>", true, 1.0 },
        { "two is false", "<config><tooltips attr=\"2\"/></config>", false, 1.0 },
        { "no attr means on", "<config><tooltips/></config>", true, 1.0 },
        { "tag case ignored", "<config><ToolTips attr=\"0\"/><WINDOWSIZE attr=\"2.0\"/></config>", false, 2.0 },
        { "scale 1.25", "<config><windowSize attr=\"1.25\"/></config>", true, 1.25 },
        { "scale with letters", "<config><windowSize attr=\" 1.5abc\"/></config>", true, 1.5 },
        { "scale without attr", "<config><windowSize/></config>", true, 0.0 },
        { "scale not a number", "<config><windowSize attr=\"big\"/></config>", true, 0.0 },
        { "attr name is exact", "<config><windowSize ATTR=\"2.0\"/></config>", true, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto xml = juce::parseXML (c.xml);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (FileManager::readTooltipsSetting (xml.get()), c.tooltips);
        EXPECT_DOUBLE_EQ (FileManager::readWindowScaleSetting (xml.get()), c.scale);
    }
    // No configuration at all gives the same values as an empty one.
    EXPECT_TRUE (FileManager::readTooltipsSetting (nullptr));
    EXPECT_DOUBLE_EQ (FileManager::readWindowScaleSetting (nullptr), 1.0);
}

TEST_F (UserConfig, TheProcessorStartsFromTheConfiguration)
{
    writeConfig ("<config Version=\"1.0\"><tooltips attr=\"0\"/><windowSize attr=\"1.5\"/></config>");
    // The settings are read while the processor is built, so the file has to be in place before
    // this line.
    CairnV1AudioProcessor processor;
    EXPECT_FALSE (processor.tooltipsEnabled.load());
    EXPECT_DOUBLE_EQ (processor.windowScale.load(), 1.5);
}

TEST_F (UserConfig, AFailedWriteIsReportedAndLeavesNothingBehind)
{
    // Nothing to write is a failure, not a reason to write an empty file.
    EXPECT_FALSE (files.writeUserDataConfig (nullptr));

    // Where the file should be stands a folder: the write fails instead of claiming success.
    configFile().deleteFile();
    ASSERT_TRUE (configFile().createDirectory());
    juce::XmlElement replacement ("config");
    EXPECT_FALSE (files.writeUserDataConfig (&replacement));
    EXPECT_TRUE (configFile().isDirectory());
    // The folder standing at the target is not counted as a file, so any count above 0 would be a
    // temporary file left by the failed write.
    EXPECT_EQ (configFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (UserConfig, AtomicWritesReplaceWholeFilesOnly)
{
    const auto folder = FileManager::getApplicationDataFolder().getChildFile ("atomic-write-test");
    // This folder lies outside the one the fixture clears, so what a run that broke off left
    // behind is removed here first.
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("file.txt");

    EXPECT_TRUE (AtomicFileWriter::writeText (target, "first"));
    EXPECT_TRUE (AtomicFileWriter::writeText (target, "second"));
    EXPECT_EQ (target.loadFileAsString(), "second");
    // A missing parent folder is not created, a folder is not replaced by a file, and an empty
    // path is refused.
    EXPECT_FALSE (AtomicFileWriter::writeText (folder.getChildFile ("missing/file.txt"), "x"));
    EXPECT_FALSE (AtomicFileWriter::writeText (folder, "x"));
    EXPECT_FALSE (AtomicFileWriter::writeText (juce::File(), "x"));
    // Just the target: neither the two good writes nor the three failed ones leave anything else.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    folder.deleteRecursively();
}

TEST_F (UserConfig, AtomicWritesTakeEveryTargetNameUpToTheLongest)
{
    // The temporary name adds a suffix of varying length (process id, count, random number), so
    // every target length is tried a few times: one of them makes a temporary name of exactly
    // one byte past the limit.
    const auto folder = FileManager::getApplicationDataFolder().getChildFile ("atomic-name-test");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    for (int bytes = 200; bytes <= 255; ++bytes)
    {
        SCOPED_TRACE (bytes);
        // The ending takes 4 bytes, so the name comes to the wanted length: for 200 it is 196
        // letters and ".txt".
        const auto target = folder.getChildFile (juce::String::repeatedString ("n", bytes - 4) + ".txt");
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_TRUE (AtomicFileWriter::writeText (target, "content " + juce::String (attempt)));
        EXPECT_EQ (target.loadFileAsString(), "content 2");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
        // Removed so that the count of one holds again for the next length.
        target.deleteFile();
    }
    folder.deleteRecursively();
}

TEST_F (UserConfig, AWriteRemovesOnlyStaleLeftoversOfOurOwnWhoseWriterIsGone)
{
    // A process that has ended, one that is still there, and this one.
    const auto child = ::fork();
    // The child leaves through _exit so that it does not run the test program's exit handlers or
    // print its buffered output a second time.
    if (child == 0)
        ::_exit (0);
    ASSERT_GT (child, 0);
    // Until it is waited for, an ended child still holds its process id and would look alive.
    ASSERT_EQ (::waitpid (child, nullptr, 0), child);
    const auto gone = juce::String ((int) child);
    // The process that started the tests, a writer that exists and is not this one.
    const auto alive = juce::String ((int) ::getppid());
    const auto ours = juce::String ((int) ::getpid());

    const auto presets = files.getPresetsDir();
    const auto product = files.getProductDir();
    const auto regular = [] (const juce::File& f) { return f.replaceWithText ("half a file"); };

    struct Case
    {
        const char* name;
        juce::File file;
        bool stale;
        bool removed;
        std::function<bool (const juce::File&)> make;
    };
    // A leftover is a target's name, ".tmp", the writer's process id, a count and a hexadecimal
    // number. Each kept row breaks one condition: it is too fresh, its writer lives or is this
    // process, the target is not one of ours, the count is "x", the dot before "tmp" is missing,
    // or it is not a regular file.
    const Case cases[] = {
        { "a preset's, writer gone", presets.getChildFile ("Old.tessary.tmp" + gone + "_3_9af0c1"), true, true, regular },
        { "the configuration's, writer gone", product.getChildFile ("config.user.tmp" + gone + "_1_0"), true, true, regular },
        { "a fresh one, writer gone", presets.getChildFile ("Fresh.tessary.tmp" + gone + "_3_9af0c1"), false, false, regular },
        { "a live writer's", presets.getChildFile ("Live.tessary.tmp" + alive + "_1_ff"), true, false, regular },
        { "one of this process", presets.getChildFile ("Mine.tessary.tmp" + ours + "_1_ff"), true, false, regular },
        { "another extension", presets.getChildFile ("Notes.txt.tmp" + gone + "_1_ff"), true, false, regular },
        { "another suffix", presets.getChildFile ("Odd.tessary.tmp" + gone + "_x_ff"), true, false, regular },
        { "another stem", presets.getChildFile ("Old.tessary_tmp" + gone + "_1_ff"), true, false, regular },
        { "a folder of that name", presets.getChildFile ("Dir.tessary.tmp" + gone + "_1_ff"), true, false,
          [] (const juce::File& f) { return f.createDirectory().wasOk(); } },
        { "a link of that name", presets.getChildFile ("Link.tessary.tmp" + gone + "_1_ff"), true, false,
          [&product] (const juce::File& f) { return product.getChildFile ("config.user").createSymbolicLink (f, false); } },
    };

    // Creates config.user, which the link row points to; without it the link would lead nowhere.
    ASSERT_TRUE (files.writeUserDataConfig (files.getUserDataConfig().get()));
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (10);
    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.make (c.file)) << c.name;
        if (c.stale)
            ASSERT_TRUE (c.file.setLastModificationTime (longAgo)) << c.name;
    }

    const juce::XmlElement xml ("NRVTessary");
    // One write into each folder, since the leftovers lie both among the presets and beside the
    // configuration.
    ASSERT_TRUE (files.storePreset ("New", xml));
    ASSERT_TRUE (files.storeTooltipSetting (false));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // exists() looks through a link at its target, so the link itself is asked about as well.
        EXPECT_EQ (c.file.exists() || c.file.isSymbolicLink(), ! c.removed);
    }
    EXPECT_TRUE (presets.getChildFile ("New.tessary").existsAsFile());
}

TEST_F (UserConfig, AnOversizedConfigurationIsKeptAndGivesTheDefaults)
{
    // The file says tooltips off while the default is on, so the result shows which of the two was
    // used.
    juce::String big ("<config><tooltips attr=\"0\"/><pad v=\"");
    big << juce::String::repeatedString ("x", 1100000) << "\"/></config>";
    writeConfig (big);
    const auto config = files.getUserDataConfig();
    EXPECT_TRUE (FileManager::readTooltipsSetting (config.get()));
    EXPECT_EQ (configFile().loadFileAsString(), big);

    bool written = true;
    // The call succeeds although nothing reaches the disk; the flag tells the caller so. It starts
    // as true, so a false can only come from the call.
    EXPECT_TRUE (files.storeTooltipSetting (true, &written));
    EXPECT_FALSE (written);
    EXPECT_EQ (configFile().loadFileAsString(), big);
}
