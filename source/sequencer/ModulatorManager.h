#pragma once

#include <juce_core/juce_core.h>

// One modulator slot that the link fills and reports: a type and its settings block.
class ModulatorManager
{
public:
    ModulatorManager() = default;

    int type = 0;
    juce::MemoryBlock settings;
};
