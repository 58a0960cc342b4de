#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

// The musical context every pitch module reads by reference; the sequencer owns the only copy.
// The values the audio thread reads while other threads may write them are atomic; the list of
// allowed pitch classes is written only under engineLinkLock, which every reader holds.
struct PlaybackInfo
{
    std::atomic<int> rootNote { 0 };
    std::atomic<int> octave { -1 };
    std::atomic<double> tempo { 70.0 };
    std::atomic<double> sampleRate { 48000.0 };
    int scaleOption = 8;
    bool scaleHasBeenSet = false;
    std::vector<int> quantizedPitches { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };

    // Stores a sorted list of allowed classes together with its distinct values, which snapping
    // uses: the same result, at no more cost than the distinct classes however long the list.
    void setQuantizedPitches (std::vector<int> sortedClasses)
    {
        quantizedPitches = std::move (sortedClasses);
        snapClasses = quantizedPitches;
        snapClasses.erase (std::unique (snapClasses.begin(), snapClasses.end()), snapClasses.end());
        snapSourceSize = quantizedPitches.size();
    }

    // The classes to snap to: the distinct list while it matches the stored one, else the list
    // itself (when the list was assigned directly).
    const std::vector<int>& classesForSnapping() const noexcept
    {
        return snapSourceSize == quantizedPitches.size() && ! snapClasses.empty() ? snapClasses : quantizedPitches;
    }
    int sequenceLength = 4;
    int sequenceLengthType = 2;

    // Parameters whose value, rounded, is a MIDI channel; only the note output reads them.
    std::array<juce::RangedAudioParameter*, 4> channelParameters {};

    int timeSignatureNumerator = 4;
    int timeSignatureDenominator = 4;

    // The largest block the audio thread will hand a module; lists it fills are reserved for it.
    std::atomic<int> blockSize { 512 };

private:
    std::vector<int> snapClasses;
    size_t snapSourceSize = 0;
};
