#pragma once

#include <juce_core/juce_core.h>

// Parses XML that comes from outside (host state, presets, the configuration file, the link, module
// state) only when it is small and shallow enough and declares nothing: the framework's parser
// recurses once per nesting level and expands entities without limit.
namespace BoundedXml
{
constexpr size_t maxBytes = 1024 * 1024;
constexpr int maxDepth = 64;

// True when the text's element nesting never goes deeper than depthLimit and it holds no markup
// declaration (a "<!" that opens neither a comment nor a CDATA section).
bool isNestingWithin (const juce::String& text, int depthLimit);

// True when the text opens at most maxElements elements and holds at most maxAttributes '='
// signs (an upper bound on its attributes); one pass over the text. The framework's parse and its
// value trees take time that grows with the square of the attributes on one element and of the
// children per lookup, so text that must be applied in a bounded time is held to this first.
bool isMarkupWithin (const juce::String& text, int maxElements, int maxAttributes);

// Text from outside as a string: up to the first zero byte, with malformed UTF-8 replaced, since
// the framework's strings walk their bytes assuming they are well formed.
juce::String textFromBytes (const void* data, size_t size);

// Why parse would refuse a text for what it is ("it declares a document type", ...); empty when
// it would try it. A text that is simply not XML is not refused: it fails to parse.
juce::String whyRefused (const juce::String& text, int depthLimit = maxDepth);

// A whole text file read that way (through BoundedFileReader, so it never blocks); empty when it is
// missing, refused or larger than maxBytes. A refusal is logged, and its reason given in refusal.
juce::String readTextFile (const juce::File& file, juce::String* refusal = nullptr);

// The same for a file that should hold XML: a text that parse would refuse is refused here too.
juce::String readXmlFile (const juce::File& file, juce::String* refusal = nullptr);

std::unique_ptr<juce::XmlElement> parse (const juce::String& text, int depthLimit = maxDepth);
// Null for a file that is missing, refused (refusal says why) or simply not XML (refusal empty).
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::String* refusal = nullptr);
} // namespace BoundedXml
