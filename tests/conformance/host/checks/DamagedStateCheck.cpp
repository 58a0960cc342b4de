// Damaged and hostile saved state restored into a running plug-in: a project file that a disk, a
// network copy or someone with a text editor has got at. Nothing may crash or hang, the output
// stays finite, and a good state restored afterwards comes back byte for byte.
#include "conformance/host/ConformanceHost.h"
#include "conformance/host/HostConformanceCheck.h"
#include "conformance/host/HostParameterTable.h"

#include <chrono>

namespace
{
// The framework's binary XML wrapper: magic, length, text, a zero byte.
juce::MemoryBlock wrapXmlText (const juce::String& text, juce::int64 claimedLength = -1)
{
    // The text starts at byte 8 and one zero byte follows it, so "<a/>" makes 13 bytes. A negative
    // claimed length means the true one. Any other is written in its place, cut to 32 bits, while
    // the text is still written whole.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    const auto utf8 = text.toUTF8();
    const auto length = (juce::int64) std::strlen (utf8.getAddress());
    out.writeInt ((int) (claimedLength >= 0 ? claimedLength : length));
    out.write (utf8.getAddress(), (size_t) length);
    out.writeByte (0);
    return out.getMemoryBlock();
}

// States that attack the XML parser (entity definitions) and values that are no numbers.
template <typename Add>
void addParserAndValueAttacks (const Add& add)
{
    add ("recursive entity", wrapXmlText ("<!DOCTYPE M [<!ENTITY b \"&xb;\">]><NRVTessary a=\"&b;\"/>"));
    add ("self-referencing entity", wrapXmlText ("<!DOCTYPE M [<!ENTITY b \"&b;\">]><NRVTessary a=\"&b;\"/>"));
    {
        // Each level names the one below ten times, so l9 stands for 10^9 copies of "lol", about 3
        // billion characters, from a very short text. A parser that expands entities without a
        // limit would run out of time or memory.
        juce::String laughs ("<!DOCTYPE lolz [<!ENTITY l0 \"lol\">");
        for (int level = 1; level < 10; ++level)
        {
            laughs << "<!ENTITY l" << level << " \"";
            for (int i = 0; i < 10; ++i)
                laughs << "&l" << (level - 1) << ";";
            laughs << "\">";
        }
        laughs << "]><NRVTessary><PARAM id=\"wetVolumePercent\" value=\"&l9;\"/></NRVTessary>";
        add ("a billion entity expansions", wrapXmlText (laughs));
    }
    add ("external entity", wrapXmlText ("<!DOCTYPE M [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><NRVTessary a=\"&x;\"/>"));

    // Every parameter gets every value, one state each. 1e309 is beyond the range of a double,
    // while 1e38 still fits in a float, so both overflow and merely huge values are tried.
    for (const auto& row : hostParameterTable())
        for (const auto* value : { "nan", "NaN", "1e309", "-1e309", "inf", "-inf", "1e38", "-1e38", "", "x" })
            add (juce::String (row.id) + " = \"" + value + "\"",
                 wrapXmlText ("<NRVTessary><PARAM id=\"" + juce::String (row.id) + "\" value=\"" + value + "\"/></NRVTessary>"));

}

// Hand-made states that attack the parser and the values it hands on.
std::vector<std::pair<juce::String, juce::MemoryBlock>> hostileStates (const juce::String& goodXml)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> states;
    const auto add = [&] (const juce::String& name, juce::MemoryBlock block) { states.emplace_back (name, std::move (block)); };

    addParserAndValueAttacks (add);

    const auto good = wrapXmlText (goodXml);
    // As a signed 32-bit field, 0x80000000 reads as the lowest negative number and 0xffffffff as
    // -1. The last claim is four times the whole block, more than the data that follows.
    for (const auto claimed : { (juce::int64) 0, (juce::int64) 1, (juce::int64) 0x7fffffff, (juce::int64) 0x80000000,
                                (juce::int64) 0xffffffff, (juce::int64) good.getSize() * 4 })
        add ("length field " + juce::String (claimed), wrapXmlText (goodXml, claimed));
    add ("empty", juce::MemoryBlock());
    add ("magic only", juce::MemoryBlock (good.getData(), 4));
    add ("header only", juce::MemoryBlock (good.getData(), 8));

    {
        // The same string serves twice: wrapping copies the text, so adding the closing tags
        // afterwards leaves the unclosed state as it was.
        juce::String deep ("<NRVTessary>");
        for (int i = 0; i < 100000; ++i)
            deep << "<a>";
        add ("nesting 100,000 deep, unclosed", wrapXmlText (deep));
        for (int i = 0; i < 100000; ++i)
            deep << "</a>";
        deep << "</NRVTessary>";
        add ("nesting 100,000 deep", wrapXmlText (deep));
    }
    {
        // One ID repeated with values running from 0 to 6, so the duplicates disagree with each
        // other.
        juce::String many ("<NRVTessary>");
        for (int i = 0; i < 20000; ++i)
            many << "<PARAM id=\"looperBufferNumber\" value=\"" << (i % 7) << "\"/>";
        many << "</NRVTessary>";
        add ("20,000 repeated parameters", wrapXmlText (many));
    }
    add ("unknown parameter and attributes", wrapXmlText ("<NRVTessary tandemId=\"-99999999999999\" x=\"&amp;\">"
                                                          "<PARAM id=\"nothing\" value=\"3\"/><PARAM/><PARAM id=\"\"/>"
                                                          "</NRVTessary>"));
    // The PARAM inside the CDATA section is plain text to an XML parser, not an element.
    add ("CDATA and comments", wrapXmlText ("<NRVTessary><![CDATA[<PARAM id=\"x\"/>]]><!-- c --></NRVTessary>"));
    add ("processing instruction", wrapXmlText ("<?xml version=\"1.0\"?><?evil x?><NRVTessary/>"));
    return states;
}

// Damage of the kinds that reach real project files.
juce::MemoryBlock mutate (const juce::MemoryBlock& original, juce::Random& random)
{
    static const char* fragments[] = { "<", ">", "/>", "\"", "&", "&amp;", "&#0;", "&#xFFFFFFFF;", "<!DOCTYPE a [", "]>",
                                       "<![CDATA[", "]]>", "<!--", "-->", "<PARAM id=\"looperBufferNumber\" value=\"nan\"/>",
                                       "value=\"1e309\"", "<?xml", "\xff\xfe", "\xc3", "\0" };
    // Works on a copy, so the caller's good state stays whole for the next mutation.
    juce::MemoryBlock block (original);
    const auto kind = random.nextInt (5);
    const auto size = (int) block.getSize();

    switch (kind)
    {
        case 0: // flipped bits
            // The size test keeps the random index off an empty block. Two flips may hit the same
            // bit and cancel out.
            for (int flips = 1 + random.nextInt (8); --flips >= 0 && size > 0;)
            {
                auto* bytes = static_cast<juce::uint8*> (block.getData());
                bytes[random.nextInt (size)] ^= (juce::uint8) (1 << random.nextInt (8));
            }
            break;
        case 1: // a cut tail
            // The new size runs from 0 to one less than the old, so a block that is not empty
            // loses at least one byte.
            block.setSize ((size_t) random.nextInt (juce::jmax (1, size)));
            break;
        case 2: // inserted bytes
        {
            juce::MemoryBlock inserted ((size_t) (1 + random.nextInt (64)));
            random.fillBitsRandomly (inserted.getData(), inserted.getSize());
            // The position may equal the size, which appends the bytes at the end.
            block.insert (inserted.getData(), inserted.getSize(), (size_t) random.nextInt (size + 1));
            break;
        }
        case 3: // an XML fragment
        {
            const auto* fragment = fragments[random.nextInt ((int) std::size (fragments))];
            // The last fragment is a lone zero byte whose string length is 0. The minimum of 1
            // makes sure that byte is inserted.
            block.insert (fragment, juce::jmax ((size_t) 1, std::strlen (fragment)), (size_t) random.nextInt (size + 1));
            break;
        }
        default: // a length field that lies
            // The length is the second 32-bit word, bytes 4 to 7, so a shorter block is left
            // alone. The random value covers the full range, negative lengths included.
            if (size >= 8)
                static_cast<juce::uint32*> (block.getData())[1] = (juce::uint32) random.nextInt();
            break;
    }
    return block;
}

// One instance lives through the whole run: it plays until it has a state worth saving, takes the
// hand-made states and then the random mutations, and finally gets its first state back. Damage is
// done to the plug-in's own part of the state, which is then put back into the host's, so that it
// reaches the plug-in through the format's wrapper.
class DamagedStateCheck : public HostConformanceCheck
{
public:
    DamagedStateCheck() : HostConformanceCheck ("DamagedState") {}

    void run (const ConformanceSubject& subject, ConformanceContext& context) override
    {
        juce::Random random (context.seed);
        auto instance = subject.create();
        ASSERT_NE (instance, nullptr);
        conformance::configureBusyEngine (*instance);
        conformance::prepare (*instance, 48000.0, 64);

        juce::AudioBuffer<float> buffer (conformance::channelsOf (*instance), 64);
        conformance::TestSignal signal (48000.0, context.seed);
        conformance::OutputInspector inspector;
        // The inspector's counts add up from call to call, so each caller compares with an earlier
        // count or resets it.
        const auto runBlocks = [&] (int blocks)
        {
            for (int block = 0; block < blocks; ++block)
            {
                signal.fill (buffer, 64);
                conformance::processBlock (*instance, buffer, 64);
                inspector.inspect (buffer, 64);
            }
        };

        // A real state of a plug-in that has been working.
        runBlocks (200);
        const auto hostState = conformance::saveState (*instance);
        const auto pluginState = subject.unwrapState (hostState);
        // The wrapper alone takes 9 bytes, 8 of header and the closing zero, so more than 9 means
        // there is text to cut out below.
        ASSERT_GT (pluginState.getSize(), 9u);
        const auto goodXml = juce::String::fromUTF8 (static_cast<const char*> (pluginState.getData()) + 8,
                                                     (int) pluginState.getSize() - 9);

        const auto restore = [&] (const juce::MemoryBlock& damaged)
        {
            const auto state = subject.rewrapState (hostState, damaged);
            // The clock starts after the rewrapping, so only the restore itself is timed.
            const auto started = std::chrono::steady_clock::now();
            instance->setStateInformation (state.getData(), (int) state.getSize());
            return std::chrono::steady_clock::now() - started;
        };

        for (const auto& [name, state] : hostileStates (goodXml))
        {
            SCOPED_TRACE (name);
            const auto took = restore (state);
            EXPECT_LT (took, std::chrono::seconds (5)) << "the restore hangs";
            const auto before = inspector.nonFinite;
            runBlocks (4);
            EXPECT_EQ (inspector.nonFinite, before) << "the output is no longer finite";

            // Each hostile state is judged on its own.
            restore (pluginState);
            // Only the non-finite count starts again. The subnormal count is kept for the single
            // test after all mutations.
            inspector.nonFinite = 0;
            runBlocks (2);
        }

        const auto mutations = context.scaled (10000, 1000);
        for (int mutation = 0; mutation < mutations; ++mutation)
        {
            // Each mutation starts from the good state, but no good state is restored in between,
            // so the plug-in goes straight from one damaged state to the next. The seeded random
            // source makes a failing mutation number repeatable.
            const auto damaged = mutate (pluginState, random);
            const auto took = restore (damaged);
            ASSERT_LT (took, std::chrono::seconds (5)) << "mutation " << mutation << " hangs the restore";
            runBlocks (1);
            ASSERT_EQ (inspector.nonFinite, 0) << "mutation " << mutation << " makes the output non-finite";
        }
        EXPECT_EQ (inspector.subnormal, 0);

        // The good state still comes back whole.
        instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        // Formats that hand restored values over along with audio need these blocks before a save
        // shows them.
        runBlocks (juce::jmax (2, subject.blocksUntilRestoredValuesShow));
        // Compares the host's whole state, wrapper included, with the one saved before any damage.
        EXPECT_TRUE (conformance::saveState (*instance) == hostState) << "a good state no longer restores exactly";
        instance->releaseResources();
    }
};

TESSARY_REGISTER_HOST_CHECK (DamagedStateCheck)
} // namespace
