#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <optional>

#include "sequencer/ModulatorProgression.h"

// The application message of the link: one flat record holding the fields of every kind side by side.
// `kind` says which of them travel; the writer writes only those and the reader fills only those.
struct TandemMessage
{
    enum Kind
    {
        ModulatorUpdate = 0,
        StateRequest = 1,
        State = 2,
        Midi = 3,
        Reverse = 4,
        GlideTime = 5,
        QuantizePitches = 6,
        Playback = 7,
        PlaybackSync = 8,
        ParametersRequest = 9,
        Parameters = 10,
        LoadPreset = 11
    };

    static constexpr int numKinds = 12;
    static constexpr int numStateEntries = 5;

    // Every byte of a message comes from another process; a payload above this size is not read.
    static constexpr size_t maxPayloadBytes = 1024 * 1024 + 4096;

    struct ReverseMessage
    {
        static constexpr int numModes = 7;
        // Per voice: 0 follow the reverse parameter, 1 forward, 2 reverse.
        std::array<int, numModes> modes {};
    };

    struct PlaybackMessage
    {
        enum PlaybackStatus { play = 0, pause = 1, stop = 2 };
    };

    struct PlaybackSyncMessage
    {
        enum PlaybackSyncType { syncNone = 0, syncPause = 1, syncStop = 2 };
    };

    TandemMessage() = default;
    TandemMessage (const TandemMessage&) = default;
    TandemMessage (TandemMessage&&) = default;
    TandemMessage& operator= (TandemMessage&&) = default;

    // The framework's block assignment copies from a null pointer when the source block is empty,
    // so a copy is made by construction (which checks for that) and then moved in.
    TandemMessage& operator= (const TandemMessage& other) { return *this = TandemMessage (other); }

    juce::MemoryBlock toMemoryBlock() const;

    // Never fails: missing bytes read as zero and out-of-range values are replaced. A message whose
    // stated block, list or text lengths do not fit the payload comes back with `rejectedKind`, which
    // nothing acts on.
    static TandemMessage fromMemoryBlock (const juce::MemoryBlock& payload);

    // The same reading, but a message that fails a length or size check gives nothing at all.
    static std::optional<TandemMessage> tryFromMemoryBlock (const juce::MemoryBlock& payload);

    static constexpr int rejectedKind = -1;

    int kind = ModulatorUpdate;
    int address = 0;
    int targetType = 0;
    int type = 0;
    ModulatorProgression progression;
    juce::MemoryBlock data;
    std::array<int, numStateEntries> stateTypes {};
    std::array<juce::MemoryBlock, numStateEntries> stateData;
    int looperCount = 0;
    juce::MidiBuffer midi;
    ReverseMessage reverse;
    bool glideFlag = false;
    double glideSeconds = 0.0;
    bool quantizeFlag = false;
    juce::Array<int> pitchClasses;
    PlaybackMessage::PlaybackStatus playbackStatus = PlaybackMessage::play;
    PlaybackSyncMessage::PlaybackSyncType playbackSyncType = PlaybackSyncMessage::syncStop;
    juce::String parameterXml;
    juce::String presetName;
    juce::String presetXml;
};
