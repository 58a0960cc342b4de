#pragma once

#include <array>

// Every parameter's ID and default, named once. The IDs are stored in host projects and preset
// files: never change one.
namespace ParameterIds
{
inline constexpr const char* thresholdVolumeDb = "thresholdVolumeDb";
inline constexpr const char* dryVolumePercent = "dryVolumePercent";
inline constexpr const char* wetVolumePercent = "wetVolumePercent";
inline constexpr const char* tempoSynced = "tempoSynced";
inline constexpr const char* looperBufferLengthSeconds = "looperBufferLengthSeconds";
inline constexpr const char* looperBufferLengthSynced = "looperBufferLengthSynced";
inline constexpr const char* looperBufferNumber = "looperBufferNumber";
inline constexpr const char* slopCoefficient = "slopCoefficient";
inline constexpr const char* decayRateSeconds = "decayRateSeconds";
inline constexpr const char* reversePlayback = "reversePlayback";
inline constexpr const char* semitonePlayback = "semitonePlayback";
inline constexpr const char* quantization = "quantization";
inline constexpr const char* crossfadeWindow = "crossfadeWindow";
inline constexpr const char* randomSkipPercentage = "randomSkipPercentage";
inline constexpr const char* fadeTimeMode = "fadeTimeMode";
inline constexpr const char* fadeTimeSeconds = "fadeTimeSeconds";
inline constexpr const char* fadeTimePercentage = "fadeTimePercentage";
inline constexpr const char* highpassFrequency = "highpassFrequency";
inline constexpr const char* lowpassFrequency = "lowpassFrequency";
inline constexpr const char* transportControl = "transportControl";
inline constexpr const char* macroMode = "macroMode";
inline constexpr const char* macroLooperBufferLengthSeconds = "macroLooperBufferLengthSeconds";
inline constexpr const char* macroLooperBufferLengthSynced = "macroLooperBufferLengthSynced";
inline constexpr const char* macroDecayRateSeconds = "macroDecayRateSeconds";
inline constexpr const char* liveMode = "liveMode";
inline constexpr const char* recordingEnabled = "recordingEnabled";
} // namespace ParameterIds

// Defaults in each parameter's own units (a choice by index, a bool as false or true).
namespace ParameterDefaults
{
inline constexpr float thresholdVolumeDb = -30.0f;
inline constexpr float dryVolumePercent = 50.0f;
inline constexpr float wetVolumePercent = 50.0f;
inline constexpr bool tempoSynced = false;
inline constexpr float looperBufferLengthSeconds = 1.5f;
inline constexpr int looperBufferLengthSynced = 12;   // a half note
inline constexpr int looperBufferNumber = 3;
inline constexpr float slopCoefficient = 0.0f;
inline constexpr float decayRateSeconds = 15.0f;
inline constexpr bool reversePlayback = false;
inline constexpr int semitonePlayback = 0;
inline constexpr int quantization = 0;                // none
inline constexpr float crossfadeWindow = 0.01f;
inline constexpr float randomSkipPercentage = 0.0f;
inline constexpr int fadeTimeMode = 0;                // percentage
inline constexpr float fadeTimeSeconds = 0.5f;
inline constexpr float fadeTimePercentage = 100.0f;
inline constexpr float highpassFrequency = 50.0f;
inline constexpr float lowpassFrequency = 15000.0f;
inline constexpr int transportControl = 1;            // pause
inline constexpr bool macroMode = false;
inline constexpr float macroLooperBufferLengthSeconds = 10.0f;
inline constexpr int macroLooperBufferLengthSynced = 3; // one bar
inline constexpr float macroDecayRateSeconds = 60.0f;
inline constexpr bool liveMode = false;
inline constexpr bool recordingEnabled = true;

// Limits read again by the engine: the crossfade range, and the hold time that counts as infinite
// outside and inside macro mode.
inline constexpr float minCrossfadeSeconds = 0.01f;
inline constexpr float maxCrossfadeSeconds = 1.0f;
inline constexpr std::array<float, 2> maxHoldSeconds { 15.0f, 60.0f };
} // namespace ParameterDefaults
