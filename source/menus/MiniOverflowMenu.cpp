#include "MiniOverflowMenu.h"

MiniOverflowMenu::MiniOverflowMenu (CairnV1AudioProcessor& owner, juce::AudioProcessorValueTreeState& state, PresetsComponent& presets)
    : processor (owner), parameterState (state), presetsComponent (presets)
{
    juce::ignoreUnused (processor, parameterState, presetsComponent);
}

MiniOverflowMenu::~MiniOverflowMenu() = default;
