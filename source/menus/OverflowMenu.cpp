#include "OverflowMenu.h"

OverflowMenu::OverflowMenu (CairnV1AudioProcessor& owner, juce::AudioProcessorValueTreeState& state, PresetsComponent& presets)
    : processor (owner), parameterState (state), presetsComponent (presets)
{
    juce::ignoreUnused (processor, parameterState, presetsComponent);
}

OverflowMenu::~OverflowMenu() = default;
