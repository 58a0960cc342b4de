#include "PresetsComponent.h"

PresetsComponent::PresetsComponent (CairnV1AudioProcessor& owner) : processor (owner)
{
    juce::ignoreUnused (processor);
}

PresetsComponent::~PresetsComponent() = default;

void PresetsComponent::open()
{
}
