#include "TandemManager.h"

TandemManager::TandemManager (juce::AudioProcessorValueTreeState& state) : parameterState (state)
{
    juce::ignoreUnused (parameterState);
}

void TandemManager::stopSequence()
{
    {
        const juce::ScopedLock sl (pitchSequencer.sequencerLock);
        pitchSequencer.sequencePosition = 0;
        pitchSequencer.sequencePlaying = false;
        for (auto& entry : pitchSequencer.modules)
            entry.module->runState = MidiModule::stopped;
    }
    pitchSequencer.pendingMidi.clear();
}

void TandemManager::increment (int numSamples)
{
    if (pitchSequencer.modules.empty())
        return;

    auto& module = *pitchSequencer.modules.front().module;
    if (module.progressionStyle == MidiModule::REGULAR)
        module.increment (numSamples, false);
}
