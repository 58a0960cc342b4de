#pragma once

#include <juce_core/juce_core.h>

#include "host/InProcessHost.h"

#include <optional>
#include <utility>
#include <vector>

// What the host stand-in was asked to do, parsed from its command line.
struct RenderOptions
{
    using Layout = InProcessHost::Layout;

    juce::String command;             // "describe", "presets", "render" or "bench"
    juce::File input, output;
    std::optional<double> sampleRate; // defaults to the input file's rate
    int blockSize = 512;
    bool varyBlockSizes = false;      // pick every block's length at random up to blockSize
    Layout layout = Layout::stereoToStereo;
    std::vector<std::pair<juce::String, juce::String>> parameterValues;
    juce::String presetName;          // a stock or user preset, loaded before parameterValues
    juce::File presetFile;            // a preset file, loaded before parameterValues
    std::optional<double> tempo;
    bool playing = true;
    int timeSigNumerator = 4, timeSigDenominator = 4;
    std::optional<juce::int64> seed;
    double benchSeconds = 20.0;
    // The host changes its sample rate after this many seconds of input: (seconds, new rate).
    std::optional<std::pair<double, double>> rateChange;

    int numInputChannels() const { return InProcessHost::inputsOf (layout); }
    int numOutputChannels() const { return InProcessHost::outputsOf (layout); }

    // A render holds its input and its output as 32-bit floats; all their channels together stay
    // within this.
    static constexpr juce::int64 maxHeldBytes = (juce::int64) 8 << 30;

    // The rates a render runs at: --rate, --rate-change and, without --rate, the input's own.
    static constexpr double minRate = 8000.0, maxRate = 768000.0;
    static bool isRenderRate (double rate);
    static juce::String renderRates(); // "a sample rate between ..."

    double processingRate (double fileRate) const { return sampleRate.value_or (fileRate); }
    // Samples of `length` at `fromRate` once brought to `toRate`.
    static double resampledLength (juce::int64 length, double fromRate, double toRate);
    // Where --rate-change splits `total` samples at `rate`, and the rest's length at the new rate.
    std::pair<juce::int64, double> rateChangeSplit (juce::int64 total, double rate) const;
    // Why an input of this rate, length and channel count cannot be rendered as asked, or empty: a
    // file rate outside the render rates without --rate, an output longer than an hour or than a
    // buffer holds, at the processing rate or after the change of rate, or more than maxHeldBytes.
    juce::String whyRenderRefused (double fileRate, juce::int64 fileLength, int fileChannels) const;

    // Fills options from argv; returns an error message, or an empty string on success.
    static juce::String parse (const juce::StringArray& args, RenderOptions& options);
    static juce::String usage();
    // The lines of the editor commands ("snapshot", "show"), which parse their own arguments.
    static juce::String editorUsage();
};
