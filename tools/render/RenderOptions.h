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

    // Fills options from argv; returns an error message, or an empty string on success.
    static juce::String parse (const juce::StringArray& args, RenderOptions& options);
    static juce::String usage();
    // The lines of the editor commands ("snapshot", "show"), which parse their own arguments.
    static juce::String editorUsage();
};
