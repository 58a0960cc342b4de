#pragma once

#include "MidiModule.h"

namespace ModuleData
{
// The squares' record: how many of the eight squares are in use and, per square, its on flag,
// pitch, period and step counter. Laid out as its 264-byte settings block.
struct Squares
{
    static constexpr int numSquares = 8;
    static constexpr size_t squaresOffset = 8;
    static constexpr size_t squareSize = 32;
    static constexpr size_t recordSize = squaresOffset + numSquares * squareSize;

    struct Square
    {
        bool on = false;
        int pitch = 0;
        int stepsPerToggle = 1; // as received; a period below 1 is used as 1
        int counter = 0;
        double gateLength = 1.0;
        double velocity = 1.0;

        int period() const noexcept { return stepsPerToggle < 1 ? 1 : stepsPerToggle; }
    };

    int squareCount = 4;
    std::array<Square, numSquares> squares {};

    Squares();
};
} // namespace ModuleData

// Module kind 6: eight square waves over steps, each with a pitch and a period; the pitch of every
// voice is the sum of the pitches of the squares in use that are on. A step of voice n advances
// square n.
class SquaresMidiModule : public MidiModule
{
public:
    static constexpr size_t recordSize = ModuleData::Squares::recordSize;

    SquaresMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback);

    double getRelativeGateLength() override;
    double getRelativeVelocity() override;
    bool isProgressionStylePermitted (ProgressionStyle style) override;
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (juce::MemoryBlock block) override;
    void deserializeAndUpdateState (juce::MemoryBlock block) override;
    juce::Array<MidiModuleType> getAcceptedModuleTypes() override;
    juce::Array<std::pair<int, juce::String>> getParameterDestinations (bool includeNoteDestinations) override;
    void applyParameterChange (int index, float value, DestinationProduct product) override;
    double getPitchInternal (int voice) override;
    void advance (int index) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    ModuleData::Squares data;

private:
    // The mean of a square field over the squares in use that are on; 1.0 when none is.
    double meanOverSquaresOn (double ModuleData::Squares::Square::*field) const;

    JUCE_DECLARE_NON_COPYABLE (SquaresMidiModule)
};
