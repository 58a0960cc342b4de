/*
 * Turns incoming note-ons into held pitches, one for each voice that listens on the note's
 * channel. applyMidiMessage stores the pitch and then lets the base step the voices;
 * getPitchInternal reads it back without the lock, since the pitches are atomic. One record
 * carries both the pitches and the reference note, and two separate calls restore them from it.
 */
#include "MidiControllerMidiModule.h"

#include "RecordFields.h"

MidiControllerMidiModule::MidiControllerMidiModule (PlaybackInfo& info, StateChangedCallback callback)
    : MidiModule (info, std::move (callback), MIDI)
{
    // Channel 0 makes a voice listen on every channel. This has to precede updateXmlState, which
    // saves the progression.
    progression.channels.fill (0);
    updateXmlState();
}

MidiControllerMidiModule::~MidiControllerMidiModule() = default;

std::array<bool, MidiModule::numVoices> MidiControllerMidiModule::applyMidiMessage (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();

    if (message.getRawDataSize() >= 3 && (data[0] & 0xF0) == 0x90 && data[2] != 0)
    {
        const int channel = (data[0] & 0x0F) + 1;
        // With the reference at 36, note 48 gives 12 and note 30 gives -6. The difference is what
        // is stored, so a later change of reference shows only from the next note-on.
        const int pitch = (int) data[1] - referenceNote.load();

        const juce::ScopedLock sl (moduleLock);
        for (size_t v = 0; v < pitches.size(); ++v)
        {
            const int voiceChannel = progression.channels[v];
            if (voiceChannel == 0 || voiceChannel == channel)
                pitches[v] = pitch;
        }
    }

    // The new pitches are in place before the base marks any voice as stepped.
    return MidiModule::applyMidiMessage (message);
}

bool MidiControllerMidiModule::isProgressionStylePermitted (ProgressionStyle style)
{
    return style == MIDI;
}

juce::MemoryBlock MidiControllerMidiModule::serializeData()
{
    auto block = RecordFields::makeRecord (recordSize);
    for (size_t v = 0; v < pitches.size(); ++v)
        RecordFields::writeInt (block, 4 * v, pitches[v].load());
    RecordFields::writeInt (block, 28, referenceNote.load());
    return block;
}

void MidiControllerMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    if (block.getSize() != recordSize)
        return;

    // Only the reference note is a setting; the pitches are state.
    const int reference = RecordFields::readInt (block, 28);
    if (reference >= 0 && reference <= 127)
        referenceNote = reference;
}

void MidiControllerMidiModule::deserializeAndUpdateState (juce::MemoryBlock block)
{
    if (block.getSize() != recordSize)
        return;

    const juce::ScopedLock sl (moduleLock);
    for (size_t v = 0; v < pitches.size(); ++v)
        pitches[v] = RecordFields::readInt (block, 4 * v);
}

juce::Array<MidiModule::MidiModuleType> MidiControllerMidiModule::getAcceptedModuleTypes()
{
    return { GENERATE };
}

double MidiControllerMidiModule::getPitchInternal (int voice)
{
    if (voice < 0 || voice >= numVoices)
        return 0.0;
    return (double) pitches[(size_t) voice].load();
}

// A step changes nothing here, because the pitch already came with the note-on.
void MidiControllerMidiModule::advance (int) {}

// A rewind keeps the last pitches.
void MidiControllerMidiModule::resetSequence() {}

std::unique_ptr<MidiModule> MidiControllerMidiModule::getInstance()
{
    return std::make_unique<MidiControllerMidiModule> (playbackInfo, nullptr);
}
