#include "PitchSequencerManager.h"

PitchSequencerManager::PitchSequencerManager() = default;

PitchSequencerManager::~PitchSequencerManager()
{
    // Modules go first, the last entry first, while the locks and trees still exist.
    while (! modules.empty())
        modules.pop_back();
    pendingMidi.clear();
}

int PitchSequencerManager::getPitch (int voice)
{
    if (voice < 0 || voice >= MidiModule::numVoices || modules.empty() || modules.front().module == nullptr)
        return 0;
    return modules.front().module->getPitch (voice);
}

void PitchSequencerManager::playSequence (bool)
{
    const juce::ScopedLock sl (sequencerLock);
    sequencePlaying = true;

    for (auto& entry : modules)
    {
        if (entry.module == nullptr)
            continue;
        const juce::ScopedLock ml (entry.module->moduleLock);
        entry.module->runState = MidiModule::running;
    }
}

void PitchSequencerManager::pauseSequence()
{
    const juce::ScopedLock sl (sequencerLock);
    sequencePlaying = false;

    for (auto& entry : modules)
        if (entry.module != nullptr)
            entry.module->pause();
}

void PitchSequencerManager::setMaximumBlockSize (int maxBlockSize)
{
    playbackInfo.blockSize = juce::jmax (1, maxBlockSize);

    for (auto& entry : modules)
        if (entry.module != nullptr)
            entry.module->reserveForBlockSize (playbackInfo.blockSize.load());
}
