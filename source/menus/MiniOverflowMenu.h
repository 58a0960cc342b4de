#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CairnV1AudioProcessor;
class PresetsComponent;

// The settings panel of the compact window. It covers the whole main panel and stays hidden until the
// settings button shows it.
class MiniOverflowMenu : public juce::Component
{
public:
    // The preset browser is built after this panel, so its reference is only stored here.
    MiniOverflowMenu (CairnV1AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState,
          PresetsComponent& presetsComponent);
    ~MiniOverflowMenu() override;

    void setPage (int page) { currentPage = page; }
    int currentPage = 0;

private:
    CairnV1AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    PresetsComponent& presetsComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniOverflowMenu)
};
