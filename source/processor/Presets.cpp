/*
 * Serves presets as names with their XML, from two sources. The stock ones are built once, at
 * construction, by turning each column of a table into an XML document, and later calls copy them.
 * The user's come from the file manager at every call, sorted by name; one whose file the listing
 * left unread has to pass through withFileRead before its XML is used. The name of the current
 * preset is kept apart from both lists, under a mutex.
 */
#include "Presets.h"

#include "FileManager.h"

namespace
{
// Has to change together with the rows: one row too many does not compile, but one too few leaves
// a last row of null pointers for makeStockXml to read.
constexpr int numParameters = 26;

struct StockValues
{
    const char* id;
    // A row with too few texts compiles as well and ends in null pointers, so a new stock preset
    // needs a value in every row.
    const char* values[Presets::numStockPresets];
};

// One row per parameter, in the alphabetical order of the IDs; one column per stock preset, in the
// order of the names below. The values are the stored texts, written as the parameter state
// writes single-precision values.
const StockValues stockTable[numParameters] = {
    { "crossfadeWindow", { "0.009999999776482582", "0.2999999821186066", "0.009999999776482582", "0.2999999821186066", "0.009999999776482582", "0.2999999821186066", "0.009999999776482582", "0.009999999776482582", "0.009999999776482582" } },
    { "decayRateSeconds", { "15.0", "15.0", "2.440000057220459", "15.0", "15.0", "15.0", "15.0", "5.389999866485596", "1.0" } },
    { "dryVolumePercent", { "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0" } },
    { "fadeTimeMode", { "0.0", "0.0", "0.0", "0.0", "1.0", "0.0", "0.0", "0.0", "0.0" } },
    { "fadeTimePercentage", { "100.0", "100.0", "50.0", "100.0", "100.0", "100.0", "100.0", "100.0", "1.0" } },
    { "fadeTimeSeconds", { "0.5", "0.5", "0.5", "0.5", "2.5", "0.5", "0.5", "0.5", "0.5" } },
    { "highpassFrequency", { "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0" } },
    { "liveMode", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "looperBufferLengthSeconds", { "1.5", "1.0", "1.0", "1.5", "1.5", "1.5", "1.0", "1.5", "1.009999990463257" } },
    { "looperBufferLengthSynced", { "12.0", "12.0", "3.0", "12.0", "12.0", "12.0", "12.0", "6.0", "12.0" } },
    { "looperBufferNumber", { "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0" } },
    { "lowpassFrequency", { "15000.0", "15000.0", "15000.0", "15000.0", "15000.0", "895.0", "15000.0", "15000.0", "15000.0" } },
    { "macroDecayRateSeconds", { "60.0", "60.0", "60.0", "60.0", "45.11000061035156", "60.0", "60.0", "60.0", "60.0" } },
    { "macroLooperBufferLengthSeconds", { "10.0", "10.0", "10.0", "10.0", "9.929999351501465", "10.0", "10.0", "10.0", "10.0" } },
    { "macroLooperBufferLengthSynced", { "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0", "3.0" } },
    { "macroMode", { "0.0", "0.0", "0.0", "0.0", "1.0", "0.0", "0.0", "0.0", "0.0" } },
    { "quantization", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "randomSkipPercentage", { "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "30.0", "0.0" } },
    { "recordingEnabled", { "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0" } },
    { "reversePlayback", { "0.0", "0.0", "0.0", "1.0", "0.0", "0.0", "0.0", "0.0", "0.0" } },
    { "semitonePlayback", { "0.0", "0.0", "0.0", "12.0", "0.0", "-12.0", "0.0", "0.0", "0.0" } },
    { "slopCoefficient", { "0.0", "100.0", "0.0", "50.0", "0.0", "50.0", "100.0", "0.0", "0.0" } },
    { "tempoSynced", { "0.0", "0.0", "1.0", "0.0", "0.0", "0.0", "0.0", "1.0", "0.0" } },
    { "thresholdVolumeDb", { "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0", "-30.0" } },
    { "transportControl", { "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0" } },
    { "wetVolumePercent", { "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0", "50.0" } },
};

std::array<juce::String, Presets::numStockPresets> makeStockNames()
{
    // Position alone ties a name to its column: "Shimmer Loops" is at index 3, where the table has
    // "12.0" for semitonePlayback and "1.0" for reversePlayback.
    return { "Init", "Jitter Textures", "Pseudo-Delay", "Shimmer Loops", "Longgg Echoes",
             "Murky", "Total Chaos", "Skipping Delay", "Slapback" };
}

std::array<juce::String, Presets::numStockPresets> makeStockXml()
{
    std::array<juce::String, Presets::numStockPresets> texts;
    // Columns outside, rows inside: each pass takes one value from every row and so yields a
    // complete document of 26 PARAM elements.
    for (size_t preset = 0; preset < texts.size(); ++preset)
    {
        juce::XmlElement root ("NRVTessary");
        for (const auto& row : stockTable)
        {
            // The root owns the new element and deletes it; param is only borrowed.
            auto* param = root.createNewChildElement ("PARAM");
            param->setAttribute ("id", row.id);
            param->setAttribute ("value", row.values[preset]);
        }
        texts[preset] = root.toString();
    }
    return texts;
}
} // namespace

Presets::Presets (FileManager* manager, ParameterXmlProvider provider)
    : fileManager (manager),
      parameterXmlProvider (std::move (provider)),
      stockPresetNames (makeStockNames()),
      stockPresetXml (makeStockXml())
{
}

int Presets::PresetComparator::compareElements (const Preset& first, const Preset& second)
{
    // Names that differ only in case give 0, so the sort may leave "Murky" and "MURKY" in either
    // order.
    return first.name.toUpperCase().compare (second.name.toUpperCase());
}

juce::Array<Presets::Preset> Presets::getStockPresets() const
{
    juce::Array<Preset> presets;
    // The empty last field, unread, is what makes withFileRead hand a stock preset back unchanged.
    for (size_t i = 0; i < stockPresetNames.size(); ++i)
        presets.add ({ stockPresetNames[i], stockPresetXml[i], {}, {}, {} });
    return presets;
}

juce::Array<Presets::Preset> Presets::getUserPresets() const
{
    juce::Array<Preset> presets;
    // Without a file manager the list is empty, which a caller cannot tell from a user who has no
    // presets.
    if (fileManager == nullptr)
        return presets;

    // Filled by position, so this order must follow the fields of Preset: refusal and unread are
    // both strings, and swapping them would still compile.
    for (const auto& file : fileManager->getUserPresets())
        presets.add ({ file.name, file.content, file.refusal, file.file, file.unread });

    if (presets.size() >= 2)
        presets.sort (comparator);
    return presets;
}

Presets::Preset Presets::withFileRead (Preset preset)
{
    if (preset.unread.isEmpty())
        return preset;

    // Works on the caller's copy: the list it came from still holds the unread entry.
    const auto read = FileManager::readUserPreset (preset.file);
    preset.xml = read.content;
    preset.refusal = read.refusal;
    // Cleared even if the read was refused, so a second call does not go to the disk again;
    // refusal then carries the reason.
    preset.unread.clear();
    return preset;
}

std::optional<juce::String> Presets::getCurrentPresetName() const
{
    // The returned copy is made before the lock is released, so a load on another thread cannot
    // change the string halfway through.
    const std::lock_guard<std::mutex> lock (currentPresetNameLock);
    // Holds an empty string, not nullopt, until a first name is set.
    return currentPresetName;
}

void Presets::setCurrentPresetName (const juce::String& name)
{
    const std::lock_guard<std::mutex> lock (currentPresetNameLock);
    currentPresetName = name;
}
