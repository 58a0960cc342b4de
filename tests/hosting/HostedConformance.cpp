// The host checks on the built VST3 and LV2, loaded from disk through the framework's hosting.
#include "conformance/host/HostConformanceCheck.h"

#include <cstring>
#include <map>

namespace
{
juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager manager;
    if (manager.getNumFormats() == 0)
    {
        manager.addFormat (new juce::VST3PluginFormat());
        manager.addFormat (new juce::LV2PluginFormat());
    }
    return manager;
}

// The plug-in's description, found in the built bundle; an LV2 plug-in by its URI, since the
// bundle's folder may hold other plug-ins and the host also searches the system's LV2 folders.
const juce::PluginDescription* describe (const juce::String& formatName)
{
    static std::map<juce::String, std::unique_ptr<juce::PluginDescription>> found;
    auto& entry = found[formatName];
    if (entry != nullptr)
        return entry.get();

    for (auto* format : formats().getFormats())
    {
        if (format->getName() != formatName)
            continue;

        juce::OwnedArray<juce::PluginDescription> types;
        if (formatName == "LV2")
        {
            const juce::FileSearchPath folder (juce::File (TESSARY_LV2_PATH).getParentDirectory().getFullPathName());
            for (const auto& identifier : format->searchPathsForPlugins (folder, false, false))
                if (identifier == TESSARY_LV2_URI)
                    format->findAllTypesForFile (types, identifier);
        }
        else
        {
            format->findAllTypesForFile (types, TESSARY_VST3_PATH);
        }

        if (! types.isEmpty())
            entry = std::make_unique<juce::PluginDescription> (*types[0]);
    }
    return entry.get();
}

std::function<std::unique_ptr<juce::AudioProcessor>()> loaderFor (const juce::String& formatName)
{
    return [formatName]() -> std::unique_ptr<juce::AudioProcessor>
    {
        const auto* description = describe (formatName);
        if (description == nullptr)
        {
            ADD_FAILURE() << "the built " << formatName << " plug-in was not found";
            return {};
        }
        juce::String error;
        auto instance = formats().createPluginInstance (*description, 48000.0, 512, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        if (instance != nullptr)
            instance->enableAllBuses();
        return instance;
    };
}

// VST3: the host keeps the component's bytes in base64 in its own XML, beside the controller's.
// The framework's wrapper appends its own trailer to the plug-in's bytes (8 zero bytes, its private
// data, their size and a marker) and trusts that size when it reads the trailer back: a damaged
// trailer makes it read past the data. That reader is the framework's, not ours, so the damage goes
// to the plug-in's own bytes and the trailer is kept as saved.
juce::MemoryBlock vst3Component (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

// Where the framework's trailer begins in the component's bytes (the size when there is none).
size_t vst3TrailerStart (const juce::MemoryBlock& component)
{
    static constexpr const char* marker = "JUCEPrivateData";
    const auto markerSize = std::strlen (marker);
    const auto size = component.getSize();
    if (size < markerSize + 16 || std::memcmp (static_cast<const char*> (component.getData()) + size - markerSize, marker, markerSize) != 0)
        return size;

    juce::uint64 privateSize = 0;
    std::memcpy (&privateSize, static_cast<const char*> (component.getData()) + size - markerSize - 8, 8);
    const auto trailer = privateSize + markerSize + 16;
    return trailer <= size ? (size_t) (size - trailer) : size;
}

juce::MemoryBlock unwrapVst3 (const juce::MemoryBlock& hostState)
{
    const auto component = vst3Component (hostState);
    return juce::MemoryBlock (component.getData(), vst3TrailerStart (component));
}

juce::MemoryBlock rewrapVst3 (const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginState)
{
    const auto component = vst3Component (hostState);
    const auto trailerStart = vst3TrailerStart (component);
    juce::MemoryBlock damaged (pluginState);
    damaged.append (static_cast<const char*> (component.getData()) + trailerStart, component.getSize() - trailerStart);

    juce::MemoryBlock result;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
    {
        if (auto* child = xml->getChildByName ("IComponent"))
        {
            child->deleteAllChildElements();
            child->addTextElement (damaged.toBase64Encoding());
        }
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
    }
    return result;
}

// LV2: the host's state is Turtle text with the plug-in's bytes as a base64 string property.
juce::Range<int> lv2StateLiteral (const juce::String& text)
{
    const auto property = text.indexOf ("StateString");
    const auto open = property < 0 ? -1 : text.indexOfChar (property, '"');
    const auto close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');
    return close < 0 ? juce::Range<int>() : juce::Range<int> (open + 1, close);
}

juce::MemoryBlock unwrapLv2 (const juce::MemoryBlock& hostState)
{
    const auto text = hostState.toString();
    juce::MemoryBlock plugin;
    plugin.fromBase64Encoding (text.substring (lv2StateLiteral (text).getStart(), lv2StateLiteral (text).getEnd()));
    return plugin;
}

juce::MemoryBlock rewrapLv2 (const juce::MemoryBlock& hostState, const juce::MemoryBlock& plugin)
{
    const auto text = hostState.toString();
    const auto literal = lv2StateLiteral (text);
    const auto replaced = text.replaceSection (literal.getStart(), literal.getLength(), plugin.toBase64Encoding());
    return juce::MemoryBlock (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
}

const ConformanceSubject& vst3Subject()
{
    static const ConformanceSubject subject = []
    {
        ConformanceSubject s;
        s.name = "VST3";
        s.create = loaderFor ("VST3");
        s.hosted = true;
        s.takesBlocksLargerThanPrepared = false;
        s.hostAllocationsPerBlock = 2;
        s.hostAllocationsInFirstBlock = 8;
        s.acceptsProgramCount = [] (int count) { return count <= 1; };
        s.unwrapState = unwrapVst3;
        s.rewrapState = rewrapVst3;
        return s;
    }();
    return subject;
}

const ConformanceSubject& lv2Subject()
{
    static const ConformanceSubject subject = []
    {
        ConformanceSubject s;
        s.name = "LV2";
        s.create = loaderFor ("LV2");
        s.hosted = true;
        s.fixedLayout = true;
        s.blocksUntilRestoredValuesShow = 8;
        s.editorNeedsDisplay = true;
        s.reportsTail = false;
        s.programChangeKeepsSettings = false;
        s.linearNormalisation = true;
        s.acceptsProgramCount = [] (int count) { return count <= 1; };
        s.unwrapState = unwrapLv2;
        s.rewrapState = rewrapLv2;
        return s;
    }();
    return subject;
}
} // namespace

TESSARY_HOST_CONFORMANCE_SUITE (HostConformanceVST3, vst3Subject())
TESSARY_HOST_CONFORMANCE_SUITE (HostConformanceLV2, lv2Subject())
