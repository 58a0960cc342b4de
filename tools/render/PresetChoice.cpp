/*
 * Puts the preset the options ask for into the processor and returns an error text, empty on
 * success or when no preset was asked for. A preset file is read and parsed here, while a name is
 * looked up in the stock and user lists and handed to load. Both ways test the XML first, so a
 * refusal returns before loadPreset is called.
 */
#include "PresetChoice.h"

#include "common/BoundedXml.h"

namespace PresetChoice
{
namespace
{
// Every preset the tool knows by name: the stock presets, then the user's preset files.
juce::Array<Presets::Preset> allPresets (const CairnV1AudioProcessor& processor)
{
    auto presets = processor.presets.getStockPresets();
    presets.addArray (processor.presets.getUserPresets());
    return presets;
}

juce::String load (CairnV1AudioProcessor& processor, Presets::Preset preset)
{
    preset = Presets::withFileRead (std::move (preset));
    const auto where = preset.file == juce::File() ? "'" + preset.name + "'" : preset.file.getFullPathName();
    if (preset.refusal.isNotEmpty())
        return "refused " + where + ": " + preset.refusal;
    if (! processor.acceptsPresetXml (preset.xml))
        return "not a preset of this plug-in: " + where;
    processor.loadPreset (preset.name, preset.xml, false);
    return {};
}
} // namespace

juce::String apply (CairnV1AudioProcessor& processor, const RenderOptions& options)
{
    if (options.presetFile != juce::File())
    {
        const auto& file = options.presetFile;
        juce::String refusal;
        const auto text = BoundedXml::readXmlFile (file, &refusal);
        // Tested before parsing, so the reader's own reason is reported instead of the general
        // message below.
        if (refusal.isNotEmpty())
            return "refused " + file.getFullPathName() + ": " + refusal;
        const auto xml = BoundedXml::parse (text);
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (processor.parameterState.state.getType().toString()))
            return "not a preset of this plug-in: " + file.getFullPathName();
        processor.loadPreset (FileManager::displayNameOf (file), text, false);
        return {};
    }

    if (options.presetName.isEmpty())
        return {};

    // An exact name first, then one that differs only in case.
    const auto presets = allPresets (processor);
    // The exact pass covers the whole list before case is ignored: with "warm" listed ahead of
    // "Warm", asking for "Warm" finds the second. Within a pass the first match wins, so a stock
    // preset comes before a user preset of the same name.
    for (const auto exact : { true, false })
        for (const auto& preset : presets)
            if (exact ? preset.name == options.presetName : preset.name.equalsIgnoreCase (options.presetName))
                return load (processor, preset);

    return "unknown preset '" + options.presetName + "' (see 'tessary-render presets')";
}
} // namespace PresetChoice
