/*
 * Feeds random bytes and texts to the readers of progressions, encoded blocks, module states and
 * modulator records, then checks that what they return or hold is within range. The helpers make
 * inputs that are partly well formed, because pure noise would seldom carry valid early fields.
 * The generators have fixed seeds, so a failing round comes back on the next run. The last test is
 * not random: it plants NaN, infinities and a finite number in single settings fields and reads
 * them back.
 */
#include <gtest/gtest.h>

#include "TestStepMidiModule.h"
#include "sequencer/BrownianMidiModule.h"
#include "sequencer/ModulatorManager.h"
#include "sequencer/RecordFields.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/StateText.h"
#include "sequencer/TimingMidiModule.h"

#include <cmath>
#include <functional>
#include <limits>

// Random bytes and texts from another process must never crash, hang, allocate without bound
// or leave a value out of its range. Run under AddressSanitizer and UndefinedBehaviorSanitizer.
namespace
{
constexpr int iterations = 10000;

juce::MemoryBlock randomBytes (juce::Random& random, int maxSize)
{
    juce::MemoryBlock block ((size_t) random.nextInt (maxSize + 1));
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

// Makes counts for the front of a block text. One draw in three is a plain 0 to 199; the others
// are zero or negative, a random 64-bit value, a row of up to 30 nines (more than 64 bits can
// hold), or a number behind a space and a plus sign.
juce::String randomCount (juce::Random& random)
{
    switch (random.nextInt (6))
    {
        case 0:  return juce::String (-random.nextInt (100000));
        case 1:  return juce::String (random.nextInt64());
        case 2:  return juce::String::repeatedString ("9", 1 + random.nextInt (30));
        case 3:  return " +" + juce::String (random.nextInt (100));
        default: return juce::String (random.nextInt (200));
    }
}

// Builds a count, a dot and up to 119 characters, and leaves out the count and its dot one time in
// ten. The alphabet has a dot of its own, so a text without a count can still look as if it had
// one.
juce::String randomBlockText (juce::Random& random)
{
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-=/\\\"'<>&";
    juce::String text = random.nextInt (10) == 0 ? juce::String() : randomCount (random) + ".";
    const int length = random.nextInt (120);
    for (int i = 0; i < length; ++i)
        text << juce::String::charToString ((juce::juce_wchar) alphabet[random.nextInt ((int) sizeof (alphabet) - 1)]);
    return text;
}

juce::String randomValue (juce::Random& random)
{
    switch (random.nextInt (8))
    {
        case 0:  return juce::String (random.nextInt());
        case 1:  return juce::String (random.nextDouble() * 4.0 - 1.0);
        case 2:  return juce::String (random.nextInt (8) - 2);
        case 3:  return random.nextBool() ? "nan" : "-1e999";
        case 4:  return randomCount (random);
        // Without quotes, < and & the text is legal inside a double-quoted attribute, so it does
        // not break the XML around it and the value itself gets tested.
        default: return randomBlockText (random).replace ("\"", "").replace ("<", "").replace ("&", "");
    }
}

// Mostly well-formed module texts with hostile values, and some plain garbage.
juce::String randomStateText (juce::Random& random)
{
    // Pointers, because the loop below tells the progression and data keys apart by address. The
    // 16 in its nextInt call must change with the number of keys here.
    static const juce::String* const keys[] {
        &MidiModule::keyModuleType, &MidiModule::keyKeepOriginalNotes, &MidiModule::keyResetOnMidi,
        &MidiModule::keyGateLengthType, &MidiModule::keyGateRelativeLength, &MidiModule::keyGateSecondsLength,
        &MidiModule::keyGateSyncedLength, &MidiModule::keyVelocity, &MidiModule::keyModifyMode,
        &MidiModule::keyAddingKeepOriginalNote, &MidiModule::keyAddingTransposed, &MidiModule::keyAddingPolyphonic,
        &MidiModule::keyAddingGated, &MidiModule::keyAddingProbability, &MidiModule::keyProgression,
        &MidiModule::keySerializedModuleData
    };

    if (random.nextInt (10) == 0)
        return randomBlockText (random);

    juce::String text ("<MODULE>");
    const int children = random.nextInt (20);
    for (int i = 0; i < children; ++i)
    {
        const auto& key = *keys[random.nextInt (16)];
        juce::String value;
        if (&key == &MidiModule::keyProgression && random.nextBool())
        {
            auto block = randomBytes (random, 60);
            // Nine bytes are needed because the writes reach index 8. Read as little-endian ints,
            // bytes 0 to 3 then hold 0 to 3 and bytes 5 to 8 hold 0 to 22, while byte 4 and what
            // follows stay random.
            if (block.getSize() >= 9 && random.nextBool())
            {
                block[0] = (char) random.nextInt (4); // a valid style, so later fields are read
                block[1] = block[2] = block[3] = 0;
                block[5] = (char) random.nextInt (23);
                block[6] = block[7] = block[8] = 0;
            }
            value = StateText::encodeBlock (block);
        }
        else if (&key == &MidiModule::keySerializedModuleData && random.nextBool())
        {
            juce::MemoryBlock block (TestStepMidiModule::recordSize);
            random.fillBitsRandomly (block.getData(), block.getSize());
            value = StateText::encodeBlock (block);
        }
        else
        {
            value = randomValue (random);
        }
        // One entry in eight has its tag in lower case. Keys are drawn independently, so a text
        // can also set the same key several times, with different values.
        text << "<" << (random.nextInt (8) == 0 ? "module_param" : "MODULE_PARAM") << " id=\"" << key
             << "\" value=\"" << value << "\"/>";
        if (random.nextInt (30) == 0)
            text << "<MODULE_PARAM id=\"" << key << "\"><c><d/></c></MODULE_PARAM>";
    }
    if (random.nextInt (20) != 0)
        text << "</MODULE>";
    return text;
}
} // namespace

TEST (SequencerHostileInput, ProgressionReader)
{
    juce::Random random (20261212);

    for (int i = 0; i < iterations; ++i)
    {
        auto block = randomBytes (random, 100);
        if (block.getSize() >= 9 && random.nextBool())
        {
            block[0] = (char) random.nextInt (4);
            block[1] = block[2] = block[3] = 0;
            block[5] = (char) random.nextInt (23);
            block[6] = block[7] = block[8] = 0;
        }

        juce::MemoryInputStream in (block, false);
        const auto p = ModulatorProgression::fromStream (in);
        // The reader must consume 47 bytes whatever they contain, or stop at the end of a shorter
        // block: a block of 100 bytes leaves it at 47, one of 20 bytes at 20.
        ASSERT_EQ (in.getPosition(), juce::jmin ((juce::int64) 47, (juce::int64) block.getSize())) << i;
        ASSERT_TRUE (p.style >= ModulatorProgression::NONE && p.style <= ModulatorProgression::MIDI);
        ASSERT_TRUE (p.division >= 0 && p.division <= 22);
        // NaN fails this check too, since it compares false with both limits.
        ASSERT_TRUE (p.seconds >= 0.0 && p.seconds <= 60.0) << p.seconds;
        for (const auto channel : p.channels)
            ASSERT_TRUE (channel >= 0 && channel <= 16);
    }
}

TEST (SequencerHostileInput, BlockTextDecoder)
{
    juce::Random random (777);

    for (int i = 0; i < iterations; ++i)
    {
        const auto text = randomBlockText (random);
        const auto block = StateText::decodeBlock (text);
        ASSERT_LE (block.getSize(), StateText::maxBlockBytes) << text;

        // The count states the decoded size: a text that starts with 12 and a dot may give 12
        // bytes or none, but no other size. The trim removes the space that some counts start
        // with.
        if (text.containsChar ('.') && block.getSize() > 0)
        {
            const auto countText = text.upToFirstOccurrenceOf (".", false, false).trim();
            ASSERT_EQ ((juce::int64) block.getSize(), countText.getLargeIntValue()) << text;
        }
    }
}

TEST (SequencerHostileInput, ModuleStateLoader)
{
    juce::Random random (4242);
    PlaybackInfo info;
    // Three modules built with different progression arguments, which the style check below
    // depends on. They are reused through the loop, so a text is loaded over whatever the earlier
    // ones left behind.
    TestStepMidiModule modules[] {
        { info, nullptr },
        { info, nullptr, ModulatorProgression::NONE, { true, false, false, false } },
        { info, nullptr, ModulatorProgression::MIDI, { false, true, false, true } },
    };

    for (int i = 0; i < iterations; ++i)
    {
        auto& module = modules[i % 3];
        module.loadState (randomStateText (random));

        ASSERT_TRUE (module.moduleType >= MidiModule::GENERATE && module.moduleType <= MidiModule::ADDING);
        ASSERT_TRUE (module.gateLengthType >= 1 && module.gateLengthType <= 5);
        ASSERT_TRUE (module.gateSyncedLength >= 0 && module.gateSyncedLength <= 22);
        ASSERT_TRUE (module.modifyMode == MidiModule::SEMITONES || module.modifyMode == MidiModule::SCALE_DEGREES);
        ASSERT_TRUE (std::isfinite (module.velocity) && std::isfinite (module.gateRelativeLength)
                     && std::isfinite (module.gateSecondsLength) && std::isfinite (module.addingProbability));
        ASSERT_TRUE (module.isProgressionStylePermitted (module.progression.style));
        ASSERT_TRUE (module.length >= 1 && module.length <= TestStepMidiModule::maxStepCount);

        // The pitches are not compared. Asking for them makes the module use the loaded state, so
        // that the sanitizers can catch a bad index in it.
        for (int voice = 0; voice < MidiModule::numVoices; ++voice)
            module.getPitch (voice);

        // 50 and 3 share no factor, so this check reaches the three modules in turn.
        if (i % 50 == 0)
        {
            module.declareStateChanged ("check");
            ASSERT_NE (juce::parseXML (module.getState()), nullptr);
        }
    }
}

TEST (SequencerHostileInput, ModulatorStore)
{
    juce::Random random (99);
    ModulatorManager slot;

    for (int i = 0; i < iterations; ++i)
    {
        const int type = random.nextInt (12) - 2;
        const auto recordSize = (int) ModulatorManager::getRecordSize (type);
        // A random size can hit the record size by chance, so the expected verdict below comes
        // from the sizes and not from the branch taken here. Types run from -2 to 9, and one with
        // a record size of 0 must be refused, leaving the slot's type as it was.
        const int size = recordSize > 0 && random.nextBool() ? recordSize : random.nextInt (200);
        juce::MemoryBlock block ((size_t) size);
        random.fillBitsRandomly (block.getData(), block.getSize());

        const int typeBefore = slot.modulatorType;
        const auto accepted = slot.storeModulator (type, block);
        ASSERT_EQ (accepted, recordSize > 0 && size == recordSize);
        ASSERT_EQ (slot.modulatorType, accepted ? type : typeBefore);
        if (accepted)
        {
            const auto stored = ModulatorManager::getStoredSize (type);
            const auto reported = slot.serializeModulator();
            ASSERT_EQ (juce::MemoryBlock (reported.getData(), stored), juce::MemoryBlock (block.getData(), stored));
        }
        ASSERT_EQ (slot.serializeModulator().getSize(), ModulatorManager::getRecordSize (slot.modulatorType));
    }
}

// A double that a settings block carries as NaN or an infinity reads as the field's default: no
// limit brings NaN back into range, so a gate, a velocity, a swing or a walk's chance taken as it
// came would poison everything computed from it. A finite value is kept as it came.
TEST (SequencerHostileInput, NonFiniteDoublesInSettingsBlocksReadAsTheFieldsDefault)
{
    PlaybackInfo info;
    const auto rhythm = [&info]() -> std::unique_ptr<MidiModule> { return std::make_unique<RhythmMidiModule> (info, nullptr); };
    const auto timing = [&info]() -> std::unique_ptr<MidiModule> { return std::make_unique<TimingMidiModule> (info, nullptr); };
    const auto brownian = [&info]() -> std::unique_ptr<MidiModule> { return std::make_unique<BrownianMidiModule> (info, nullptr); };

    // Offsets count bytes in the serialized block. A rhythm step takes 24 of them, with its gate
    // at 8 and its velocity at 16, so the gate of step 32 lies at 31 * 24 + 8 = 752.
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<MidiModule>()> make;
        size_t offset;
        double fallback;
    } cases[] {
        { "rhythm step 1 gate", rhythm, 8, 1.0 },
        { "rhythm step 1 velocity", rhythm, 16, 1.0 },
        { "rhythm step 32 gate", rhythm, 31 * 24 + 8, 1.0 },
        { "rhythm step 32 velocity", rhythm, 31 * 24 + 16, 1.0 },
        { "timing swing", timing, 8, 0.0 },
        { "brownian probability", brownian, ModuleData::Brownian::probabilityOffset, ModuleData::Brownian::defaultProbability },
    };
    const double inf = std::numeric_limits<double>::infinity();

    for (const auto& c : cases)
    {
        for (const double value : { std::numeric_limits<double>::quiet_NaN(), inf, -inf, 3.5 })
        {
            SCOPED_TRACE (std::string (c.name) + " " + std::to_string (value));
            auto module = c.make();
            // Patching the module's own block keeps its size and other fields valid, so a single
            // double differs. A new module for each value means that a fallback cannot be a
            // leftover from the value before.
            auto block = module->serializeData();
            RecordFields::writeDouble (block, c.offset, value);
            module->deserializeAndUpdateSettings (block);
            EXPECT_EQ (RecordFields::readDouble (module->serializeData(), c.offset), std::isfinite (value) ? value : c.fallback);
        }
    }
}
