#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <set>

// What a child round that hosts the built plug-ins needs: the process's threads, and an instance
// of a built plug-in loaded from disk.
namespace BuiltPluginRound
{
inline std::set<juce::String> taskIds()
{
    std::set<juce::String> ids;
    for (const auto& entry : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false, "*"))
        ids.insert (entry.getFileName());
    return ids;
}

inline juce::String taskName (const juce::String& id)
{
    return juce::File ("/proc/self/task/" + id + "/comm").loadFileAsString().trim();
}

// The threads started since `before` that still run, each printed with its name.
inline int printThreadsLeft (const std::set<juce::String>& before)
{
    int left = 0;
    for (const auto& id : taskIds())
    {
        if (before.count (id) == 0)
        {
            std::printf ("thread left: %s (%s)\n", id.toRawUTF8(), taskName (id).toRawUTF8());
            ++left;
        }
    }
    return left;
}

inline std::unique_ptr<juce::AudioPluginInstance> loadBuilt (juce::AudioPluginFormatManager& manager, const juce::String& formatName)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : manager.getFormats())
    {
        if (format->getName() != formatName)
            continue;

        if (formatName == "LV2")
        {
            const juce::FileSearchPath folder (juce::File (TESSARY_LV2_PATH).getParentDirectory().getFullPathName());
            for (const auto& uri : format->searchPathsForPlugins (folder, false, false))
                if (uri == TESSARY_LV2_URI)
                    format->findAllTypesForFile (found, uri);
        }
        else
        {
            format->findAllTypesForFile (found, TESSARY_VST3_PATH);
        }
    }

    if (found.isEmpty())
        return {};

    juce::String error;
    return manager.createPluginInstance (*found[0], 44100.0, 512, error);
}
} // namespace BuiltPluginRound
