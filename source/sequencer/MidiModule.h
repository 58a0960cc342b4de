#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <vector>

#include "PlaybackInfo.h"

// Base of the pitch-module kinds: turns a step position into a pitch for each of seven voices.
class MidiModule
{
public:
    enum ProgressionStyle { NONE = 0, PER_PASS = 1, REGULAR = 2, MIDI = 3 };
    enum RunState { running = 0, pausing = 2, stopped = 3 };

    explicit MidiModule (PlaybackInfo& info);
    virtual ~MidiModule() = default;

    int getPitch (int voice);
    void pause();
    virtual void advance (int voice) = 0;

    // Ascending offsets within the next numSamples at which a timed step boundary falls.
    std::vector<int>& getUpcomingRegularProgressionEvents (int numSamples);
    void increment (int numSamples, bool ignoreVoices);

    std::atomic<int> progressionStyle { REGULAR };
    std::atomic<int> runState { stopped };
    juce::CriticalSection moduleLock;

protected:
    virtual int getRawPitch (int voice) = 0;

    PlaybackInfo& playbackInfo;
    std::vector<int> upcomingEvents;
};
