/*
 * Writes lists of user folders to the file UserFolders reads and compares its answers with those
 * of juce::File::getSpecialLocation. The first test runs a table of ordinary and odd lists, each
 * replacing the one before; the second goes one byte past the size bound. Both work on real files:
 * they create folders under the home directory, which stay there, and overwrite and finally delete
 * the list file, so they must not run at the same time.
 */
#include <gtest/gtest.h>

#include "common/UserFolders.h"

#include <filesystem>

// The user's folders are found by the framework's own rule: for every list of folders within the
// bound, the same folder as the framework finds, so that no stored file moves.
TEST (UserFolders, EveryListWithinTheBoundGivesTheFrameworksFolders)
{
    const auto home = juce::File ("~");
    // A listed folder counts only if it exists, so these are made first. The name "gone" must not
    // be added here, because the rows that use it need it missing.
    for (const auto* name : { "cfg", "cfg two", "desk", "later" })
        ASSERT_TRUE (home.getChildFile (name).createDirectory());
    const auto absolute = home.getChildFile ("cfg").getFullPathName();

    // Rows with zero bytes pass their length, since a string built from the bare literal would end
    // at the first zero. For 58: 29 bytes of the first line, the zero, 28 bytes of the second. For
    // 44: a 2-byte mark and 21 characters of 2 bytes.
    const std::pair<const char*, std::string> lists[] = {
        { "no list at all", {} },
        { "an empty list", "" },
        { "the usual form", "XDG_DESKTOP_DIR=\"$HOME/desk\"\nXDG_CONFIG_HOME=\"$HOME/cfg\"\n" },
        { "an absolute path, unquoted, spaces around", "   XDG_CONFIG_HOME =  " + absolute.toStdString() + "  \n" },
        { "single quotes and a space in the name", "XDG_CONFIG_HOME='$HOME/cfg two'\n" },
        { "CR LF and a lone CR as line ends", "# comment\r\nXDG_DESKTOP_DIR=\"$HOME/desk\"\rXDG_CONFIG_HOME=\"$HOME/cfg\"\r\n" },
        { "a missing folder first: the first that exists wins", "XDG_CONFIG_HOME=\"$HOME/gone\"\nXDG_CONFIG_HOME=\"$HOME/later\"\nXDG_CONFIG_HOME=\"$HOME/cfg\"\n" },
        { "only missing folders", "XDG_CONFIG_HOME=\"$HOME/gone\"\nXDG_DESKTOP_DIR=\"/no/such/desk\"\n" },
        { "a longer key that starts with the key", "XDG_CONFIG_HOMES=\"$HOME/cfg\"\n" },
        { "a key that is commented out", "#XDG_CONFIG_HOME=\"$HOME/cfg\"\n" },
        { "a second = in the value", "XDG_CONFIG_HOME=\"$HOME/cfg\"=x\nXDG_DESKTOP_DIR=$HOME/desk\n" },
        { "$HOME twice and a home by tilde", "XDG_CONFIG_HOME=\"$HOME$HOME/cfg\"\nXDG_DESKTOP_DIR=\"~/desk\"\n" },
        { "a byte-order mark", "\xEF\xBB\xBFXDG_CONFIG_HOME=\"$HOME/cfg\"\n" },
        { "bytes that are no UTF-8", "XDG_CONFIG_HOME=\"$HOME/caf\xE9\"\nXDG_DESKTOP_DIR=\"$HOME/desk\"\n" },
        { "a zero byte", std::string ("XDG_DESKTOP_DIR=\"$HOME/desk\"\n\0XDG_CONFIG_HOME=\"$HOME/cfg\"\n", 58) },
        { "UTF-16 with its mark", std::string ("\xFF\xFEX\0D\0G\0_\0C\0O\0N\0F\0I\0G\0_\0H\0O\0M\0E\0=\0/\0t\0m\0p\0\n\0", 44) },
        { "no line end at the end", "XDG_CONFIG_HOME=\"$HOME/cfg\"" },
    };

    const auto list = UserFolders::listFile();
    for (const auto& [name, content] : lists)
    {
        SCOPED_TRACE (name);
        list.deleteFile();
        // A missing file and an empty one are separate cases, so the first row skips the write.
        if (juce::String (name) != "no list at all")
            ASSERT_TRUE (list.replaceWithData (content.data(), content.size()));

        const auto found = UserFolders::find ("XDG_CONFIG_HOME", "~/.config");
        EXPECT_TRUE (found.refusal.isEmpty());
        EXPECT_EQ (found.folder, juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
        EXPECT_EQ (UserFolders::applicationData(), juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
        EXPECT_EQ (UserFolders::desktop(), juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
    }
    list.deleteFile();
}

// What the list holds past its bound is not read at all: the fallback is used, the refusal said.
TEST (UserFolders, AListOverTheBoundGivesTheFallbackAndSaysWhy)
{
    const auto home = juce::File ("~");
    ASSERT_TRUE (home.getChildFile ("cfg").createDirectory());
    std::string content = "XDG_CONFIG_HOME=\"$HOME/cfg\"\n";
    // The valid entry stays in front and spaces fill up to one byte over the bound. As cfg exists,
    // reading only the first part would give cfg instead of the fallback.
    content.resize (UserFolders::maxListBytes + 1, ' ');
    const auto list = UserFolders::listFile();
    ASSERT_TRUE (list.replaceWithData (content.data(), content.size()));

    const auto found = UserFolders::find ("XDG_CONFIG_HOME", "~/.config");
    EXPECT_EQ (found.folder, home.getChildFile (".config"));
    EXPECT_EQ (found.refusal, "larger than 1048576 bytes");
    list.deleteFile();
}
