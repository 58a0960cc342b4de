#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/PluginProcessor.h"

// The user configuration as the tests arrange it before a processor reads it.
namespace EditorConfig
{
// Replaces every "windowSize" entry by the given ones; an entry without a value has no attribute.
inline void storeWindowSizes (const juce::StringArray& values, const juce::StringArray& tags = {})
{
    FileManager files;
    auto config = files.getUserDataConfig();
    for (auto* child = config->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase ("windowSize"))
            config->removeChildElement (child, true);
        child = next;
    }
    for (int i = 0; i < values.size(); ++i)
    {
        auto* entry = config->createNewChildElement (tags[i].isNotEmpty() ? tags[i] : juce::String ("windowSize"));
        if (values[i] != "<none>")
            entry->setAttribute ("attr", values[i]);
    }
    files.writeUserDataConfig (config.get());
}

// The value of every "windowSize" entry (tag compared ignoring case), in file order.
inline juce::StringArray storedWindowSizes()
{
    FileManager files;
    juce::StringArray values;
    if (auto config = juce::parseXML (files.getUserDataConfigFile()))
        for (auto* child : config->getChildIterator())
            if (child->getTagName().equalsIgnoreCase ("windowSize"))
                values.add (child->getStringAttribute ("attr", "<none>"));
    return values;
}

inline juce::String configText()
{
    return FileManager().getUserDataConfigFile().loadFileAsString();
}
} // namespace EditorConfig

// Counts the repaints a component asks for, with no display: the framework tells a component's
// cached image about every repaint before it looks for a window.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
    void releaseResources() override {}

    int count = 0;
};

// Pixels of a rendered image, for checks on what was drawn.
namespace Pixels
{
inline juce::Rectangle<int> drawnArea (const juce::Image& image)
{
    juce::Rectangle<int> area;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
            {
                area = any ? area.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                any = true;
            }
    return area;
}
} // namespace Pixels
