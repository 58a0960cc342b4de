#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

namespace
{
juce::MemoryBlock wrap (const juce::String& xmlText, std::optional<juce::uint32> lengthOverride = std::nullopt)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) lengthOverride.value_or ((juce::uint32) xmlText.getNumBytesAsUTF8()));
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

juce::String stateXmlWith (const juce::String& rootTag, const juce::String& tandemAttribute, float threshold)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + rootTag + " " + tandemAttribute
           + "><PARAM id=\"thresholdVolumeDb\" value=\"" + juce::String (threshold) + "\"/></" + rootTag + ">";
}

void restore (CairnV1AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (HostState, SavedBytesHaveTheWrapperAndTheTandemIdLast)
{
    CairnV1AudioProcessor processor;
    processor.instanceId = 0x123456;

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    ASSERT_GT (state.getSize(), 9u);

    const auto* bytes = static_cast<const char*> (state.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) state.getSize() - 9);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (bytes + 8, (int) state.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NRVTessary tandemId=\"1193046\"><PARAM id=\"crossfadeWindow\""))
        << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.contains ("<PARAM id=\"thresholdVolumeDb\" value=\"-30.0\"/>"));
    EXPECT_TRUE (text.contains ("<PARAM id=\"crossfadeWindow\" value=\"0.009999999776482582\"/>"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 26);

    juce::MemoryBlock again;
    processor.getStateInformation (again);
    EXPECT_EQ (state, again);
}

TEST (HostState, RoundTripIntoASecondInstance)
{
    CairnV1AudioProcessor source;
    source.instanceId = 4242;
    source.parameterState.getParameter (ParameterIds::wetVolumePercent)->setValueNotifyingHost (0.8f);
    source.parameterState.getParameter (ParameterIds::reversePlayback)->setValueNotifyingHost (1.0f);
    source.parameterState.getParameter (ParameterIds::looperBufferLengthSynced)->setValueNotifyingHost (0.0f);

    juce::MemoryBlock state;
    source.getStateInformation (state);

    CairnV1AudioProcessor target;
    restore (target, state);
    EXPECT_EQ (target.instanceId.load(), 4242);
    EXPECT_FLOAT_EQ (target.wetVolumePercentParam->load(), 80.0f);
    EXPECT_TRUE (target.reversePlaybackParam->get());
    EXPECT_TRUE (target.cachedReverse.load());
    EXPECT_EQ (target.looperBufferLengthSyncedParam->getIndex(), 0);

    // The restored root keeps its "tandemId" in place, with the current id.
    target.instanceId = 7;
    juce::MemoryBlock resaved;
    target.getStateInformation (resaved);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (resaved.getData()) + 8, (int) resaved.getSize() - 9);
    EXPECT_TRUE (text.contains ("<NRVTessary tandemId=\"7\"><PARAM")) << text;
}

TEST (HostState, RejectedDataChangesNeitherParametersNorId)
{
    const auto good = stateXmlWith ("NRVTessary", "tandemId=\"77\"", -12.0f);

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
    };
    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    {
        auto shortBlock = wrap (good);
        shortBlock.setSize (8);
        cases.push_back ({ "eight bytes", shortBlock });
    }
    {
        auto wrongMagic = wrap (good);
        static_cast<char*> (wrongMagic.getData())[0] = 'X';
        cases.push_back ({ "wrong magic", wrongMagic });
    }
    cases.push_back ({ "length zero", wrap (good, 0u) });
    cases.push_back ({ "length with the top bit set", wrap (good, 0x80000010u) });
    cases.push_back ({ "not xml", wrap ("this is not xml at all") });
    {
        // A length larger than the data takes only what is there; cut-off XML does not parse.
        auto cut = wrap (good);
        cut.setSize (cut.getSize() - 20);
        cases.push_back ({ "cut off", cut });
    }
    {
        juce::String deep;
        for (int i = 0; i < 100000; ++i)
            deep << "<a>";
        cases.push_back ({ "nested far too deep", wrap ("<NRVTessary tandemId=\"77\">" + deep) });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CairnV1AudioProcessor processor;
        processor.instanceId = 5;
        processor.parameterState.getParameter (ParameterIds::reversePlayback)->setValueNotifyingHost (1.0f);
        processor.cachedReverse = false;

        restore (processor, c.data);
        EXPECT_EQ (processor.instanceId.load(), 5);
        EXPECT_FLOAT_EQ (processor.thresholdVolumeDbParam->load(), -30.0f);
        EXPECT_TRUE (processor.cachedReverse.load()) << "the direction is taken over even from rejected data";
    }
}

TEST (HostState, RootTagAndTandemIdCases)
{
    struct Case
    {
        const char* name;
        juce::String rootTag;
        juce::String attribute;
        float expectedThreshold;
        int expectedId;
    };
    const Case cases[] = {
        { "exact tag", "NRVTessary", "tandemId=\"42\"", -12.0f, 42 },
        { "tag in another case", "nrvtessary", "tandemId=\"42\"", -12.0f, 42 },
        { "other tag keeps parameters but takes the id", "Other", "tandemId=\"42\"", -30.0f, 42 },
        { "leading white space", "NRVTessary", "tandemId=\" 42\"", -12.0f, 42 },
        { "trailing letters", "NRVTessary", "tandemId=\"42abc\"", -12.0f, 42 },
        { "leading zeros", "NRVTessary", "tandemId=\"0000000000000000000000042\"", -12.0f, 42 },
        { "no digits gives zero", "NRVTessary", "tandemId=\"abc\"", -12.0f, 0 },
        { "negative is ignored", "NRVTessary", "tandemId=\"-5\"", -12.0f, 5 },
        { "above 24 bits is ignored", "NRVTessary", "tandemId=\"16777216\"", -12.0f, 5 },
        { "largest 24-bit id", "NRVTessary", "tandemId=\"16777215\"", -12.0f, 16777215 },
        { "long run of digits does not overflow", "NRVTessary", "tandemId=\"99999999999999999999999999\"", -12.0f, 5 },
        { "attribute name in another case is not found", "NRVTessary", "TandemId=\"42\"", -12.0f, 5 },
        { "no attribute", "NRVTessary", "", -12.0f, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CairnV1AudioProcessor processor;
        processor.instanceId = 5;
        restore (processor, wrap (stateXmlWith (c.rootTag, c.attribute, -12.0f)));
        EXPECT_FLOAT_EQ (processor.thresholdVolumeDbParam->load(), c.expectedThreshold);
        EXPECT_EQ (processor.instanceId.load(), c.expectedId);
    }
}

TEST (HostState, MissingChildrenKeepTheirValuesAndUndoHistoryIsCleared)
{
    CairnV1AudioProcessor processor;
    processor.parameterState.getParameter (ParameterIds::dryVolumePercent)->setValueNotifyingHost (0.2f);

    // The restored tree names only the threshold: the dry volume keeps its value.
    restore (processor, wrap (stateXmlWith ("NRVTessary", "", -6.0f)));
    EXPECT_FLOAT_EQ (processor.thresholdVolumeDbParam->load(), -6.0f);
    EXPECT_FLOAT_EQ (processor.dryVolumePercentParam->load(), 20.0f);
    EXPECT_FALSE (processor.undoManager.canUndo());

    // A child without "value" sets its parameter to the default.
    restore (processor, wrap ("<NRVTessary><PARAM id=\"thresholdVolumeDb\"/></NRVTessary>"));
    EXPECT_FLOAT_EQ (processor.thresholdVolumeDbParam->load(), -30.0f);
}

TEST (HostState, TandemIdParsing)
{
    struct Case
    {
        const char* text;
        std::optional<int> expected;
    };
    const Case cases[] = {
        { "42", 42 }, { " 42", 42 }, { "\t\n42", 42 }, { "+42", 42 }, { "42abc", 42 }, { "abc", 0 }, { "", 0 },
        { "-0", 0 }, { "-5", std::nullopt }, { "16777215", 16777215 }, { "16777216", std::nullopt },
        { "000000000000000000000000000000000042", 42 }, { "184467440737095516161844674407370955161", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (CairnV1AudioProcessor::parseTandemId (c.text), c.expected);
    }
}

TEST (HostState, MalformedTextIsReadSafely)
{
    // Malformed UTF-8, a multi-byte character cut off at the end of the data, and text after a zero
    // byte: none of it may be read past or kept as it is.
    const std::vector<std::string> texts = {
        std::string ("<NRVTessary tandemId=\"9\"><PARAM id=\"thresholdVolumeDb\" value=\"-6\"/></NRVTessary>\xC3"),
        std::string ("<NRVTessary tandemId=\"9\" x=\"\xFF\xFE\x80\"><PARAM id=\"thresholdVolumeDb\" value=\"-6\"/></NRVTessary>"),
        std::string ("<NRVTessary tandemId=\"9\"><PARAM id=\"thresholdVolumeDb\" value=\"-6\"/></NRVTessary>\0garbage", 87),
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (juce::String::toHexString (text.data(), (int) text.size()));
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.flush();

        CairnV1AudioProcessor processor;
        restore (processor, block);
        EXPECT_EQ (processor.instanceId.load(), 9);
        EXPECT_FLOAT_EQ (processor.thresholdVolumeDbParam->load(), -6.0f);
    }
}
