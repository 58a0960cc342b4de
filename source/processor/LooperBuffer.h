#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>

// State numbers of a loop record.
struct LooperState
{
    enum : int
    {
        empty = 0,
        fadingIn = 1,
        playing = 2,
        replaced = 3,
        fadingOut = 4,
        pausing = 5,
        paused = 6,
        resuming = 7,
        resumingCrossfade = 8
    };
};

// One loop record: the phrase's samples and everything needed to play it pass after pass.
// Only the audio thread touches a record once playback is prepared; other threads reach it through
// the engine's command queue and see it through the engine's per-block snapshots.
class LooperBuffer
{
public:
    // Samples available per channel; 0 while there is no buffer.
    int capacity() const noexcept { return audio != nullptr ? audio->getNumSamples() : 0; }
    int numChannels() const noexcept { return audio != nullptr ? audio->getNumChannels() : 0; }

    // Linear interpolation at a fractional position; anything outside 0 <= p < length reads as 0.
    float readAt (int channel, double position) const noexcept
    {
        return interpolate (audio->getReadPointer (channel), readableLength(), position);
    }

    // The record's own length as far as its buffer reaches.
    int readableLength() const noexcept { return juce::jmin (length, capacity()); }

    // The same read on a channel's samples, for callers that keep the pointer and length at hand.
    static float interpolate (const float* samples, int readable, double position) noexcept
    {
        if (! (position >= 0.0 && position < (double) readable))
            return 0.0f;

        const auto i0 = (int) position;
        const auto fraction = position - (double) i0;
        const auto i1 = i0 + 1 >= readable ? 0 : i0 + 1;
        return (float) ((double) samples[i0] * (1.0 - fraction) + (double) samples[i1] * fraction);
    }

    std::unique_ptr<juce::AudioBuffer<float>> audio;
    double readPosition = 0.0;
    juce::int32 length = 0;
    juce::uint64 samplesPlayed = 0;
    juce::int32 fadePosition = 0;
    juce::int32 passStart = 0;
    juce::int32 passEnd = 0;
    juce::int32 previousPassEnd = 0;
    juce::int32 fadeLength = 0;
    bool skipThisPass = false;
    bool skipNextPass = false;
    bool skippedPreviousPass = false;
    bool shrinkPending = false;
    juce::int32 state = LooperState::empty;
    juce::int32 crossfadeLength = 0;
    bool inStartCrossfade = false;
    double tailReadPosition = 0.0;
    double resumePosition = 0.0;
    double preResumePosition = 0.0;
    juce::int32 displayColumn = -1;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> playbackRate { 1.0 };
};
