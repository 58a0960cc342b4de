#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

#include "PresetName.h"

// Where the plug-in keeps the user's files, and the user configuration file "config.user".
// Holds no open file and no cached content: every operation works on the disk as it finds it.
class FileManager
{
public:
    FileManager();

    juce::File getProductDir() const;
    juce::File getUserDataConfigFile() const;

    // The parsed configuration; a missing file, or one that is simply not XML, is replaced by the
    // default one. A file refused for what it is (not a regular file, too large, unreadable, a
    // declaration) gives the default but stays as it is: it may be the user's or another program's.
    std::unique_ptr<juce::XmlElement> getUserDataConfig() const;
    // False, writing nothing, when the element is null, the file cannot be written or the file in
    // place is refused for what it is.
    bool writeUserDataConfig (const juce::XmlElement* config) const;
    // True once a configuration was obtained, whether or not the file could be written; written
    // (when given) tells whether the file now holds the setting.
    bool storeTooltipSetting (bool enabled, bool* written = nullptr) const;

    // Preset files: one file per user preset, directly in the preset folder.
    juce::File getPresetsDir() const;
    juce::Array<juce::File> findPresetFiles() const;
    struct UserPresetFile
    {
        juce::String name;    // the display name
        juce::File file;
        juce::String content; // the whole file as text; nothing is parsed
        juce::String refusal; // why the file was not read (a FIFO, too large, ...); empty when it was
        juce::String unread;  // why the listing left the file for later (its budget was spent)
    };
    // One listing reads and keeps at most this many bytes of preset files in all: a folder of
    // thousands of large files must not stall the browser or fill the memory. The files past it
    // are listed unread and read one by one when they are chosen.
    static constexpr size_t listingBudgetBytes = 16 * 1024 * 1024;
    // One entry per preset file, in listing order.
    std::vector<UserPresetFile> getUserPresets() const;
    // One preset file read on its own, as the listing reads a file within its budget.
    static UserPresetFile readUserPreset (const juce::File& presetFile);
    // Writes the preset file for a display name; false when nothing could be written (a refused
    // name included), in which case any earlier file of that name is left as it was. maxNameBytes
    // bounds the name (an import's own file name may be longer than a typed name).
    bool storePreset (const juce::String& name, const juce::XmlElement& xml, int maxNameBytes = PresetName::maxBytes) const;
    // Lets the user pick preset files and stores each as a user preset; onDone runs afterwards,
    // also when the user picked nothing.
    void importPresets (std::function<void()> onDone);

    // A name that would leave the preset folder, hide its file or not fit a file name is refused
    // (PresetName::fileNameProblem).
    static bool isAcceptablePresetName (const juce::String& name, int maxNameBytes = PresetName::maxBytes);
    // The longest name an imported file may have: its preset file's name must fit the file system.
    int maxImportedNameBytes() const;
    static juce::String displayNameOf (const juce::File& presetFile);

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
    // The user's desktop, where the update download's folder choice starts.
    static juce::File getDesktopFolder();

private:
    std::unique_ptr<juce::XmlElement> makeDefaultConfig() const;
    static juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& config, const juce::String& tag);
};
