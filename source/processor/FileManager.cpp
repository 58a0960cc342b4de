/*
 * Finds, reads and writes the user's files: one XML configuration and a folder of XML presets.
 * Both lie below the product folder, and the path getters create missing folders on the way, so
 * even a plain lookup can change the disk. Reads go through bounded readers that report a refusal
 * as text, and writes go through the atomic writer. The two settings readers touch no file: they
 * work on an element the caller has already parsed. Preset names carry underscores on disk and
 * spaces on display, and that mapping is not reversible for names that contain underscores
 * themselves.
 */
#include "FileManager.h"

#include "common/AtomicFileWriter.h"
#include "common/BoundedFileReader.h"
#include "common/BoundedXml.h"
#include "common/UserFolders.h"
#include "DesktopServices.h"
#include "PresetName.h"

FileManager::FileManager() = default;

juce::File FileManager::getApplicationDataFolder()
{
    return UserFolders::applicationData();
}

juce::File FileManager::getDesktopFolder()
{
    return UserFolders::desktop();
}

// Walks down one level at a time and creates what is missing, so a deleted folder reappears on the
// next call. A failed creation is not reported: the returned path may not exist, and the later
// read or write has to cope.
juce::File FileManager::getProductDir() const
{
    auto folder = getApplicationDataFolder();
    for (const auto& level : { applicationSupportFolderName, makerFolderName, productFolderName })
    {
        folder = folder.getChildFile (level);
        if (! folder.exists())
            folder.createDirectory();
    }
    return folder;
}

juce::File FileManager::getUserDataConfigFile() const
{
    auto file = getProductDir().getChildFile (configFileName);
    // A link to nothing is left alone: creating the file would create the link's target.
    if (! file.exists() && ! file.isSymbolicLink())
        file.create();
    return file;
}

// Holds only the tooltips element. With no window size element in it, readWindowScaleSetting
// answers 1.0 for a default configuration.
std::unique_ptr<juce::XmlElement> FileManager::makeDefaultConfig() const
{
    auto config = std::make_unique<juce::XmlElement> (configRootTag);
    config->setAttribute ("Version", "1.0");
    config->createNewChildElement (tooltipsKey)->setAttribute (valueAttributeName, "1");
    return config;
}

std::unique_ptr<juce::XmlElement> FileManager::getUserDataConfig() const
{
    juce::String refusal;
    if (auto config = BoundedXml::parseFile (getUserDataConfigFile(), &refusal))
        return config;

    auto config = makeDefaultConfig();
    // The result of the write is dropped on purpose of the return value: the caller gets the
    // default in memory even when it could not be saved.
    if (refusal.isEmpty())
        writeUserDataConfig (config.get());
    return config;
}

bool FileManager::writeUserDataConfig (const juce::XmlElement* config) const
{
    if (config == nullptr)
        return false;

    // What stands there now decides: a refused file is never replaced, whoever read it before.
    const auto file = getUserDataConfigFile();
    // Only the refusal matters here; the text that is read is discarded.
    juce::String refusal;
    BoundedXml::readXmlFile (file, &refusal);
    if (refusal.isNotEmpty())
        return false;

    // Written beside the old file and renamed over it, so a failed write keeps the old settings.
    return AtomicFileWriter::writeText (file, config->toString());
}

bool FileManager::storeTooltipSetting (bool enabled, bool* written) const
{
    // Cleared before the first return, so the caller never sees a stale value when no
    // configuration is obtained.
    if (written != nullptr)
        *written = false;
    auto config = getUserDataConfig();
    if (config == nullptr)
        return false;

    // Removes every spelling, such as "Tooltips" next to "tooltips". Readers take the first match
    // ignoring case, and the new element is appended last, so a leftover would hide the new value.
    while (auto* old = findChildIgnoringCase (*config, tooltipsKey))
        config->removeChildElement (old, true);

    config->createNewChildElement (tooltipsKey)->setAttribute (valueAttributeName, enabled ? "1" : "0");
    const auto ok = writeUserDataConfig (config.get());
    if (written != nullptr)
        *written = ok;
    return true;
}

// Returns the first match in document order. The element still belongs to config, so the pointer
// is valid only as long as config lives and keeps that child.
juce::XmlElement* FileManager::findChildIgnoringCase (const juce::XmlElement& config, const juce::String& tag)
{
    for (auto* child : config.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

// Tooltips count as on unless the file says otherwise: a null configuration, a missing element or
// a missing attribute all give true. The "0" that storeTooltipSetting writes reads back as false.
bool FileManager::readTooltipsSetting (const juce::XmlElement* config)
{
    if (config == nullptr)
        return true;

    // The names are spelled out because a static method cannot reach the key members; they must
    // stay equal to tooltipsKey and valueAttributeName.
    const auto* element = findChildIgnoringCase (*config, "tooltips");
    if (element == nullptr || ! element->hasAttribute ("attr"))
        return true;

    return element->getBoolAttribute ("attr");
}

double FileManager::readWindowScaleSetting (const juce::XmlElement* config)
{
    if (config == nullptr)
        return 1.0;

    const auto* element = findChildIgnoringCase (*config, "windowSize");
    if (element == nullptr)
        return 1.0;

    // An element without the attribute, or with a value that is not finite, gives 0.0, which
    // callers can tell from the 1.0 of a missing element. Finite values pass through with no range
    // check.
    const auto scale = element->getDoubleAttribute ("attr", 0.0);
    return std::isfinite (scale) ? scale : 0.0;
}

//==============================================================================
juce::File FileManager::getPresetsDir() const
{
    auto folder = getProductDir().getChildFile (presetsFolderName);
    if (! folder.exists())
        folder.createDirectory();
    return folder;
}

juce::Array<juce::File> FileManager::findPresetFiles() const
{
    // The search does not descend into subfolders. Where file names are case-sensitive,
    // "A.TESSARY" is dropped below; elsewhere it stays.
    const auto pattern = "*" + presetExtension;
    auto files = getPresetsDir().findChildFiles (juce::File::findFiles, false, pattern, juce::File::FollowSymlinks::yes);

    // The framework's listing ignores case everywhere; names compare as the platform compares them.
    files.removeIf ([&pattern] (const juce::File& file)
                    { return ! file.getFileName().matchesWildcard (pattern, ! juce::File::areFileNamesCaseSensitive()); });
    return files;
}

juce::String FileManager::displayNameOf (const juce::File& presetFile)
{
    return presetFile.getFileNameWithoutExtension().replaceCharacter ('_', ' ');
}

// No listing budget applies here, so unread stays empty and a file the listing put off can be
// loaded this way.
FileManager::UserPresetFile FileManager::readUserPreset (const juce::File& presetFile)
{
    UserPresetFile preset;
    preset.name = displayNameOf (presetFile);
    preset.file = presetFile;
    preset.content = BoundedXml::readXmlFile (presetFile, &preset.refusal);
    return preset;
}

std::vector<FileManager::UserPresetFile> FileManager::getUserPresets() const
{
    std::vector<UserPresetFile> presets;
    // Raw bytes and kept text are counted apart, because decoded text need not take as many bytes
    // as the file did.
    size_t bytesRead = 0, bytesKept = 0;
    const auto unreadReason = "not read with the list: its budget of " + juce::String ((juce::uint64) listingBudgetBytes)
                              + " bytes was spent";

    for (const auto& file : findPresetFiles())
    {
        // A refused file is still listed, so the browser can say why it will not load.
        UserPresetFile preset;
        preset.name = displayNameOf (file);
        preset.file = file;

        // Never more than the budget has left: a file past it, but within a preset's own bound,
        // waits until it is chosen.
        const auto left = listingBudgetBytes - bytesRead;
        const auto bound = juce::jmin (BoundedXml::maxBytes, left);
        const auto result = BoundedFileReader::read (file, bound);
        // Counted before the outcome is examined, so whatever was read of a refused file uses up
        // budget too. As bound is at most what was left, the unsigned subtraction above cannot
        // wrap while reads respect it.
        bytesRead += result.bytes.getSize();

        // A shortened bound only shows that the file exceeds the remaining budget. With 16,000,000
        // bytes read, 777,216 are left; if that is below maxBytes, a file of 1,000,000 bytes is
        // marked unread. Under the full bound the same outcome is a refusal.
        if (result.outcome == BoundedFileReader::Outcome::tooLarge && bound < BoundedXml::maxBytes)
        {
            preset.unread = unreadReason;
        }
        else if (result.wasRefused())
        {
            preset.refusal = BoundedFileReader::describe (result, BoundedXml::maxBytes);
            BoundedFileReader::logRefusal ("Tessary", file, preset.refusal);
        }
        else if (result.wasRead())
        {
            const auto text = BoundedXml::textFromBytes (result.bytes.getData(), result.bytes.getSize());
            if (const auto reason = BoundedXml::whyRefused (text); reason.isNotEmpty())
            {
                preset.refusal = reason;
                BoundedFileReader::logRefusal ("Tessary", file, reason);
            }
            else if (bytesKept + (size_t) text.getNumBytesAsUTF8() > listingBudgetBytes)
            {
                preset.unread = unreadReason;
            }
            else
            {
                bytesKept += (size_t) text.getNumBytesAsUTF8();
                preset.content = text;
            }
        }
        presets.push_back (std::move (preset));
    }
    return presets;
}

bool FileManager::isAcceptablePresetName (const juce::String& name, int maxNameBytes)
{
    return PresetName::fileNameProblem (name, maxNameBytes) == PresetName::Problem::none;
}

int FileManager::maxImportedNameBytes() const
{
    // The extension takes 8 bytes of the file name limit, and the imported name may use the rest.
    return PresetName::maxFileNameBytes - (int) presetExtension.getNumBytesAsUTF8();
}

bool FileManager::storePreset (const juce::String& name, const juce::XmlElement& xml, int maxNameBytes) const
{
    if (! isAcceptablePresetName (name, maxNameBytes))
        return false;

    // Joined by hand: getChildFile would take a leading "~" for the home folder.
    const auto folder = getPresetsDir();
    const juce::File target (folder.getFullPathName() + juce::File::getSeparatorString()
                             + name.replaceCharacter (' ', '_') + presetExtension);

    // A name holding a separator would land elsewhere: "sub/x" has the parent "sub", not the
    // preset folder.
    if (target.getParentDirectory() != folder)
        return false;

    // Replaces a preset whose file name comes out the same: "Soft Pad" and "Soft_Pad" share one
    // file.
    return AtomicFileWriter::writeText (target, xml.toString());
}

void FileManager::importPresets (std::function<void()> onDone)
{
    DesktopServices::ChooserRequest request;
    request.title = "Supported filetypes: " + presetExtension;
    request.pattern = "*" + presetExtension;
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::canSelectMultipleItems;

    // The callback uses this, so the manager must still exist when the chooser answers. Files that
    // do not parse are skipped and failed stores are not reported; onDone runs once, after the
    // last file.
    DesktopServices::launchChooser (importChooser, request,
                                    [this, onDone = std::move (onDone)] (const juce::Array<juce::File>& chosen)
                                    {
                                        // A chosen file keeps its own name, which the file system took once already.
                                        for (const auto& file : chosen)
                                            if (const auto xml = BoundedXml::parseFile (file))
                                                storePreset (file.getFileNameWithoutExtension(), *xml, maxImportedNameBytes());

                                        if (onDone)
                                            onDone();
                                    });
}
