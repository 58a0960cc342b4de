#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <cmath>
#include <type_traits>

#include "RecordFields.h"

namespace ModuleData
{
// One stage of a step table. Value is int (a pitch in semitones) or double (0..1 of a range).
template <typename Value>
struct SequencerStage
{
    Value value {};
    bool enabled = true;
    bool locked = false;
    double gateLength = 1.0;
    double velocity = 1.0;
};

// The step table shared by the step sequencer and the Turing machine: up to sixteen stages and,
// per voice, a start offset and a current position. Its record form is little-endian with natural
// alignment: 448 bytes with int stages; with double stages 576 bytes, which the Turing machine's
// own fields follow.
template <typename Value>
struct StepSequencerInternal
{
    static_assert (std::is_same_v<Value, int> || std::is_same_v<Value, double>);

    static constexpr int maxStages = 16;
    static constexpr int numVoices = 7;
    static constexpr int defaultLength = 8;

    static constexpr size_t gateOffsetInStage = sizeof (Value) == 4 ? 8 : 16;
    static constexpr size_t stageSize = gateOffsetInStage + 16;
    static constexpr size_t lengthOffset = maxStages * stageSize;
    static constexpr size_t startOffsetsOffset = lengthOffset + 4;
    static constexpr size_t positionsOffset = startOffsetsOffset + 4 * numVoices;
    static constexpr size_t recordSize = (positionsOffset + 4 * numVoices + 7) / 8 * 8;

    std::array<SequencerStage<Value>, maxStages> stages {};
    int length = defaultLength;
    std::array<int, numVoices> startOffsets {};
    std::array<int, numVoices> positions {};

    static bool isStage (int index) noexcept { return index >= 0 && index < maxStages; }
    static bool isVoice (int voice) noexcept { return voice >= 0 && voice < numVoices; }

    // The stage at an index, or null outside the sixteen.
    const SequencerStage<Value>* stageAt (int index) const noexcept
    {
        return isStage (index) ? &stages[(size_t) index] : nullptr;
    }

    // Only 1..16 is taken; offsets and positions past the new end move to its last stage.
    void setLength (int n) noexcept
    {
        if (n < 1 || n > maxStages)
            return;

        length = n;
        for (auto& offset : startOffsets)
            offset = juce::jmin (offset, n - 1);
        for (auto& position : positions)
            position = juce::jmin (position, n - 1);
    }

    // One step of a voice; a position at or beyond the end wraps to the first stage.
    void advance (int voice) noexcept
    {
        if (! isVoice (voice))
            return;
        auto& position = positions[(size_t) voice];
        position = (position < 0 || position + 1 >= length) ? 0 : position + 1;
    }

    void resetPositions() noexcept { positions = startOffsets; }

    //==============================================================================
    void writeTo (juce::MemoryBlock& block) const
    {
        for (size_t i = 0; i < stages.size(); ++i)
        {
            const auto base = i * stageSize;
            const auto& stage = stages[i];
            writeValue (block, base, stage.value);
            RecordFields::writeBool (block, base + sizeof (Value), stage.enabled);
            RecordFields::writeBool (block, base + sizeof (Value) + 1, stage.locked);
            RecordFields::writeDouble (block, base + gateOffsetInStage, stage.gateLength);
            RecordFields::writeDouble (block, base + gateOffsetInStage + 8, stage.velocity);
        }

        RecordFields::writeInt (block, lengthOffset, length);
        for (size_t v = 0; v < (size_t) numVoices; ++v)
        {
            RecordFields::writeInt (block, startOffsetsOffset + 4 * v, startOffsets[v]);
            RecordFields::writeInt (block, positionsOffset + 4 * v, positions[v]);
        }
    }

    // Settings: every stage whole, the length, then the start offsets moved voice by voice.
    // The block's positions are not used.
    void readSettings (const juce::MemoryBlock& block) noexcept
    {
        for (size_t i = 0; i < stages.size(); ++i)
        {
            const auto base = i * stageSize;
            auto& stage = stages[i];
            stage.value = readValue (block, base);
            stage.enabled = RecordFields::readBool (block, base + sizeof (Value));
            stage.locked = RecordFields::readBool (block, base + sizeof (Value) + 1);
            stage.gateLength = RecordFields::readFiniteDouble (block, base + gateOffsetInStage, 1.0);
            stage.velocity = RecordFields::readFiniteDouble (block, base + gateOffsetInStage + 8, 1.0);
        }

        setLength (RecordFields::readInt (block, lengthOffset));
        moveStartOffsets (block);
    }

    // Running state: the start offsets within the sixteen stages (so that the settings read after
    // it moves nothing), the positions (one outside the sixteen reads as the voice's start offset)
    // and the values of the stages that are not locked.
    void readState (const juce::MemoryBlock& block) noexcept
    {
        for (size_t v = 0; v < (size_t) numVoices; ++v)
        {
            const int offset = RecordFields::readInt (block, startOffsetsOffset + 4 * v);
            if (isStage (offset))
                startOffsets[v] = offset;

            const int position = RecordFields::readInt (block, positionsOffset + 4 * v);
            positions[v] = isStage (position) ? position : startOffsets[v];
        }

        for (size_t i = 0; i < stages.size(); ++i)
            if (! stages[i].locked)
                stages[i].value = readValue (block, i * stageSize);
    }

    // A voice keeps its distance from its start offset when the offset moves; an offset outside
    // the stages in use leaves the voice alone, a position pushed out of them becomes 0.
    void moveStartOffsets (const juce::MemoryBlock& block) noexcept
    {
        for (size_t v = 0; v < (size_t) numVoices; ++v)
        {
            const int offset = RecordFields::readInt (block, startOffsetsOffset + 4 * v);
            if (offset < 0 || offset >= length)
                continue;

            const auto moved = (juce::int64) positions[v] + offset - startOffsets[v];
            startOffsets[v] = offset;
            positions[v] = (moved >= 0 && moved < length) ? (int) moved : 0;
        }
    }

private:
    static void writeValue (juce::MemoryBlock& block, size_t offset, Value value) noexcept
    {
        if constexpr (std::is_same_v<Value, int>)
            RecordFields::writeInt (block, offset, value);
        else
            RecordFields::writeDouble (block, offset, value);
    }

    // A double stage value that is not finite reads as 0.
    static Value readValue (const juce::MemoryBlock& block, size_t offset) noexcept
    {
        if constexpr (std::is_same_v<Value, int>)
            return RecordFields::readInt (block, offset);
        else
            return RecordFields::readFiniteDouble (block, offset, 0.0);
    }
};
} // namespace ModuleData
