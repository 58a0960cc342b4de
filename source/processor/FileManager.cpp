#include "FileManager.h"

#include "AtomicFileWriter.h"
#include "BoundedXml.h"

FileManager::FileManager() = default;

juce::File FileManager::getApplicationDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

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
    if (! file.exists())
        file.create();
    return file;
}

std::unique_ptr<juce::XmlElement> FileManager::getUserDataConfig() const
{
    if (auto config = BoundedXml::parseFile (getUserDataConfigFile()))
        return config;

    auto config = std::make_unique<juce::XmlElement> (configRootTag);
    config->setAttribute ("Version", "1.0");
    config->createNewChildElement (tooltipsKey)->setAttribute (valueAttributeName, "1");
    writeUserDataConfig (config.get());
    return config;
}

bool FileManager::writeUserDataConfig (const juce::XmlElement* config) const
{
    if (config == nullptr)
        return false;

    // Written beside the old file and renamed over it, so a failed write keeps the old settings.
    return AtomicFileWriter::writeText (getUserDataConfigFile(), config->toString());
}

bool FileManager::storeTooltipSetting (bool enabled) const
{
    auto config = getUserDataConfig();
    if (config == nullptr)
        return false;

    while (auto* old = findChildIgnoringCase (*config, tooltipsKey))
        config->removeChildElement (old, true);

    config->createNewChildElement (tooltipsKey)->setAttribute (valueAttributeName, enabled ? "1" : "0");
    writeUserDataConfig (config.get());
    return true;
}

juce::XmlElement* FileManager::findChildIgnoringCase (const juce::XmlElement& config, const juce::String& tag)
{
    for (auto* child : config.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

bool FileManager::readTooltipsSetting (const juce::XmlElement* config)
{
    if (config == nullptr)
        return true;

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

    const auto scale = element->getDoubleAttribute ("attr", 0.0);
    return std::isfinite (scale) ? scale : 0.0;
}
