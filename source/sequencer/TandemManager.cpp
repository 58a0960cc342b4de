#include "TandemManager.h"

#include <cmath>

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
            if (entry.module != nullptr)
                entry.module->stop();
    }

    pitchSequencer.pendingMidi.clear();

    for (auto& entry : pitchSequencer.modules)
        if (entry.module != nullptr)
            entry.module->rewindSequence();
}

void TandemManager::followHostTransport (bool hostPlaying, bool hostChanged)
{
    const auto atLink = hostTransportDueAtLink.exchange (false);
    const auto mode = pitchSequencer.playbackSyncing.load();
    if (mode == 0)
        return;

    if (! hostChanged && ! (atLink && hostPlaying != pitchSequencer.sequencePlaying.load()))
        return;

    if (hostPlaying)
        pitchSequencer.playSequence (false);
    else if (mode == 2)
        stopSequence();
    else
        pitchSequencer.pauseSequence();
}

void TandemManager::increment (int numSamples)
{
    auto* first = pitchSequencer.firstModule();
    if (first == nullptr)
        return;

    auto& module = *first;
    const auto style = module.getProgressionStyle();

    if (style == MidiModule::REGULAR)
    {
        module.increment (numSamples, false);
        return;
    }

    if (style != MidiModule::MIDI)
        return;

    // Deliver the queued link MIDI that falls inside this segment, in queue order (the queue is
    // kept sorted by time), and keep the rest measured from the next segment's start. Works in
    // place so the audio thread never allocates; a time that is not a number is due at once.
    const double length = (double) juce::jmax (0, numSamples);
    auto& pending = pitchSequencer.pendingMidi;
    size_t kept = 0;

    for (size_t i = 0; i < pending.size(); ++i)
    {
        auto& event = pending[i];
        const double time = event.getTimeStamp();

        if (time >= length)
        {
            if (length > 0.0)
                event.setTimeStamp (time - length);
            if (kept != i)
                pending[kept] = std::move (event);
            ++kept;
            continue;
        }

        const auto* data = event.getRawData();
        if (event.getRawDataSize() >= 3 && (data[0] & 0xF0) == 0x90 && data[2] > 0)
        {
            event.setTimeStamp (std::isfinite (time) ? juce::jmax (0.0, std::trunc (time)) : 0.0);
            module.applyMidiMessage (event);
        }
    }

    pending.erase (pending.begin() + (std::ptrdiff_t) kept, pending.end());
}
