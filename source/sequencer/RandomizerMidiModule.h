#pragma once

#include "MidiModule.h"

namespace ModuleData
{
// The randomizer's record: eight steps, each a pitch with its chance of being drawn, and the step
// each voice drew last. Laid out as its 352-byte settings block.
struct Randomizer
{
    static constexpr int numSteps = 8;
    static constexpr int numVoices = 7;
    static constexpr size_t stepSize = 40;
    static constexpr size_t currentStepsOffset = numSteps * stepSize;
    static constexpr size_t recordSize = (currentStepsOffset + 4 * numVoices + 7) / 8 * 8;

    struct Step
    {
        int pitch = 0;
        double probability = 0.0;
        bool enabled = false;
        double gateLength = 1.0;
        double velocity = 1.0;
    };

    std::array<Step, numSteps> steps {};
    std::array<int, numVoices> currentSteps {};

    // Gives a step the chance p and scales the others so that all still add up to what they did.
    // A p outside 0..1 (or not a number), a step outside 0..7, an unchanged chance, or lowering a
    // step that holds all of it changes nothing.
    void updatePitchProbability (int step, double p);

    // The framework's approximate equality of doubles: within the smallest normal double, or
    // within the double epsilon times the larger magnitude (exact when either is infinite).
    static bool approximatelyEqual (double a, double b) noexcept;
};
} // namespace ModuleData

// Module kind 5: eight steps with pitches and probabilities; at every step a voice draws one of
// them by its probability and plays its pitch until its next step.
class RandomizerMidiModule : public MidiModule
{
public:
    static constexpr size_t recordSize = ModuleData::Randomizer::recordSize;

    RandomizerMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback);

    double getRelativeGateLength() override;
    double getRelativeVelocity() override;
    bool isProgressionStylePermitted (ProgressionStyle style) override;
    void setStageEnabled (int stage, bool enabled) override;
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock block) override;
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override;
    juce::Array<std::pair<int, juce::String>> getParameterDestinations (bool includeNoteDestinations) override;
    void applyParameterChange (int index, float value, DestinationProduct product) override;
    double getPitchInternal (int voice) override;
    void advance (int voice) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    ModuleData::Randomizer data;

private:
    JUCE_DECLARE_NON_COPYABLE (RandomizerMidiModule)
};
