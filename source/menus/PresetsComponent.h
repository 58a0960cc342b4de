#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CairnV1AudioProcessor;

// The preset browser. It covers the whole main panel and stays hidden until a settings panel's
// presets entry opens it.
class PresetsComponent : public juce::Component
{
public:
    explicit PresetsComponent (CairnV1AudioProcessor& processor);
    ~PresetsComponent() override;

    void open();

private:
    CairnV1AudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComponent)
};
