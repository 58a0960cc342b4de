#include "PluginEditor.h"

#include "processor/PluginProcessor.h"

CairnV1AudioProcessorEditor::CairnV1AudioProcessorEditor (CairnV1AudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), processor (owner)
{
    setSize (768, 580);
}

CairnV1AudioProcessorEditor::~CairnV1AudioProcessorEditor() = default;

void CairnV1AudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF2A3C3A));
    g.setColour (juce::Colour (0xFFFDFCE8));
    g.setFont (24.0f);
    g.drawText (processor.getName(), getLocalBounds(), juce::Justification::centred);
}
