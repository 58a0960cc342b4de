#include "MidiModule.h"

MidiModule::MidiModule (PlaybackInfo& info) : playbackInfo (info)
{
}

int MidiModule::getPitch (int voice)
{
    if (voice < 0 || voice > 6)
        return 0;
    return getRawPitch (voice);
}

void MidiModule::pause()
{
    const juce::ScopedLock sl (moduleLock);
    runState = pausing;
}

std::vector<int>& MidiModule::getUpcomingRegularProgressionEvents (int)
{
    upcomingEvents.clear();
    return upcomingEvents;
}

void MidiModule::increment (int, bool)
{
}
