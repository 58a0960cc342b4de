#pragma once

#include <juce_core/juce_core.h>

// Parses XML that comes from outside (host state, presets, the configuration file, the link) only
// when it is small and shallow enough: the framework's parser recurses once per nesting level.
namespace BoundedXml
{
constexpr size_t maxBytes = 1024 * 1024;
constexpr int maxDepth = 64;

// True when the text's element nesting never goes deeper than depthLimit.
bool isNestingWithin (const juce::String& text, int depthLimit);

std::unique_ptr<juce::XmlElement> parse (const juce::String& text);
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);
} // namespace BoundedXml
