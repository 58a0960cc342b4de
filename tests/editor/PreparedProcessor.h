#pragma once

#include "processor/EngineTestHost.h"

// A processor prepared as a host would, with no audio thread: the window's tests set the loop
// snapshots and flags by hand and read back what the window makes of them.
struct PreparedProcessor
{
    PreparedProcessor() { host.prepare (48000.0, 512); }

    CairnV1AudioProcessor& processor() { return *host.processor; }
    LooperSnapshot& slot (int index) { return host.processor->looperSnapshots[(size_t) index]; }

    struct Record
    {
        int state = LooperState::empty;
        int column = -1;
        double readPosition = 0.0;
        int length = 0;
        int passStart = 0;
        int passEnd = 0;
        int previousPassEnd = 0;
        int crossfade = 0;
        juce::uint64 samplesPlayed = 0;
        int fadeLength = 0;
        int fadePosition = 0;
        bool skip = false;
        bool isNewLoop = false;
    };

    void set (int index, const Record& record)
    {
        auto& s = slot (index);
        s.state = record.state;
        s.displayColumn = record.column;
        s.readPosition = record.readPosition;
        s.length = record.length;
        s.passStart = record.passStart;
        s.passEnd = record.passEnd;
        s.previousPassEnd = record.previousPassEnd;
        s.crossfadeLength = record.crossfade;
        s.samplesPlayed = record.samplesPlayed;
        s.fadeLength = record.fadeLength;
        s.fadePosition = record.fadePosition;
        s.skipThisPass = record.skip;
        s.isNewLoop = record.isNewLoop;
    }

    void emptyAll()
    {
        for (int i = 0; i < 6; ++i)
            set (i, {});
    }

    // Sets a parameter in its own units.
    void setParameter (const juce::String& id, float value) { host.set (id, value); }

    EngineTestHost host;
};
