#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FileManager;

// The processor's preset list: the stock presets, the user's preset files and the last loaded name.
// Nothing is cached: both lists are rebuilt at every call.
class Presets
{
public:
    struct Preset
    {
        juce::String name;
        juce::String xml;
        juce::String refusal; // why a user preset's file was not read; empty when it was
        juce::File file;      // a user preset's file
        juce::String unread;  // why the listing left the file for later; withFileRead reads it
    };

    // Orders presets by name, ignoring case.
    struct PresetComparator
    {
        static int compareElements (const Preset& first, const Preset& second);
    };

    using ParameterXmlProvider = std::function<std::unique_ptr<juce::XmlElement>()>;

    static constexpr int numStockPresets = 9;

    Presets (FileManager* manager, ParameterXmlProvider provider);

    juce::Array<Preset> getStockPresets() const;
    juce::Array<Preset> getUserPresets() const;
    // The preset with its file read, when the listing left it unread; any other preset as it is.
    static Preset withFileRead (Preset preset);

    // The preset loaded last; written by preset loads on the message thread and on the link's
    // thread, read by the browser.
    std::optional<juce::String> getCurrentPresetName() const;
    void setCurrentPresetName (const juce::String& name);

    FileManager* fileManager;
    ParameterXmlProvider parameterXmlProvider;

private:
    mutable std::mutex currentPresetNameLock;
    std::optional<juce::String> currentPresetName { juce::String() };

public:
    const std::array<juce::String, numStockPresets> stockPresetNames;
    const std::array<juce::String, numStockPresets> stockPresetXml;
    PresetComparator comparator;
};
