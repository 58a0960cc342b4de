#include "PitchSequencerManager.h"

PitchSequencerManager::PitchSequencerManager() = default;

PitchSequencerManager::~PitchSequencerManager()
{
    modules.clear();
    pendingMidi.clear();
}

int PitchSequencerManager::getPitch (int voice)
{
    if (voice < 0 || voice > 6 || modules.empty() || modules.front().module == nullptr)
        return 0;
    return modules.front().module->getPitch (voice);
}

void PitchSequencerManager::playSequence (bool)
{
    const juce::ScopedLock sl (sequencerLock);
    sequencePlaying = true;
    for (auto& entry : modules)
    {
        const juce::ScopedLock ml (entry.module->moduleLock);
        entry.module->runState = MidiModule::running;
    }
}

void PitchSequencerManager::pauseSequence()
{
    const juce::ScopedLock sl (sequencerLock);
    sequencePlaying = false;
    for (auto& entry : modules)
        entry.module->pause();
}
