#pragma once

#include "LooperBuffer.h"

// Plays one loop record into the wet signal for a stretch of a block, sample by sample: the
// interpolated read, the loop-point crossfade, the envelope of the record's state, an optional gain
// ramp, and the advance and wrap of the read position. What a new pass or the end of a fade means
// beyond the record (random draws, the display, the sequencer, emptying) is left to the owner, which
// hears of it only at those moments, never per sample.
class LooperRenderer
{
public:
    class Owner
    {
    public:
        virtual ~Owner() = default;

        // A new pass begins: the skip flags shift and the record's display column moves.
        virtual void passBegins (LooperBuffer& record) = 0;
        // After a wrap: the sequencer steps and the next pass's bounds are drawn.
        virtual void passWrapped (LooperBuffer& record, bool reverse) = 0;
        // The length of the fade-out that starts when a playing record's hold runs out.
        virtual int holdFadeLength (const LooperBuffer& record) = 0;
        // A fade-out reached silence: the record is emptied.
        virtual void fadedOut (LooperBuffer& record) = 0;
    };

    struct Stretch
    {
        int startSample = 0;
        int numSamples = 0;
        int blockSize = 0;                       // of the whole block: the ramps span it
        bool reverse = false;
        double rate = 1.0;                       // the playback-rate smoother's target
        float startGain = 1.0f, endGain = 1.0f;  // a ramp over the whole block; (1, 1) is none
        bool holdForever = true;
        juce::uint64 holdSamples = 0;
        // Off, every sample takes the general path: tests hold the short path to its samples.
        bool steadyRuns = true;
    };

    // Where the samples go: channel c of the record adds to targets[c]; with monoToStereo the one
    // rendered channel also adds to targets[1]. Channels beyond numChannels are not rendered.
    struct Output
    {
        float* targets[2] {};
        int numChannels = 0;
        bool monoToStereo = false;
    };

    static void render (LooperBuffer& record, const Stretch& stretch, const Output& output, Owner& owner);
};
