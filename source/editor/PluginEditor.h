#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CairnV1AudioProcessor;

// The plug-in window.
class CairnV1AudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit CairnV1AudioProcessorEditor (CairnV1AudioProcessor& owner);
    ~CairnV1AudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    CairnV1AudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CairnV1AudioProcessorEditor)
};
