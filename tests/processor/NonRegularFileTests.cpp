#include <gtest/gtest.h>

#include "common/BoundedFileReader.h"
#include "common/BoundedXml.h"
#include "common/UserFolders.h"
#include "editor/PreparedProcessor.h"
#include "menus/PresetsComponent.h"
#include "processor/DesktopServices.h"
#include "processor/FileManager.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Whatever the user or another program puts where the plug-in reads a file (a FIFO with no writer,
// a folder, a link to a device, a file it may not read, a huge file, a declaration) is refused at
// once, said so, and left exactly as it was.
namespace
{
enum class Seen
{
    loaded,
    refused,
    notListed
};

std::ostream& operator<< (std::ostream& out, Seen seen)
{
    return out << (seen == Seen::loaded ? "loaded" : seen == Seen::refused ? "refused" : "not listed");
}

struct Call
{
    bool returned = false;
    Seen seen = Seen::refused;
};

// Runs the call on a thread of its own: a call that hangs fails the test instead of freezing the
// program (a std::async future would wait for it when destroyed). A thread that never returns is
// left behind, blocked, until the process ends.
Call callWithin (std::function<Seen()> call, std::chrono::milliseconds limit = std::chrono::seconds (1))
{
    auto promise = std::make_shared<std::promise<Seen>>();
    auto future = promise->get_future();
    std::thread ([promise, call = std::move (call)] { promise->set_value (call()); }).detach();

    Call result;
    result.returned = future.wait_for (limit) == std::future_status::ready;
    if (result.returned)
        result.seen = future.get();
    return result;
}

// Collects what is written to the log while it is installed, from any thread.
struct LogCapture : public juce::Logger
{
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (message);
    }

    bool mentions (const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& line : lines)
            if (line.contains (text))
                return true;
        return false;
    }

    std::mutex mutex;
    juce::StringArray lines;
};

// Every entry below a folder as the system describes it without opening anything but regular
// files: kind, size, time of change, and a digest of a regular file's bytes or a link's target.
std::map<std::string, std::string> describeTree (const juce::File& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                             juce::File::FollowSymlinks::no))
    {
        const auto path = entry.getFile().getFullPathName();
        struct stat info {};
        if (::lstat (path.toRawUTF8(), &info) != 0)
            continue;

        std::string text = std::to_string (info.st_mode) + " " + std::to_string ((long long) info.st_size) + " "
                           + std::to_string ((long long) info.st_mtim.tv_sec) + "." + std::to_string ((long long) info.st_mtim.tv_nsec);
        if (S_ISLNK (info.st_mode))
            text += " -> " + entry.getFile().getLinkedTarget().getFullPathName().toStdString();
        else if (S_ISREG (info.st_mode) && (info.st_mode & S_IRUSR) != 0)
        {
            juce::MemoryBlock bytes;
            entry.getFile().loadFileAsData (bytes);
            text += " bytes " + std::to_string (std::hash<std::string> {} (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize())));
        }
        entries[path.toStdString()] = text;
    }
    return entries;
}

juce::String goodPresetXml()
{
    juce::XmlElement xml ("NRVTessary");
    auto* param = xml.createNewChildElement ("PARAM");
    param->setAttribute ("id", "lowpassFrequency");
    param->setAttribute ("value", 1234.0);
    return xml.toString();
}

// A good preset padded with spaces after its root to exactly the given number of bytes.
juce::MemoryBlock goodPresetOfBytes (size_t size)
{
    const auto text = goodPresetXml();
    juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const auto used = bytes.getSize();
    bytes.setSize (size, true);
    std::memset (static_cast<char*> (bytes.getData()) + used, ' ', size - used);
    return bytes;
}

struct Kind
{
    const char* name;
    std::function<bool (const juce::File&)> make;
    bool good = false;      // a link to a good preset: every reader takes it
    bool declaring = false; // a declaration: only the XML readers refuse it
    bool folder = false;    // the preset list does not list folders at all
};

struct Reader
{
    enum class Place
    {
        preset,     // where a preset goes
        config,     // where the configuration goes
        import,     // outside, where the user picks a file to import
        folderList  // where the list of the user's folders goes
    };

    const char* name;
    Place place;
    bool logs;         // a refusal is written to the log
    std::function<Seen (const juce::File&)> call;
    bool xml = true;   // the reader parses XML, so it refuses a declaration
};

class SpecialFiles : public ::testing::Test
{
protected:
    static void removeFolderList()
    {
        std::error_code ignored;
        std::filesystem::remove_all (UserFolders::listFile().getFullPathName().toStdString(), ignored);
    }

    void SetUp() override
    {
        removeFolderList();
        files.getProductDir().deleteRecursively();
        outside.deleteRecursively();
        ASSERT_TRUE (outside.createDirectory());
        ASSERT_TRUE (files.getPresetsDir().isDirectory());
        ASSERT_TRUE (goodPreset().replaceWithText (goodPresetXml()));
    }

    void TearDown() override
    {
        DesktopServices::setChooserHandlerForTesting ({});
        removeFolderList();
        files.getProductDir().deleteRecursively();
        outside.deleteRecursively();
    }

    juce::File goodPreset() const { return outside.getChildFile ("Good.tessary"); }

    FileManager files;
    const juce::File outside = FileManager::getApplicationDataFolder().getChildFile ("special-file-sources");
};
} // namespace

TEST_F (SpecialFiles, EveryReaderRefusesAtOnceSaysSoAndChangesNothing)
{
    const auto runsAsRoot = ::geteuid() == 0;
    const Kind kinds[] = {
        { "FIFO without a writer", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; } },
        { "folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); }, false, false, true },
        { "link to /dev/zero", [] (const juce::File& f) { return juce::File ("/dev/zero").createSymbolicLink (f, false); } },
        { "link to nothing", [this] (const juce::File& f) { return outside.getChildFile ("gone").createSymbolicLink (f, false); } },
        { "link to a good preset", [this] (const juce::File& f) { return goodPreset().createSymbolicLink (f, false); }, true },
        { "unreadable file", [] (const juce::File& f) { return f.replaceWithText ("<config/>") && ::chmod (f.getFullPathName().toRawUTF8(), 0) == 0; } },
        { "file over the bound", [] (const juce::File& f) { return f.replaceWithText ("<config><tooltips attr=\"0\"/></config>" + juce::String::repeatedString (" ", (int) BoundedXml::maxBytes)); } },
        { "file of exactly the bound", [] (const juce::File& f) { return f.replaceWithData (goodPresetOfBytes (BoundedXml::maxBytes).getData(), BoundedXml::maxBytes); }, true },
        { "file one byte over the bound", [] (const juce::File& f) { return f.replaceWithData (goodPresetOfBytes (BoundedXml::maxBytes + 1).getData(), BoundedXml::maxBytes + 1); } },
        { "document type", [] (const juce::File& f) { return f.replaceWithText ("<!DOCTYPE c [<!ENTITY e \"x\">]><config><tooltips attr=\"0\"/></config>"); }, false, true },
    };

    PreparedProcessor prepared;
    auto& processor = prepared.processor();

    const Reader readers[] = {
        { "the reader itself (the peer tool's preset)", Reader::Place::preset, false, [] (const juce::File& f)
          {
              const auto result = BoundedFileReader::read (f, BoundedXml::maxBytes);
              return result.wasRefused() ? Seen::refused : result.wasRead() ? Seen::loaded : Seen::notListed;
          }, false },
        { "an XML file (import, render tool's preset file)", Reader::Place::preset, true, [] (const juce::File& f)
          {
              juce::String refusal;
              const auto xml = BoundedXml::parseFile (f, &refusal);
              return refusal.isNotEmpty() ? Seen::refused : xml != nullptr ? Seen::loaded : Seen::notListed;
          } },
        { "the preset list", Reader::Place::preset, true, [&processor] (const juce::File& f)
          {
              for (const auto& preset : processor.presets.getUserPresets())
                  if (preset.name == FileManager::displayNameOf (f))
                      return preset.refusal.isNotEmpty() ? Seen::refused : preset.xml.contains ("1234") ? Seen::loaded : Seen::notListed;
              return Seen::notListed;
          } },
        { "the import", Reader::Place::import, true, [this] (const juce::File& f)
          {
              DesktopServices::setChooserHandlerForTesting ([f] (const DesktopServices::ChooserRequest&, DesktopServices::ChooserCompletion done)
                                                            { done ({ f }); });
              FileManager importer;
              importer.importPresets ({});
              const auto stored = files.getPresetsDir().getChildFile ("Imported.tessary");
              const auto loaded = stored.existsAsFile();
              stored.deleteFile();
              return loaded ? Seen::loaded : Seen::refused;
          } },
        { "the configuration read", Reader::Place::config, true, [] (const juce::File&)
          {
              const auto config = FileManager().getUserDataConfig();
              return config != nullptr && config->hasTagName ("NRVTessary") ? Seen::loaded : Seen::refused;
          } },
        { "the configuration write", Reader::Place::config, true, [] (const juce::File&)
          {
              bool written = false;
              FileManager().storeTooltipSetting (false, &written);
              return written ? Seen::loaded : Seen::refused;
          } },
        // The configuration's folder, as the processor's constructor finds it, comes from the
        // list of the user's folders; whatever stands there, it falls back to the usual folder.
        { "the user's folder list (the configuration's folder)", Reader::Place::folderList, true, [] (const juce::File&)
          {
              FileManager manager;
              const auto config = manager.getUserDataConfig();
              const auto found = UserFolders::find ("XDG_CONFIG_HOME", "~/.config");
              if (config == nullptr || manager.getProductDir() != juce::File ("~/.config/Application Support/Norvane/Tessary"))
                  return Seen::notListed;
              return found.refusal.isNotEmpty() ? Seen::refused : Seen::loaded;
          }, false },
    };

    for (const auto& kind : kinds)
    {
        if (runsAsRoot && juce::String (kind.name) == "unreadable file")
            continue; // root reads it all the same

        for (const auto& reader : readers)
        {
            SCOPED_TRACE (juce::String (kind.name) + ", " + reader.name);
            SetUp();

            // Every path is taken before the file is made: finding the product folder reads the
            // list of the user's folders.
            const auto productDir = files.getProductDir();
            if (reader.place == Reader::Place::folderList)
                files.getUserDataConfig(); // in place already, so that reading it changes nothing
            const auto place = reader.place == Reader::Place::config   ? productDir.getChildFile (files.configFileName)
                               : reader.place == Reader::Place::import ? outside.getChildFile ("Imported.tessary")
                               : reader.place == Reader::Place::folderList ? UserFolders::listFile()
                                                                           : files.getPresetsDir().getChildFile ("Special.tessary");
            ASSERT_TRUE (kind.make (place));
            const auto before = describeTree (productDir);
            const auto sourcesBefore = describeTree (outside);

            const auto expected = kind.good || (kind.declaring && ! reader.xml) ? Seen::loaded
                                  : kind.folder && juce::String (reader.name) == "the preset list" ? Seen::notListed
                                                                                                     : Seen::refused;

            // A refusal touches nothing; a load may write and flush a file to a busy disk.
            LogCapture log;
            const auto call = callWithin ([&reader, place] { return reader.call (place); },
                                          expected == Seen::loaded ? std::chrono::seconds (5) : std::chrono::seconds (1));
            const auto after = describeTree (productDir);
            if (reader.place == Reader::Place::folderList)
                removeFolderList(); // nothing else may find the list as this row left it

            ASSERT_TRUE (call.returned) << "the call hangs";
            EXPECT_EQ (call.seen, expected);

            if (call.seen == Seen::refused)
            {
                if (reader.logs)
                    EXPECT_TRUE (log.mentions ("refused " + place.getFullPathName())) << log.lines.joinIntoString ("\n");
                EXPECT_EQ (after, before);
                EXPECT_EQ (describeTree (outside), sourcesBefore);
            }

            ::chmod (place.getFullPathName().toRawUTF8(), 0644);
        }
    }
}

TEST_F (SpecialFiles, TheBrowserSaysARefusedPresetWasRefusedAndLoadsALinkedOne)
{
    PreparedProcessor prepared;
    auto& processor = prepared.processor();
    const auto presets = files.getPresetsDir();
    ASSERT_EQ (::mkfifo (presets.getChildFile ("Pipe.tessary").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (goodPreset().createSymbolicLink (presets.getChildFile ("Linked.tessary"), false));

    // The list must come back at once before the browser, on this thread, reads it.
    ASSERT_TRUE (callWithin ([&processor] { processor.presets.getUserPresets(); return Seen::loaded; }).returned);

    PresetsComponent browser (processor);
    browser.setBounds (0, 0, 768, 580);
    browser.open();
    ASSERT_EQ (browser.userList.rows.size(), 2);

    const auto rowNamed = [&browser] (const juce::String& name) -> juce::Button*
    {
        for (auto* row : browser.userList.rows)
            if (row->getButtonText() == name)
                return row;
        return nullptr;
    };

    processor.presets.setCurrentPresetName ("Before");
    ASSERT_NE (rowNamed ("Pipe"), nullptr);
    rowNamed ("Pipe")->onClick();
    browser.loadButton.onClick();
    EXPECT_TRUE (browser.isVisible());
    EXPECT_EQ (browser.message, "\"Pipe\" was not loaded: the preset file was refused (not a regular file).");
    EXPECT_EQ (processor.presets.getCurrentPresetName().value_or (""), "Before");

    ASSERT_NE (rowNamed ("Linked"), nullptr);
    rowNamed ("Linked")->onClick();
    browser.loadButton.onClick();
    EXPECT_FALSE (browser.isVisible());
    EXPECT_EQ (processor.presets.getCurrentPresetName().value_or (""), "Linked");
    auto* lowpass = processor.parameterState.getParameter ("lowpassFrequency");
    EXPECT_NEAR (lowpass->convertFrom0to1 (lowpass->getValue()), 1234.0f, 1.0f);
}
