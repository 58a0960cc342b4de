#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>
#include <optional>

class FileManager;

// The processor's preset list: the stock presets, the user's preset files and the last loaded name.
class Presets
{
public:
    struct Preset
    {
        juce::String name;
        juce::String xml;
    };

    using ParameterXmlProvider = std::function<std::unique_ptr<juce::XmlElement>()>;

    Presets (FileManager* manager, ParameterXmlProvider provider);

    FileManager* fileManager;
    ParameterXmlProvider parameterXmlProvider;
    std::optional<juce::String> currentPresetName { juce::String() };
};
