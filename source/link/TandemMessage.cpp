/*
 * A message travels as its kind, written as an integer, followed by that kind's fields in a fixed
 * order without tags. The switch in toMemoryBlock and the one in tryFromMemoryBlock mirror each
 * other, so a change of order or width in one must be made in the other too. Reading goes through
 * LinkWireReader, where missing numbers become zero; only the payload's total size and the stated
 * block and list lengths can reject a message. fromMemoryBlock wraps the same reading and turns a
 * rejection into a message of kind rejectedKind.
 */
#include "TandemMessage.h"

#include "LinkWireReader.h"

namespace
{
// The distance the reader steps over for a progression. It must equal what toStream writes, or the
// block behind the progression is read from the wrong place.
constexpr int progressionStreamBytes = ModulatorProgression::streamSize;

void writeBlock (juce::MemoryOutputStream& out, const juce::MemoryBlock& block)
{
    // Length first, then the bytes: the layout that LinkWireReader::readBlock expects. An empty
    // block is just a length of 0.
    out.writeInt ((int) (juce::uint32) block.getSize());
    out.write (block.getData(), block.getSize());
}

// The record's own reader may stop early after an invalid field; the block that follows it always
// starts after the record's full size, so a rejected field never shifts the fields behind it.
ModulatorProgression readProgression (LinkWireReader& reader)
{
    const auto start = reader.getPosition();
    const auto available = juce::jmin ((size_t) progressionStreamBytes, reader.getNumBytesRemaining());
    // The stream reads the payload in place (false means no copy) and ends at the record's size or
    // at the payload's end, whichever comes first. If the payload is too short, setPosition below
    // stops at its end.
    juce::MemoryInputStream stream (reader.getCurrentData(), available, false);
    auto progression = ModulatorProgression::fromStream (stream);
    reader.setPosition (start + (size_t) progressionStreamBytes);
    return progression;
}

// Keeps only whole events, each with at least one byte, so any later walk over the buffer by the
// events' stated sizes stays inside it.
void setEventList (juce::MidiBuffer& midi, const juce::uint8* bytes, size_t size)
{
    // In JUCE's event list a 4-byte time and a 2-byte length stand before each event's data. A
    // 3-byte event therefore takes 9 bytes. With 14 bytes in all, a second header would need 15,
    // so the walk ends and only the first 9 are kept.
    constexpr size_t headerBytes = sizeof (juce::int32) + sizeof (juce::uint16);
    size_t end = 0;

    while (end + headerBytes <= size)
    {
        const auto eventBytes = (size_t) juce::ByteOrder::littleEndianShort (bytes + end + sizeof (juce::int32));
        // Once a length is unusable, the start of the next event is unknown, so everything from
        // here on is dropped while the events before it stay.
        if (eventBytes == 0 || end + headerBytes + eventBytes > size)
            break;
        end += headerBytes + eventBytes;
    }

    midi.data.clearQuick();
    // The bytes go straight into the buffer's own storage in its native layout, so they must
    // already have passed the walk above.
    midi.data.addArray (bytes, (int) end);
}
} // namespace

juce::MemoryBlock TandemMessage::toMemoryBlock() const
{
    juce::MemoryOutputStream out;
    out.writeInt (kind);

    switch (kind)
    {
        case ModulatorUpdate:
            out.writeInt (address);
            out.writeInt (targetType);
            out.writeInt (type);
            progression.toStream (out);
            writeBlock (out, data);
            break;

        case State:
            // No count is written: both sides rely on numStateEntries, and an unused entry still
            // takes up its type and a zero length.
            for (size_t i = 0; i < (size_t) numStateEntries; ++i)
            {
                out.writeInt (stateTypes[i]);
                writeBlock (out, stateData[i]);
            }
            out.writeInt (looperCount);
            break;

        case Midi:
            // Each byte of the buffer's event list travels as its own integer.
            out.writeInt (midi.data.size());
            for (auto byte : midi.data)
                out.writeInt ((int) byte);
            break;

        case Reverse:
            for (auto mode : reverse.modes)
                out.writeInt (mode);
            break;

        case GlideTime:
            out.writeBool (glideFlag);
            out.writeDouble (glideSeconds);
            break;

        case QuantizePitches:
            out.writeBool (quantizeFlag);
            out.writeInt (pitchClasses.size());
            for (auto pitchClass : pitchClasses)
                out.writeInt (pitchClass);
            break;

        case Playback:
            out.writeInt ((int) playbackStatus);
            break;

        case PlaybackSync:
            out.writeInt ((int) playbackSyncType);
            break;

        case Parameters:
            // The string is written with a closing zero byte, which is where readString stops. In
            // LoadPreset that zero is what separates the name from the XML.
            out.writeString (parameterXml);
            break;

        case LoadPreset:
            out.writeString (presetName);
            out.writeString (presetXml);
            break;

        // These kinds have no fields, so the payload is the four bytes of the kind alone.
        case StateRequest:
        case ParametersRequest:
        default:
            break;
    }

    return out.getMemoryBlock();
}

std::optional<TandemMessage> TandemMessage::tryFromMemoryBlock (const juce::MemoryBlock& payload)
{
    if (payload.getSize() > maxPayloadBytes)
        return std::nullopt;

    LinkWireReader reader (payload);
    TandemMessage message;
    message.kind = reader.readInt();

    switch (message.kind)
    {
        case ModulatorUpdate:
            message.address = reader.readInt();
            // An address outside 0 to 4 ends the reading without rejecting the message. It comes
            // back with that address as read and the fields after it at their defaults.
            if (message.address < 0 || message.address > 4)
                break;

            message.targetType = reader.readInt();
            message.type = reader.readInt();
            message.progression = readProgression (reader);
            if (! reader.readBlock (message.data))
                return std::nullopt;
            break;

        case State:
            for (size_t i = 0; i < (size_t) numStateEntries; ++i)
            {
                message.stateTypes[i] = reader.readInt();
                if (! reader.readBlock (message.stateData[i]))
                    return std::nullopt;
            }
            message.looperCount = reader.readInt();
            break;

        case Midi:
        {
            const auto count = reader.readInt();
            if (count <= 0)
                break;
            // Each list entry takes four bytes. The product is formed in 64 bits because a count
            // of 1073741824 times 4 would not fit in an int. The check comes before the
            // allocation, so a false count cannot ask for more memory than the payload justifies.
            if ((juce::int64) count * 4 > (juce::int64) reader.getNumBytesRemaining())
                return std::nullopt;

            juce::HeapBlock<juce::uint8> bytes ((size_t) count);
            // Only the low eight bits of each integer count: 0x190 becomes 0x90.
            for (int i = 0; i < count; ++i)
                bytes[i] = (juce::uint8) (reader.readInt() & 0xff);
            setEventList (message.midi, bytes.get(), (size_t) count);
            break;
        }

        case Reverse:
            for (auto& mode : message.reverse.modes)
            {
                mode = reader.readInt();
                if (mode < 0 || mode > 2)
                {
                    // The first bad mode ends the list: it and every later mode read as 0.
                    mode = 0;
                    break;
                }
            }
            break;

        case GlideTime:
            message.glideFlag = reader.readBool();
            message.glideSeconds = reader.readDouble();
            break;

        case QuantizePitches:
        {
            message.quantizeFlag = reader.readBool();
            const auto count = reader.readInt();
            if (count <= 0)
                break;
            if ((juce::int64) count * 4 > (juce::int64) reader.getNumBytesRemaining())
                return std::nullopt;

            // The count has been checked against the bytes present, so each readInt below finds
            // its four bytes and no entry is a filled-in zero.
            message.pitchClasses.ensureStorageAllocated (count);
            for (int i = 0; i < count; ++i)
                message.pitchClasses.add (reader.readInt());
            break;
        }

        case Playback:
        {
            const auto status = reader.readInt();
            // The range is checked on the integer, before the cast, so the enum holds only its
            // named values; anything else becomes play.
            message.playbackStatus = (status >= 0 && status <= 2) ? (PlaybackMessage::PlaybackStatus) status
                                                                  : PlaybackMessage::play;
            break;
        }

        case PlaybackSync:
        {
            const auto syncType = reader.readInt();
            // Only 0 and 1 need naming here: 2 is syncStop itself, and every other value falls
            // back to it too.
            message.playbackSyncType = (syncType == 0 || syncType == 1) ? (PlaybackSyncMessage::PlaybackSyncType) syncType
                                                                        : PlaybackSyncMessage::syncStop;
            break;
        }

        case Parameters:
            message.parameterXml = reader.readString();
            break;

        case LoadPreset:
            message.presetName = reader.readString();
            message.presetXml = reader.readString();
            break;

        // An unknown kind is not a failure. The message keeps the number it came with and has
        // default fields, so a receiver must be ready for kinds outside the enum.
        case StateRequest:
        case ParametersRequest:
        default:
            break;
    }

    // Bytes left over behind the last field are ignored.
    return message;
}

TandemMessage TandemMessage::fromMemoryBlock (const juce::MemoryBlock& payload)
{
    if (auto message = tryFromMemoryBlock (payload))
        return std::move (*message);

    // A fresh message is used, so nothing read before the failure reaches the caller. Its kind of
    // -1 matches no entry of the enum.
    TandemMessage rejected;
    rejected.kind = rejectedKind;
    return rejected;
}
