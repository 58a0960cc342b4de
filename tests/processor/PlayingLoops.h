#pragma once

#include <cmath>

#include "EngineTestHost.h"

// Puts phrases straight into the records, as finished recordings would leave them, so tests of what
// happens to playing loopers need not record first. Only while no block runs.
namespace PlayingLoops
{
inline float tone (int i) { return 0.5f * (float) std::sin (6.283185307179586 * 440.0 * i / 48000.0 + 0.3); }

inline void load (LooperBuffer& record, int phrase, int crossfade, int state = LooperState::playing,
                  float (*content) (int) = tone)
{
    record.length = phrase + crossfade;
    record.crossfadeLength = crossfade;
    record.passStart = 0;
    record.passEnd = record.length;
    record.previousPassEnd = record.length;
    for (int channel = 0; channel < record.numChannels(); ++channel)
        for (int i = 0; i < record.length && i < record.capacity(); ++i)
            record.audio->setSample (channel, i, content (i));
    record.state = state;
    record.readPosition = 0.0;
    record.samplesPlayed = 0;
    record.fadePosition = 0;
    record.skipThisPass = record.skipNextPass = record.skippedPreviousPass = false;
    record.inStartCrossfade = false;
}

// Fills the first count looper slots with playing phrases of one second.
inline void fillLoopers (CairnV1AudioProcessor& p, int count, int phrase = 48000, int crossfade = 480)
{
    for (int slot = 0; slot < count; ++slot)
        load (*p.loopers[(size_t) slot], phrase, crossfade);
}

inline int stateOf (CairnV1AudioProcessor& p, int slot) { return p.loopers[(size_t) slot]->state; }
} // namespace PlayingLoops
