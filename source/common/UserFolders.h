#pragma once

#include <juce_core/juce_core.h>

// The user's folders, found by the framework's own rule but without its read of the folder list
// (~/.config/user-dirs.dirs), which opens whatever stands there blocking and reads it whole: a FIFO
// there would freeze the caller and a link to a device would fill the memory. The list is read
// through BoundedFileReader instead; a list that is refused is logged once and the fallback used.
// XDG_CONFIG_HOME from the environment is not honoured, as the framework does not: stored files
// must stay where they are.
namespace UserFolders
{
// The same bound as every configuration file the plug-in reads.
constexpr size_t maxListBytes = 1024 * 1024;

struct Found
{
    juce::File folder;
    juce::String refusal; // why the folder list was not read; empty when it was read or is missing
};

// The per-user application-data folder (the framework's userApplicationDataDirectory).
juce::File applicationData();
// The user's desktop (the framework's userDesktopDirectory).
juce::File desktop();

// The folder list's own path.
juce::File listFile();

// The rule: each line, its start trimmed, that starts with key gives, with "$HOME" replaced, what
// follows its first "=", trimmed and unquoted; the first that names an existing folder wins,
// otherwise the fallback (a path that may start with "~").
Found find (const char* key, const char* fallback);
} // namespace UserFolders
