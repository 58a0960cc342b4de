/*
 * Guards the framework's XML parser with cheap linear scans of the raw text. Text from a file
 * passes through the bounded reader, is decoded to a string, and is checked for size, nesting and
 * declarations before any parsing. The scans keep only counters, without recursion, so hostile
 * nesting costs them no stack. Each file function builds on the one before it, and the optional
 * refusal string carries the first reason found out to the caller.
 */
#include "BoundedXml.h"

#include "BoundedFileReader.h"
#include "Utf8Text.h"

#include <limits>

namespace BoundedXml
{
// Tracks the depth of open elements. With depthLimit 1, "<a><b/></a>" passes because a
// self-closing tag adds no depth, while "<a><b></b></a>" reaches 2 and fails.
bool isNestingWithin (const juce::String& text, int depthLimit)
{
    auto p = text.getCharPointer();
    int depth = 0;

    // Without a terminator this stops at the end of the text, which also ends the outer walk.
    const auto skipPast = [&p] (const char* terminator)
    {
        const auto length = (int) std::strlen (terminator);
        while (! p.isEmpty() && p.compareUpTo (juce::CharPointer_ASCII (terminator), length) != 0)
            ++p;
        for (int i = 0; i < length && ! p.isEmpty(); ++i)
            ++p;
    };

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0) { skipPast ("-->"); continue; }
        if (p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0) { skipPast ("]]>"); continue; }
        if (p.compareUpTo (juce::CharPointer_ASCII ("<?"), 2) == 0) { skipPast ("?>"); continue; }
        // A document type can declare entities that expand without end.
        if (p.compareUpTo (juce::CharPointer_ASCII ("<!"), 2) == 0)
            return false;

        ++p;
        const bool closing = *p == '/';
        // previous ends up as the character just before the closing '>', so a '/' there marks a
        // self-closing tag. In <a b="/"> it is the quote instead, and the tag counts as open.
        juce::juce_wchar quote = 0, previous = 0;

        // Walk to the end of the tag, stepping over quoted attribute values.
        while (! p.isEmpty())
        {
            const auto c = *p;
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
            previous = c;
            ++p;
        }

        // Held at 0 so that stray closing tags cannot drive the count negative and let deeper
        // nesting pass later.
        if (closing)
            depth = juce::jmax (0, depth - 1);
        else if (previous != '/' && ++depth > depthLimit)
            return false;

        if (! p.isEmpty())
            ++p;
    }

    return true;
}

bool isMarkupWithin (const juce::String& text, int maxElements, int maxAttributes)
{
    int elements = 0, attributes = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '=' && ++attributes > maxAttributes)
            return false;
        // After getAndAdvance, p already stands on the character behind '<', which tells an
        // opening tag from a closing tag, declaration or instruction.
        if (c == '<' && *p != '/' && *p != '!' && *p != '?' && ++elements > maxElements)
            return false;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text, int depthLimit)
{
    // The size test comes first, so an oversized text is never walked.
    if (text.getNumBytesAsUTF8() > maxBytes || ! isNestingWithin (text, depthLimit))
        return {};
    return juce::parseXML (text);
}

juce::String textFromBytes (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    // A byte-order mark is no part of the text.
    if (size >= 3 && std::memcmp (bytes, "\xEF\xBB\xBF", 3) == 0)
    {
        bytes += 3;
        size -= 3;
    }

    // Runs after the mark is skipped; a file holding just the mark has size 0 by now and gives an
    // empty string.
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, size)))
        size = (size_t) (zero - bytes);

    return Utf8Text::decode (bytes, size);
}

// Applies parse's own tests in the same order, so the two must change together: an empty answer
// here means that parse would go on to the framework's parser.
juce::String whyRefused (const juce::String& text, int depthLimit)
{
    if (text.getNumBytesAsUTF8() > maxBytes)
        return "larger than " + juce::String ((juce::uint64) maxBytes) + " bytes";
    if (isNestingWithin (text, depthLimit))
        return {};
    // Without a depth limit only a declaration stops the walk.
    if (! isNestingWithin (text, std::numeric_limits<int>::max()))
        return "it declares a document type or other markup";
    return "elements nest deeper than " + juce::String (depthLimit) + " levels";
}

namespace
{
void logRefusal (const juce::File& file, const juce::String& reason, juce::String* refusal)
{
    BoundedFileReader::logRefusal ("Tessary", file, reason);
    if (refusal != nullptr)
        *refusal = reason;
}
} // namespace

juce::String readTextFile (const juce::File& file, juce::String* refusal)
{
    // Cleared up front, so a reason left from an earlier call cannot be mistaken for this one's.
    if (refusal != nullptr)
        refusal->clear();

    const auto result = BoundedFileReader::read (file, maxBytes);
    if (! result.wasRead())
    {
        // A missing file is no refusal: it gives empty text, no log line and an empty reason.
        if (result.wasRefused())
            logRefusal (file, BoundedFileReader::describe (result, maxBytes), refusal);
        return {};
    }

    return textFromBytes (result.bytes.getData(), result.bytes.getSize());
}

juce::String readXmlFile (const juce::File& file, juce::String* refusal)
{
    const auto text = readTextFile (file, refusal);
    // If readTextFile refused the file, text is empty and passes this test, so the reason already
    // given stays in place and nothing is logged twice.
    if (const auto reason = whyRefused (text); reason.isNotEmpty())
    {
        logRefusal (file, reason, refusal);
        return {};
    }
    return text;
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::String* refusal)
{
    const auto text = readXmlFile (file, refusal);
    if (text.isEmpty())
        return {};
    // readXmlFile has already held the text to parse's bounds.
    return juce::parseXML (text);
}

} // namespace BoundedXml
