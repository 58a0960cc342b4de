/*
 * Gives tests a module with predictable pitches: advance moves one voice a step, and
 * getPitchInternal reads the pitch at that voice's position without moving it. Settings and
 * positions are saved as separate blocks, and settings should be restored first, because positions
 * are limited by the length then in force. A block of the wrong size changes nothing.
 */
#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/RecordFields.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <memory>

// A small pitch-module kind used only by tests: each voice walks a list of up to eight pitches.
// Its settings record is a raw fixed-size record with padding (int32 length, bool hold flag,
// three padding bytes, eight doubles); its running state is the seven voice positions.
class TestStepMidiModule : public MidiModule
{
public:
    static constexpr size_t recordSize = 72;
    static constexpr size_t stateSize = 7 * 4;
    static constexpr int maxStepCount = 8;

    TestStepMidiModule (PlaybackInfo& info, StateChangedCallback callback, ProgressionStyle style = REGULAR,
                        std::array<bool, 4> permittedStyles = { true, true, true, true })
        : MidiModule (info, std::move (callback), style), permitted (permittedStyles)
    {
        updateXmlState();
    }

    bool isProgressionStylePermitted (ProgressionStyle style) override
    {
        // The range check comes first because the style then indexes permitted, and a value
        // outside 0 to 3 would read past the array.
        return style >= NONE && style <= MIDI && permitted[(size_t) style];
    }

    juce::MemoryBlock serializeData() override
    {
        auto block = RecordFields::makeRecord (recordSize);
        RecordFields::writeInt (block, 0, length);
        RecordFields::writeBool (block, 4, holdFirst);
        for (size_t i = 0; i < steps.size(); ++i)
            RecordFields::writeDouble (block, 8 + 8 * i, steps[i]);
        return block;
    }

    void deserializeAndUpdateSettings (juce::MemoryBlock block) override
    {
        if (block.getSize() != recordSize)
            return;

        length = juce::jlimit (1, maxStepCount, (int) RecordFields::readInt (block, 0));
        holdFirst = RecordFields::readBool (block, 4);
        for (size_t i = 0; i < steps.size(); ++i)
        {
            // NaN would pass through jlimit unchanged, since its comparisons are false, so
            // non-finite pitches become 0 instead.
            const double value = RecordFields::readDouble (block, 8 + 8 * i);
            steps[i] = std::isfinite (value) ? juce::jlimit (-48.0, 48.0, value) : 0.0;
        }
        // The new length may be shorter than a voice's position: 5 with length 4 wraps to 1.
        // Without this, getPitchInternal would read a step beyond the sequence.
        for (auto& position : positions)
            position %= length;
    }

    void deserializeAndUpdateState (juce::MemoryBlock block) override
    {
        if (block.getSize() != stateSize)
            return;
        // Unlike after a settings change, a position past the end is clamped, not wrapped: 6 with
        // length 4 becomes 3.
        for (size_t v = 0; v < positions.size(); ++v)
            positions[v] = juce::jlimit (0, length - 1, (int) RecordFields::readInt (block, 4 * v));
    }

    juce::Array<MidiModuleType> getAcceptedModuleTypes() override { return { GENERATE, MODIFY, ADDING }; }

    int getSequenceLength() override { return length; }

    double getPitchInternal (int voice) override
    {
        if (voice < 0 || voice >= numVoices)
            return 0.0;
        return steps[(size_t) positions[(size_t) voice]];
    }

    void advance (int voice) override
    {
        // Counted and logged before the range check, so calls with an invalid voice show up too.
        ++advanceCalls;
        if (advanceLog.size() < advanceLog.capacity())
            advanceLog.push_back (voice);
        if (voice < 0 || voice >= numVoices)
            return;
        auto& position = positions[(size_t) voice];
        position = (position + 1) % length;
    }

    void resetSequence() override { positions.fill (0); }

    std::unique_ptr<MidiModule> getInstance() override
    {
        // The copy takes its settings through the same record that saving uses, and starts with
        // its voices at step 0 and no callback.
        auto instance = std::make_unique<TestStepMidiModule> (playbackInfo, nullptr, REGULAR, permitted);
        instance->deserializeAndUpdateSettings (serializeData());
        return instance;
    }

    int length = 4;
    bool holdFirst = false;
    std::array<double, maxStepCount> steps { 0.0, 2.0, 4.0, 7.0, 9.0, 12.0, -5.0, -12.0 };
    std::array<int, numVoices> positions {};
    std::array<bool, 4> permitted;

    // What the step clock did, for tests (the log keeps the first calls only, never allocating).
    juce::int64 advanceCalls = 0;
    std::vector<int> advanceLog = [] { std::vector<int> v; v.reserve (256); return v; }();
};
