#include <gtest/gtest.h>

#include "common/BoundedXml.h"
#include "processor/FileManager.h"
#include "processor/PluginProcessor.h"
#include "../sequencer/TestStepMidiModule.h"

namespace
{
// 54 bytes: an entity that names one never declared. The framework's parser expands entities
// recursively without limit and runs out of stack on it.
const juce::String entityFixture { "<!DOCTYPE M [<!ENTITY b \"&xb;\">]><NRVTessary a=\"&b;\"/>" };

// The framing a host hands back: magic, length, the text and its zero byte.
juce::MemoryBlock hostStateOf (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return out.getMemoryBlock();
}

juce::File userConfigFile()
{
    return FileManager::getApplicationDataFolder().getChildFile ("Application Support/Norvane/Tessary/config.user");
}
} // namespace

TEST (HostileXml, MarkupDeclarationsAreRefusedBeforeTheFrameworkParses)
{
    EXPECT_EQ (entityFixture.getNumBytesAsUTF8(), (size_t) 54);

    const struct
    {
        const char* name;
        juce::String text;
        bool parsed;
    } cases[] = {
        { "the entity fixture", entityFixture, false },
        { "a lower-case document type", "<!doctype x><NRVTessary/>", false },
        { "an element declaration", "<NRVTessary><!ELEMENT a ANY></NRVTessary>", false },
        { "comments, CDATA and a declaration of the version", "<?xml version=\"1.0\"?><!-- <!DOCTYPE --><NRVTessary><![CDATA[<!x>]]></NRVTessary>", true },
        { "a plain state", "<NRVTessary a=\"&amp;\"/>", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (BoundedXml::parse (c.text) != nullptr, c.parsed);
    }
}

TEST (HostileXml, TheEntityFixtureChangesNothingThroughAnyEntryPoint)
{
    CairnV1AudioProcessor processor;
    processor.parameterState.getParameter (ParameterIds::wetVolumePercent)->setValueNotifyingHost (0.8f);
    const auto before = processor.getParameterXml()->toString();

    {
        SCOPED_TRACE ("host state");
        const auto state = hostStateOf (entityFixture);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (processor.getParameterXml()->toString(), before);
    }
    {
        // Also the path of a preset the link asks for and of a preset file picked in the window.
        SCOPED_TRACE ("preset text");
        processor.loadPreset ("hostile", entityFixture, false);
        EXPECT_EQ (processor.getParameterXml()->toString(), before);
    }
    {
        SCOPED_TRACE ("preset file");
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("hostile.tessary");
        ASSERT_TRUE (file.replaceWithText (entityFixture));
        EXPECT_EQ (BoundedXml::parseFile (file), nullptr);
        file.deleteFile();
    }
    {
        SCOPED_TRACE ("user configuration");
        userConfigFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (userConfigFile().replaceWithText (entityFixture));
        FileManager files;
        const auto config = files.getUserDataConfig();
        ASSERT_NE (config, nullptr);
        EXPECT_TRUE (config->hasTagName ("config"));
        userConfigFile().deleteFile();
    }
    {
        SCOPED_TRACE ("module state");
        PlaybackInfo info;
        TestStepMidiModule module (info, nullptr);
        const auto state = module.getState();
        module.loadState (entityFixture);
        EXPECT_EQ (module.getState(), state);
    }
}
