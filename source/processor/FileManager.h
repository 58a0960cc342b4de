#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// Where the plug-in keeps the user's files, and the user configuration file "config.user".
// Holds no open file and no cached content: every operation works on the disk as it finds it.
class FileManager
{
public:
    FileManager();

    juce::File getProductDir() const;
    juce::File getUserDataConfigFile() const;

    // The parsed configuration; a missing or unreadable file is replaced by the default one.
    std::unique_ptr<juce::XmlElement> getUserDataConfig() const;
    bool writeUserDataConfig (const juce::XmlElement* config) const;
    bool storeTooltipSetting (bool enabled) const;

    // How the processor and the editor read the two settings.
    static bool readTooltipsSetting (const juce::XmlElement* config);
    static double readWindowScaleSetting (const juce::XmlElement* config);

    std::shared_ptr<juce::FileChooser> importChooser;
    const juce::String applicationSupportFolderName { "Application Support" };
    const juce::String makerFolderName { "Norvane" };
    const juce::String productFolderName { "Tessary" };
    const juce::String presetsFolderName { "Presets" };
    const juce::String configFileName { "config.user" };
    const juce::String presetExtension { ".tessary" };
    const juce::String configRootTag { "config" };
    const juce::String valueAttributeName { "attr" };
    const juce::String tooltipsKey { "tooltips" };
    const juce::String windowSizeKey { "windowSize" };

    // The per-user application-data folder below which the product folder lies.
    static juce::File getApplicationDataFolder();

private:
    static juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& config, const juce::String& tag);
};
