#pragma once

#include "MidiModule.h"

namespace ModuleData
{
// The Brownian walk's record: its settings, each voice's degree and bounce flag, voice 0's recent
// degrees and the degree table. Laid out as its 168-byte settings block.
struct Brownian
{
    static constexpr int numVoices = 7;
    static constexpr int historyLength = 10;

    static constexpr size_t probabilityOffset = 0;
    static constexpr size_t stepUpOffset = 8;
    static constexpr size_t stepDownOffset = 12;
    static constexpr size_t positionsOffset = 16;
    static constexpr size_t rangeTopOffset = 44;
    static constexpr size_t rangeBottomOffset = 48;
    static constexpr size_t historyOffset = 52;
    static constexpr size_t historyCountOffset = 92;
    static constexpr size_t edgeModeOffset = 96;
    static constexpr size_t bouncingOffset = 100;
    static constexpr size_t degreeTableOffset = 112;
    static constexpr size_t recordSize = degreeTableOffset + 7 * 8;

    static constexpr double defaultProbability = 0.65;

    double probability = defaultProbability;
    int stepUp = 4;
    int stepDown = 1;
    std::array<int, numVoices> positions {};
    int rangeTop = 7;
    int rangeBottom = -7;
    std::array<int, historyLength> history {};
    int historyCount = 0;
    int edgeMode = 0;
    std::array<bool, numVoices> bouncing {};
    std::array<double, 7> degreeTable { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };
};
} // namespace ModuleData

// Module kind 7: each voice walks randomly over scale degrees inside a range, up or down by set
// steps, and is clamped, bounced or sent back to the centre at the range's edges.
class BrownianMidiModule : public MidiModule
{
public:
    static constexpr size_t recordSize = ModuleData::Brownian::recordSize;

    BrownianMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback);

    bool isProgressionStylePermitted (ProgressionStyle style) override;
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock block) override;
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override;
    juce::Array<std::pair<int, juce::String>> getParameterDestinations (bool includeNoteDestinations) override;
    void applyParameterChange (int index, float value, DestinationProduct product) override;
    bool hasFixedModifyMode() override { return true; }
    double getPitchInternal (int voice) override;
    void advance (int voice) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    ModuleData::Brownian data;

private:
    JUCE_DECLARE_NON_COPYABLE (BrownianMidiModule)
};
