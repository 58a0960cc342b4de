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

    // The level a fade-out has reached, 0..1; a fade of no length is over.
    float fadeOutLevel() const noexcept
    {
        return fadeLength > 0 ? juce::jlimit (0.0f, 1.0f, (float) (fadeLength - fadePosition) / (float) fadeLength) : 0.0f;
    }

    // How loud the record's envelope is between two samples, 0..1. A playing record whose
    // fadePosition is above 0 is rising back from a fade it left: its fade runs backwards.
    float envelopeLevel() const noexcept
    {
        switch (state)
        {
            case LooperState::empty:
            case LooperState::paused:
                return 0.0f;
            case LooperState::fadingIn:
                return fadeLength > 0 ? juce::jlimit (0.0f, 1.0f, (float) samplesPlayed / (float) fadeLength) : 1.0f;
            case LooperState::playing:
                return fadePosition > 0 ? fadeOutLevel() : 1.0f;
            case LooperState::replaced:
            case LooperState::fadingOut:
            case LooperState::pausing:
                return fadeOutLevel();
            default:
                return 1.0f; // a resume reaches full level by the end of its block
        }
    }

    // Starts a fade-out of fadeSamples (towards fadingOut, pausing or replaced) at the level the
    // record has reached, so a record that was not at full level does not jump up first. The new fade
    // is the caller's: one that the hold starts says so itself.
    void fadeOutFromCurrentLevel (int newState, int fadeSamples) noexcept
    {
        const auto level = envelopeLevel();
        state = newState;
        fadePosition = (juce::int32) ((float) fadeSamples * (1.0f - level));
        fadeLength = fadeSamples;
        holdFade = false;
    }

    std::unique_ptr<juce::AudioBuffer<float>> audio;
    double readPosition = 0.0;
    juce::int32 length = 0;
    juce::uint64 samplesPlayed = 0;
    juce::int32 fadePosition = 0;     // while playing: what is left to undo of a fade it left
    juce::int32 passStart = 0;
    juce::int32 passEnd = 0;
    juce::int32 previousPassEnd = 0;
    juce::int32 fadeLength = 0;
    bool skipThisPass = false;
    bool skipNextPass = false;
    bool skippedPreviousPass = false;
    bool shrinkPending = false;
    // The fade under way began because the hold ran out, and nothing has paused, stopped or emptied
    // the record since: only such a fade is undone when the hold time changes.
    bool holdFade = false;
    juce::int32 state = LooperState::empty;
    juce::int32 crossfadeLength = 0;
    bool inStartCrossfade = false;
    double tailReadPosition = 0.0;
    double resumePosition = 0.0;
    double preResumePosition = 0.0;
    juce::int32 displayColumn = -1;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> playbackRate { 1.0 };
};
