#include "UserFolders.h"

#include "BoundedFileReader.h"

#include <mutex>

namespace UserFolders
{
namespace
{
// Every folder lookup reads the list again, as the framework does; a refusal that stays is logged
// when it is first seen, not at every lookup.
void logRefusalOnce (const juce::File& file, const juce::String& reason)
{
    static std::mutex lock;
    static juce::String lastLogged;

    const auto line = reason.isEmpty() ? juce::String() : file.getFullPathName() + ": " + reason;
    const std::lock_guard<std::mutex> guard (lock);
    if (line == lastLogged)
        return;
    lastLogged = line;
    if (line.isNotEmpty())
        BoundedFileReader::logRefusal ("Tessary", file, reason);
}
} // namespace

juce::File listFile()
{
    return juce::File ("~/.config/user-dirs.dirs");
}

Found find (const char* key, const char* fallback)
{
    Found found;
    const auto file = listFile();
    const auto list = BoundedFileReader::read (file, maxListBytes);
    if (list.wasRefused())
        found.refusal = BoundedFileReader::describe (list, maxListBytes);
    logRefusalOnce (file, found.refusal);

    if (list.wasRead())
    {
        // Decoded and split into lines as the framework reads a text file.
        juce::StringArray lines;
        lines.addLines (juce::String::createStringFromData (list.bytes.getData(), (int) list.bytes.getSize()));

        for (const auto& each : lines)
        {
            const auto line = each.trimStart();
            if (! line.startsWith (key))
                continue;

            // eg. XDG_DESKTOP_DIR="$HOME/Desktop"
            const juce::File folder (line.replace ("$HOME", juce::File ("~").getFullPathName())
                                         .fromFirstOccurrenceOf ("=", false, false)
                                         .trim()
                                         .unquoted());
            if (folder.isDirectory())
            {
                found.folder = folder;
                return found;
            }
        }
    }

    found.folder = juce::File (fallback);
    return found;
}

juce::File applicationData()
{
    return find ("XDG_CONFIG_HOME", "~/.config").folder;
}

juce::File desktop()
{
    return find ("XDG_DESKTOP_DIR", "~/Desktop").folder;
}
} // namespace UserFolders
