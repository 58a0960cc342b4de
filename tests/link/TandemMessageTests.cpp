/*
 * Pins down the byte layout of TandemMessage in both directions: what toMemoryBlock writes, and
 * what the two readers make of whole, cut, out-of-range and oversized payloads. A payload is a
 * little-endian int32 kind followed by that kind's fields without padding; the expected bytes come
 * from hex text or WireBuilder, not from the writer under test. For a refused payload
 * tryFromMemoryBlock gives an empty optional and fromMemoryBlock a message of rejectedKind. A
 * missing or out-of-range field only leaves a partial or default message, whereas a block length
 * or value count pointing past the end refuses the whole message.
 */
#include <gtest/gtest.h>

#include "LinkTestBytes.h"
#include "link/TandemMessage.h"
#include "peer/WireBuilder.h"

using LinkTestBytes::fromHex;
using LinkTestBytes::toHex;

namespace
{
// The two reserved flags differ and the channels run from 1 to 7, so fields written in the wrong
// order change the bytes. addProgressionBytes spells out the same values by hand: change both
// together.
ModulatorProgression makeProgression()
{
    ModulatorProgression progression;
    progression.style = (decltype (progression.style)) 2;
    progression.synced = true;
    progression.division = 9;
    progression.seconds = 0.5;
    for (int voice = 0; voice < 7; ++voice)
        progression.channels[(size_t) voice] = voice + 1;
    progression.reservedA = true;
    progression.reservedB = false;
    return progression;
}

// Appends the 47 bytes of makeProgression's record: 4 for the style, 1 for synced, 4 for the
// division, 8 for the seconds, 7 times 4 for the channels and 1 for each reserved flag. It returns
// the caller's builder so that a block can be chained straight on.
WireBuilder& addProgressionBytes (WireBuilder& wire)
{
    wire.int32 (2).byte (1).int32 (9).float64 (0.5);
    for (int voice = 0; voice < 7; ++voice)
        wire.int32 (voice + 1);
    return wire.byte (1).byte (0);
}

// The bytes count up from seed, so a block that is shifted or cut short no longer matches: size 40
// with seed 0x10 gives 0x10 to 0x37.
juce::MemoryBlock makeBlock (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        block[i] = (char) (seed + (int) i);
    return block;
}

TandemMessage makeMessage (int kind)
{
    TandemMessage message;
    message.kind = kind;
    return message;
}

// Copies each event into vectors, because metadata.data only points into the MidiBuffer's own
// storage. The result compares with == by position and bytes.
std::vector<std::pair<int, std::vector<juce::uint8>>> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<std::pair<int, std::vector<juce::uint8>>> events;
    for (const auto metadata : midi)
        events.push_back ({ metadata.samplePosition, std::vector<juce::uint8> (metadata.data, metadata.data + metadata.numBytes) });
    return events;
}
} // namespace

// Each case pairs a message with the bytes it must produce, written out independently, so a change
// of layout fails here even if writer and reader change together.
TEST (TandemMessage, EveryKindWritesTheExactBytes)
{
    struct Case
    {
        const char* name;
        TandemMessage message;
        juce::MemoryBlock expected;
    };
    std::vector<Case> cases;

    {
        auto message = makeMessage (TandemMessage::ModulatorUpdate);
        message.address = 3;
        message.targetType = 5;
        message.type = 7;
        message.progression = makeProgression();
        message.data = makeBlock (40, 0x10);
        WireBuilder wire;
        // Four int32 values fill the first 16 bytes, the progression record follows, and the block
        // comes last behind its own int32 length.
        wire.int32 (0).int32 (3).int32 (5).int32 (7);
        addProgressionBytes (wire).block (message.data);
        cases.push_back ({ "ModulatorUpdate, address 3, 40-byte block", message, wire });
    }
    cases.push_back ({ "StateRequest", makeMessage (TandemMessage::StateRequest), fromHex ("01000000") });
    {
        auto message = makeMessage (TandemMessage::State);
        // Each of the five empty entries still writes a zero type and a zero length: 5 times 8
        // bytes, the 80 zero digits, before the looper count.
        message.looperCount = 3;
        cases.push_back ({ "State, nothing held", message,
                           fromHex ("02000000" + std::string (80, '0') + "03000000") });
    }
    {
        auto message = makeMessage (TandemMessage::State);
        // Type and block are independent: the last entry has type 1 but no block, so its type is
        // followed by length 0. Entries are known by their place alone, so an empty one must still
        // be written.
        message.stateTypes = { 3, 0, 7, 0, 1 };
        message.stateData[0] = fromHex ("AABB");
        message.stateData[2] = fromHex ("CC");
        message.looperCount = 5;
        cases.push_back ({ "State with blocks", message,
                           fromHex ("02000000" "03000000" "02000000" "AABB" "00000000" "00000000" "07000000" "01000000" "CC"
                                    "00000000" "00000000" "01000000" "00000000" "05000000") });
    }
    {
        auto message = makeMessage (TandemMessage::Midi);
        // The buffer's list for this event is 9 bytes: an int32 position of 5, a 16-bit size of 3
        // and the three note-on bytes. On the wire each of those bytes is widened to an int32, so
        // the count is 9 and the values take 36 bytes.
        message.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);
        cases.push_back ({ "Midi, one note-on at 5", message,
                           fromHex ("03000000" "09000000" "05000000" "00000000" "00000000" "00000000"
                                    "03000000" "00000000" "90000000" "3C000000" "64000000") });
    }
    {
        auto message = makeMessage (TandemMessage::Reverse);
        // Seven modes go out with no count before them, so the reader relies on the fixed number.
        message.reverse.modes = { 0, 1, 2, 1, 0, 2, 1 };
        cases.push_back ({ "Reverse", message,
                           fromHex ("04000000" "00000000" "01000000" "02000000" "01000000" "00000000" "02000000" "01000000") });
    }
    {
        auto message = makeMessage (TandemMessage::GlideTime);
        message.glideFlag = true;
        message.glideSeconds = 0.25;
        cases.push_back ({ "GlideTime", message, fromHex ("05000000" "01" "000000000000D03F") });
    }
    {
        auto message = makeMessage (TandemMessage::QuantizePitches);
        // The count is 3 and the values follow as signed int32, which turns -1 into FFFFFFFF.
        message.pitchClasses = { 2, 7, -1 };
        cases.push_back ({ "QuantizePitches", message, fromHex ("06000000" "00" "03000000" "02000000" "07000000" "FFFFFFFF") });
    }
    {
        auto message = makeMessage (TandemMessage::Playback);
        message.playbackStatus = TandemMessage::PlaybackMessage::stop;
        cases.push_back ({ "Playback stop", message, fromHex ("07000000" "02000000") });
    }
    {
        auto message = makeMessage (TandemMessage::PlaybackSync);
        message.playbackSyncType = TandemMessage::PlaybackSyncMessage::syncPause;
        cases.push_back ({ "PlaybackSync", message, fromHex ("08000000" "01000000") });
    }
    cases.push_back ({ "ParametersRequest", makeMessage (TandemMessage::ParametersRequest), fromHex ("09000000") });
    {
        auto message = makeMessage (TandemMessage::Parameters);
        message.parameterXml = "<a/>";
        cases.push_back ({ "Parameters", message, fromHex ("0A000000" "3C612F3E00") });
    }
    {
        auto message = makeMessage (TandemMessage::LoadPreset);
        // One character but two bytes on the wire, C3 A9. A zero byte ends each string, and that
        // is all that separates the name from the XML.
        message.presetName = juce::String::fromUTF8 ("\xc3\xa9");
        message.presetXml = "<x/>";
        cases.push_back ({ "LoadPreset, UTF-8 name", message, fromHex ("0B000000" "C3A900" "3C782F3E00") });
    }
    // A kind past LoadPreset (11) is no error: the writer emits the number alone, and the reader
    // keeps it and reads no fields.
    cases.push_back ({ "unknown kind 12", makeMessage (12), fromHex ("0C000000") });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto written = c.message.toMemoryBlock();
        EXPECT_EQ (toHex (written), toHex (c.expected));

        // Reading the bytes back and writing again gives the same bytes.
        const auto read = TandemMessage::tryFromMemoryBlock (written);
        // ASSERT leaves the test here, since the lines below dereference the optional.
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->kind, c.message.kind);
        // Comparing bytes covers the fields this kind writes without needing an operator== on the
        // message.
        EXPECT_EQ (toHex (read->toMemoryBlock()), toHex (c.expected));
    }
}

// Checks raw offsets against fixed numbers first, then the values read back. The second half alone
// would also pass if writer and reader shared the same wrong layout.
TEST (TandemMessage, ModulatorUpdateFieldsSitAtTheirOffsetsAndReadBack)
{
    auto message = makeMessage (TandemMessage::ModulatorUpdate);
    message.address = 3;
    message.targetType = 5;
    message.type = 7;
    message.progression = makeProgression();
    message.data = makeBlock (40, 1);

    const auto bytes = message.toMemoryBlock();
    // 16 bytes of head, 47 of progression, 4 of block length and 40 of block. The size must hold
    // before the raw reads below, which reach up to offset 66.
    ASSERT_EQ (bytes.getSize(), 107u);
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 16), 2u);  // style
    EXPECT_EQ (b[20], 1);                                       // synced
    // Nothing is padded: synced takes a single byte, so the division starts at the odd offset 21
    // and the seconds fill 25 to 32.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 21), 9u);  // division
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 33), 1u);  // first channel
    // Channels are four bytes apart, so the seventh sits at 33 + 6 * 4 = 57.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 57), 7u);  // last channel
    EXPECT_EQ (b[61], 1);                                       // reservedA
    EXPECT_EQ (b[62], 0);                                       // reservedB
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 63), 40u); // block length

    const auto read = TandemMessage::fromMemoryBlock (bytes);
    EXPECT_EQ (read.address, 3);
    EXPECT_EQ (read.targetType, 5);
    EXPECT_EQ (read.type, 7);
    EXPECT_EQ ((int) read.progression.style, 2);
    EXPECT_TRUE (read.progression.synced);
    EXPECT_EQ (read.progression.division, 9);
    EXPECT_DOUBLE_EQ (read.progression.seconds, 0.5);
    for (int voice = 0; voice < 7; ++voice)
        EXPECT_EQ (read.progression.channels[(size_t) voice], voice + 1);
    EXPECT_TRUE (read.progression.reservedA);
    EXPECT_FALSE (read.progression.reservedB);
    EXPECT_EQ (toHex (read.data), toHex (message.data));
}

// These payloads are all accepted, whatever is wrong with their fields. What differs is the
// remedy: Playback falls back to 0, PlaybackSync to 2, Reverse stops at the first bad mode, and an
// address outside 0 to 4 ends the reading after the address itself.
TEST (TandemMessage, OutOfRangeValuesAreReplacedAndCutFieldsStopTheReader)
{
    // A whole ModulatorUpdate for one address: target type 13, type 7, a four-byte block.
    const auto modulatorUpdateAt = [] (int address) -> juce::MemoryBlock
    {
        // Only the address varies, so the cases for 0 and 4 show that both ends of the range still
        // reach the last field. Target type 13 comes back as it was sent.
        WireBuilder wire;
        wire.int32 (TandemMessage::ModulatorUpdate).int32 (address).int32 (13).int32 (7);
        return addProgressionBytes (wire).block (fromHex ("DEADBEEF"));
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock payload;
        std::function<void (const TandemMessage&)> check;
    };

    // The first four bytes of each payload are the kind. Take Reverse with modes 2, 1, 7, 2, 2, 0,
    // 0: the 7 stops the reader, so the valid modes behind it are not taken and the result is 2, 1
    // and five zeros.
    const std::vector<Case> cases = {
        { "Playback 5 reads as play", fromHex ("07000000" "05000000"), [] (auto& m) { EXPECT_EQ (m.playbackStatus, 0); } },
        { "Playback -1 reads as play", fromHex ("07000000" "FFFFFFFF"), [] (auto& m) { EXPECT_EQ (m.playbackStatus, 0); } },
        { "Playback 0 stays", fromHex ("07000000" "00000000"), [] (auto& m) { EXPECT_EQ (m.playbackStatus, 0); } },
        { "Playback 1 stays", fromHex ("07000000" "01000000"), [] (auto& m) { EXPECT_EQ (m.playbackStatus, 1); } },
        { "Playback 2 stays", fromHex ("07000000" "02000000"), [] (auto& m) { EXPECT_EQ (m.playbackStatus, 2); } },
        { "Playback 3 reads as play", fromHex ("07000000" "03000000"), [] (auto& m) { EXPECT_EQ (m.playbackStatus, 0); } },
        { "Playback without value reads as play", fromHex ("07000000" "02"), [] (auto& m) { EXPECT_EQ (m.playbackStatus, 0); } },
        { "PlaybackSync 0 stays", fromHex ("08000000" "00000000"), [] (auto& m) { EXPECT_EQ (m.playbackSyncType, 0); } },
        { "PlaybackSync 1 stays", fromHex ("08000000" "01000000"), [] (auto& m) { EXPECT_EQ (m.playbackSyncType, 1); } },
        { "PlaybackSync 2 stays", fromHex ("08000000" "02000000"), [] (auto& m) { EXPECT_EQ (m.playbackSyncType, 2); } },
        { "PlaybackSync 3 becomes 2", fromHex ("08000000" "03000000"), [] (auto& m) { EXPECT_EQ (m.playbackSyncType, 2); } },
        { "PlaybackSync -1 becomes 2", fromHex ("08000000" "FFFFFFFF"), [] (auto& m) { EXPECT_EQ (m.playbackSyncType, 2); } },
        { "Reverse stops at the first bad mode",
          fromHex ("04000000" "02000000" "01000000" "07000000" "02000000" "02000000" "00000000" "00000000"),
          [] (auto& m) { EXPECT_EQ (m.reverse.modes, (std::array<int, 7> { 2, 1, 0, 0, 0, 0, 0 })); } },
        { "Reverse keeps 0 and 2 in every place",
          fromHex ("04000000" "02000000" "00000000" "02000000" "00000000" "02000000" "00000000" "02000000"),
          [] (auto& m) { EXPECT_EQ (m.reverse.modes, (std::array<int, 7> { 2, 0, 2, 0, 2, 0, 2 })); } },
        { "Reverse stops at 3",
          fromHex ("04000000" "02000000" "02000000" "02000000" "03000000" "02000000" "02000000" "02000000"),
          [] (auto& m) { EXPECT_EQ (m.reverse.modes, (std::array<int, 7> { 2, 2, 2, 0, 0, 0, 0 })); } },
        { "Reverse with a negative first mode",
          fromHex ("04000000" "FFFFFFFF" "01000000" "01000000" "01000000" "01000000" "01000000" "01000000"),
          [] (auto& m) { EXPECT_EQ (m.reverse.modes, (std::array<int, 7> {})); } },
        { "GlideTime flag 5 reads as true", fromHex ("05000000" "05" "000000000000D03F"),
          [] (auto& m) { EXPECT_TRUE (m.glideFlag); EXPECT_DOUBLE_EQ (m.glideSeconds, 0.25); } },
        { "GlideTime cut inside the double", fromHex ("05000000" "01" "0000D03F"),
          [] (auto& m) { EXPECT_TRUE (m.glideFlag); EXPECT_EQ (m.glideSeconds, 0.0); } },
        { "LoadPreset ending inside the first string", fromHex ("0B000000" "414243"),
          [] (auto& m) { EXPECT_EQ (m.presetName, "ABC"); EXPECT_TRUE (m.presetXml.isEmpty()); } },
        { "LoadPreset with a cut second string", fromHex ("0B000000" "4100" "3C78"),
          [] (auto& m) { EXPECT_EQ (m.presetName, "A"); EXPECT_EQ (m.presetXml, "<x"); } },
        { "Parameters ending in a cut UTF-8 sequence", fromHex ("0A000000" "41E282"),
          [] (auto& m) { EXPECT_TRUE (m.parameterXml.startsWith ("A")); } },
        { "Midi count 0", fromHex ("03000000" "00000000"), [] (auto& m) { EXPECT_TRUE (m.midi.isEmpty()); } },
        { "Midi count -3", fromHex ("03000000" "FDFFFFFF" "01000000"), [] (auto& m) { EXPECT_TRUE (m.midi.isEmpty()); } },
        { "Midi keeps the low byte of each value",
          fromHex ("03000000" "07000000" "01000000" "00010000" "000000FF" "00000000" "01000000" "00000000" "F8FFFFFF"),
          [] (auto& m) {
              // The seven values reduce to the bytes 01 00 00 00, 01 00, F8: position 1, size 1,
              // one data byte. For instance 0x100 counts as 0 and -8 as F8. The expected list is a
              // named variable because commas inside braces would split the macro's arguments.
              const decltype (eventsOf (m.midi)) expected { { 1, { 0xF8 } } };
              EXPECT_EQ (eventsOf (m.midi), expected);
          } },
        { "QuantizePitches count -1", fromHex ("06000000" "01" "FFFFFFFF"),
          [] (auto& m) { EXPECT_TRUE (m.quantizeFlag); EXPECT_TRUE (m.pitchClasses.isEmpty()); } },
        { "QuantizePitches values are not checked", fromHex ("06000000" "00" "02000000" "0E000000" "FFFFFFFF"),
          [] (auto& m) { EXPECT_EQ (m.pitchClasses, (juce::Array<int> { 14, -1 })); } },
        { "ModulatorUpdate address 0, the lowest, reads every field", modulatorUpdateAt (0),
          [] (auto& m) { EXPECT_EQ (m.address, 0); EXPECT_EQ (m.targetType, 13); EXPECT_EQ (m.type, 7); EXPECT_EQ (toHex (m.data), "DE AD BE EF"); } },
        { "ModulatorUpdate address 4, the highest, reads every field", modulatorUpdateAt (4),
          [] (auto& m) { EXPECT_EQ (m.address, 4); EXPECT_EQ (m.targetType, 13); EXPECT_EQ (m.type, 7); EXPECT_EQ (toHex (m.data), "DE AD BE EF"); } },
        { "ModulatorUpdate address 5 reads nothing more",
          fromHex ("00000000" "05000000" "03000000" "03000000"),
          [] (auto& m) { EXPECT_EQ (m.address, 5); EXPECT_EQ (m.targetType, 0); EXPECT_EQ (m.type, 0); EXPECT_EQ (m.data.getSize(), 0u); } },
        { "ModulatorUpdate address -1 reads nothing more",
          fromHex ("00000000" "FFFFFFFF" "03000000"), [] (auto& m) { EXPECT_EQ (m.address, -1); EXPECT_EQ (m.type, 0); } },
        { "State cut after two entries keeps what was there",
          fromHex ("02000000" "03000000" "01000000" "AA" "04000000"),
          [] (auto& m) {
              // The payload ends right after the second entry's type, so 4 is kept while its
              // missing length counts as no block. The extra parentheses keep the commas away from
              // the macro.
              EXPECT_EQ (m.stateTypes, (std::array<int, 5> { 3, 4, 0, 0, 0 }));
              EXPECT_EQ (toHex (m.stateData[0]), "AA");
              EXPECT_EQ (m.looperCount, 0);
          } },
        { "kind 12 reads no fields", fromHex ("0C000000" "05000000"), [] (auto& m) { EXPECT_EQ (m.kind, 12); EXPECT_EQ (m.address, 0); } },
        { "kind -1 reads no fields", fromHex ("FFFFFFFF" "05000000"), [] (auto& m) { EXPECT_EQ (m.kind, -1); EXPECT_EQ (m.address, 0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto message = TandemMessage::tryFromMemoryBlock (c.payload);
        // Refusal would be a failure here; an ASSERT also keeps the check below from dereferencing
        // an empty optional.
        ASSERT_TRUE (message.has_value());
        c.check (*message);
    }
}

// Too short to hold a kind, such a payload is not refused but reads as kind 0 with zeroed fields.
// A caller therefore cannot tell it by its kind from a real update for address 0.
TEST (TandemMessage, PayloadUnderFourBytesIsAnEmptyModulatorUpdate)
{
    for (const auto& hex : { "", "01", "010203" })
    {
        SCOPED_TRACE (hex);
        const auto m = TandemMessage::fromMemoryBlock (fromHex (hex));
        EXPECT_EQ (m.kind, TandemMessage::ModulatorUpdate);
        EXPECT_EQ (m.address, 0);
        EXPECT_EQ (m.targetType, 0);
        EXPECT_EQ (m.type, 0);
        // Style 0 here, unlike the style 2 that a rejected progression record leaves behind.
        EXPECT_EQ ((int) m.progression.style, 0);
        EXPECT_FALSE (m.progression.synced);
        EXPECT_EQ (m.progression.division, 0);
        EXPECT_EQ (m.progression.seconds, 0.0);
        for (auto channel : m.progression.channels)
            EXPECT_EQ (channel, 0);
        EXPECT_FALSE (m.progression.reservedA);
        EXPECT_FALSE (m.progression.reservedB);
        EXPECT_EQ (m.data.getSize(), 0u);
    }
}

// A bad style discards the record's values but must still consume all 47 of its bytes. If the
// reader stopped at the style, it would take the following progression bytes for the block's
// length.
TEST (TandemMessage, InvalidProgressionDoesNotShiftTheBlockBehindIt)
{
    // Style 4 is rejected at once; the block still starts at offset 63.
    WireBuilder wire;
    wire.int32 (0).int32 (0).int32 (0).int32 (3).int32 (4).byte (1).int32 (9).float64 (0.5);
    for (int voice = 0; voice < 7; ++voice)
        wire.int32 (0);
    wire.byte (1).byte (1).block (fromHex ("DEADBEEF"));
    // 63 bytes up to the block, 4 for its length and 4 for its data: this proves the hand-built
    // payload holds a complete record before the reader is judged on it.
    ASSERT_EQ (wire.get().getSize(), 71u);

    const auto m = TandemMessage::fromMemoryBlock (wire);
    EXPECT_EQ (m.type, 3);
    EXPECT_EQ ((int) m.progression.style, 2); // the default record
    EXPECT_EQ (toHex (m.data), "DE AD BE EF");
}

// A declared length or count is checked against the bytes that are left, and a failure discards
// the fields already read as well. Compare the State payload cut between fields, which keeps what
// it had.
TEST (TandemMessage, LengthsBeyondThePayloadRejectTheWholeMessage)
{
    // The 63 bytes before the block length, shared by two cases. Each case appends to its own
    // copy, so the head stays unchanged.
    WireBuilder modulatorHead;
    modulatorHead.int32 (0).int32 (1).int32 (0).int32 (2);
    addProgressionBytes (modulatorHead);

    struct Case
    {
        const char* name;
        juce::MemoryBlock payload;
    };
    // The overflow case declares 0x40000000 values: at four bytes each that is 2^32, which wraps
    // to 0 in 32 bits and would pass a size check done at that width. In the State case the third
    // entry claims 5 bytes where only 2 remain.
    const std::vector<Case> cases = {
        { "block longer than the rest", WireBuilder (modulatorHead).int32 (100).bytes (fromHex ("0102030405")) },
        { "block of 2^31 - 1 bytes", WireBuilder (modulatorHead).int32 (0x7fffffff) },
        { "State's third block too long", fromHex ("02000000" "00000000" "00000000" "00000000" "01000000" "AA" "00000000" "05000000" "AABB") },
        { "Midi count past the values", fromHex ("03000000" "03000000" "01000000" "02000000") },
        { "Midi count whose byte size overflows 32 bits", fromHex ("03000000" "00000040" "01000000") },
        { "Midi count of 2^31 - 1", fromHex ("03000000" "FFFFFF7F") },
        { "QuantizePitches count past the values", fromHex ("06000000" "01" "03000000" "01000000" "02000000") },
        { "QuantizePitches count of 2^31 - 1", fromHex ("06000000" "01" "FFFFFF7F") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (TandemMessage::tryFromMemoryBlock (c.payload).has_value());
        // The same refusal seen through the other reader, which has no optional to leave empty and
        // marks the message by its kind instead.
        EXPECT_EQ (TandemMessage::fromMemoryBlock (c.payload).kind, TandemMessage::rejectedKind);
    }
}

// Tests the cap from both sides: a large preset must pass, and one byte over maxPayloadBytes must
// not.
TEST (TandemMessage, PayloadSizeCapAllowsAOneMebibytePreset)
{
    auto message = makeMessage (TandemMessage::LoadPreset);
    message.presetName = "Big";
    // With the kind, the name and the two terminators the payload comes to 1048576 + 4 + 4 + 1 =
    // 1048585 bytes, so a cap of exactly one mebibyte would refuse it.
    message.presetXml = juce::String::repeatedString ("x", 1024 * 1024);
    const auto bytes = message.toMemoryBlock();
    const auto read = TandemMessage::tryFromMemoryBlock (bytes);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->presetXml.length(), 1024 * 1024);

    juce::MemoryBlock oversized (TandemMessage::maxPayloadBytes + 1, true);
    // The block is zero-filled, so this one byte completes a little-endian kind of 10 followed by
    // an empty string. Nothing but the size is left as a reason for refusal.
    oversized[0] = (char) TandemMessage::Parameters;
    EXPECT_FALSE (TandemMessage::tryFromMemoryBlock (oversized).has_value());
}

// Damage inside the list is treated more mildly than a wrong count: the message is accepted and
// the events before the damage are kept.
TEST (TandemMessage, MidiListKeepsOnlyWholeEvents)
{
    auto midiPayload = [] (const juce::MemoryBlock& list)
    {
        WireBuilder wire;
        wire.int32 (3).int32 ((juce::int64) list.getSize());
        // The cast to an unsigned byte matters: where char is signed, 0x90 would otherwise go out
        // as FFFFFF90 rather than 00000090.
        for (size_t i = 0; i < list.getSize(); ++i)
            wire.int32 ((juce::uint8) list[i]);
        return juce::MemoryBlock (wire);
    };

    // One event as it lies in the list: a 4-byte position, a 2-byte size and then the data, so a
    // header needs 6 bytes.
    const auto first = fromHex ("05000000" "0300" "903C64");
    using Events = decltype (eventsOf (juce::MidiBuffer()));
    const Events firstOnly { { 5, { 0x90, 0x3C, 0x64 } } };

    struct Case
    {
        const char* name;
        juce::MemoryBlock list;
        Events expected;
    };
    // Here the count always matches the values, so only the list's content is at fault. An event
    // of size 0 ends the list even though a whole event follows it, and a size of 65535 with three
    // bytes behind it keeps nothing.
    const std::vector<Case> cases = {
        { "two whole events", WireBuilder().bytes (first).bytes (fromHex ("07000000" "0200" "C005")),
          { { 5, { 0x90, 0x3C, 0x64 } }, { 7, { 0xC0, 0x05 } } } },
        { "second event's data runs past the list", WireBuilder().bytes (first).bytes (fromHex ("07000000" "0300" "80")), firstOnly },
        { "second event's header cut", WireBuilder().bytes (first).bytes (fromHex ("070000")), firstOnly },
        { "size 65535 with three bytes", fromHex ("00000000" "FFFF" "903C64"), {} },
        { "an empty event ends the list", WireBuilder().bytes (first).bytes (fromHex ("09000000" "0000")).bytes (first), firstOnly },
        { "fewer bytes than a header", fromHex ("0500"), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto message = TandemMessage::tryFromMemoryBlock (midiPayload (c.list));
        ASSERT_TRUE (message.has_value());
        EXPECT_EQ (eventsOf (message->midi), c.expected);

        // Whatever was kept is a list the writer sends back unchanged.
        const auto again = TandemMessage::tryFromMemoryBlock (message->toMemoryBlock());
        ASSERT_TRUE (again.has_value());
        EXPECT_EQ (eventsOf (again->midi), c.expected);
    }
}

// Changes a block, an array and the MIDI buffer in a copy; if the copy shared any of that storage,
// the original would change too.
TEST (TandemMessage, CopiesOwnTheirStorage)
{
    auto original = makeMessage (TandemMessage::State);
    original.stateData[1] = fromHex ("0102");
    original.pitchClasses = { 1, 2 };
    original.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    auto copy = original;
    // Writes into the existing bytes instead of assigning a new block, since an assignment could
    // hide shared storage.
    copy.stateData[1][0] = 9;
    copy.pitchClasses.set (0, 9);
    copy.midi.clear();

    EXPECT_EQ (toHex (original.stateData[1]), "01 02");
    EXPECT_EQ (original.pitchClasses[0], 1);
    EXPECT_FALSE (original.midi.isEmpty());
}
