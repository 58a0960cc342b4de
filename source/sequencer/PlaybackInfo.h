#pragma once

#include <juce_core/juce_core.h>

// The musical context every pitch module reads by reference; the sequencer owns the only copy.
struct PlaybackInfo
{
    int rootNote = 0;
    int octave = -1;
    double tempo = 70.0;
    double sampleRate = 48000.0;
    int scaleOption = 8;
    bool scaleHasBeenSet = false;
    std::vector<int> quantizedPitches { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
    int sequenceLength = 4;
    int sequenceLengthType = 2;
    int timeSignatureNumerator = 4;
    int timeSignatureDenominator = 4;
    int blockSize = 512;
};
