/*
 * Adds harmony notes to each played note, set apart from it by scale degrees and then quantized to
 * the playback info's pitches. process works the harmonies out at the note-on and keeps them in a
 * held chord. Note-offs and key pressure find that chord by the played note and use the stored
 * notes, so changing the harmonies or the pitches while a key is down doesn't alter which notes
 * are ended.
 */
#include "ChordMidiModule.h"

#include "RecordFields.h"
#include "TandemCommon.h"

namespace
{
// Semitones of each major-scale degree; the half steps fall onto an allowed class when snapped.
constexpr double degreeSemitones[7] { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };
} // namespace

ChordMidiModule::ChordMidiModule (PlaybackInfo& info, StateChangedCallback callback)
    : MidiModule (info, std::move (callback), NONE)
{
    outputBuffer.ensureSize (MidiWindow::defaultReservedBytes);
    updateXmlState();
}

juce::MemoryBlock ChordMidiModule::serializeData()
{
    auto block = RecordFields::makeRecord (settingsSize);
    for (size_t h = 0; h < harmonies.size(); ++h)
    {
        // In each harmony's record the degree offset comes first and the on/off byte follows at 4.
        RecordFields::writeInt (block, harmonyRecordSize * h, harmonies[h].degreeOffset);
        RecordFields::writeBool (block, harmonyRecordSize * h + 4, harmonies[h].enabled);
    }
    return block;
}

void ChordMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    // A block of any size: what is missing reads as 0 and off.
    for (size_t h = 0; h < harmonies.size(); ++h)
    {
        harmonies[h].degreeOffset = RecordFields::readInt (block, harmonyRecordSize * h);
        harmonies[h].enabled = RecordFields::readBool (block, harmonyRecordSize * h + 4);
    }
}

juce::Array<std::pair<int, juce::String>> ChordMidiModule::getParameterDestinations (bool)
{
    juce::Array<std::pair<int, juce::String>> destinations;
    for (int h = 0; h < numHarmonies; ++h)
        destinations.add ({ h, "Harmony " + juce::String (h + 1) });
    return destinations;
}

void ChordMidiModule::applyParameterChange (int index, float value, DestinationProduct)
{
    if (index < 0 || index >= numHarmonies || std::isnan (value))
        return;

    // Values from 0 to 1 cover -14..14 degrees, two octaves each way. 0.75 gives 21.5, cut to 21,
    // so 7: an octave up. 0.5 gives 14, so offset 0, which turns the harmony off since it would
    // only double the played note.
    const auto steps = NoteMessages::truncateLimited<int> (value * 28.0f + 0.5f, 0);
    auto& harmony = harmonies[(size_t) index];
    harmony.degreeOffset = NoteMessages::limitToInt ((juce::int64) steps - 14);
    harmony.enabled = harmony.degreeOffset != 0;
}

std::unique_ptr<MidiModule> ChordMidiModule::getInstance()
{
    return std::make_unique<ChordMidiModule> (playbackInfo, nullptr);
}

juce::int64 ChordMidiModule::harmonyNote (int playedNote, int degreeOffset) const
{
    const juce::int64 d = degreeOffset;
    // Rounds towards the lower octave, so the degree stays within 0..6. Offset -1 gives octave -1
    // and degree 6, so -12 + 10.5 = -1.5 semitones; offset 2 gives 3.5, so a played 60 asks for
    // 63.5 before quantizing.
    const juce::int64 octaves = d >= 0 ? d / 7 : -((-d + 6) / 7);
    const juce::int64 degree = d - 7 * octaves;
    const double offset = (double) octaves * 12.0 + degreeSemitones[degree];
    return TandemCommon::quantizeNote ((double) playedNote + offset, playbackInfo.quantizedPitches);
}

ChordMidiModule::HeldChord* ChordMidiModule::findChord (int noteNumber) noexcept
{
    // If a note is held twice, the first slot in use is found; the note-off clears it, so the next
    // one finds the other.
    for (auto& chord : heldChords)
        if (chord.inUse && chord.noteNumber == noteNumber)
            return &chord;
    return nullptr;
}

void ChordMidiModule::process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64, int startSample, bool)
{
    const juce::ScopedLock sl (moduleLock);
    outputBuffer.clear();

    if (midiMessages.isEmpty())
        return;

    for (const auto event : midiMessages)
    {
        const int t = event.samplePosition;
        if (! MidiWindow::contains (t, startSample, numSamples))
            continue;

        const int n = NoteMessages::noteNumberOf (event);
        const int channel = NoteMessages::channelOf (event);

        if (NoteMessages::isNoteOn (event))
        {
            HeldChord chord;
            chord.inUse = true;
            chord.noteNumber = n;

            for (const auto& harmony : harmonies)
            {
                if (! harmony.enabled)
                    continue;

                const auto h = harmonyNote (n, harmony.degreeOffset);
                const auto sent = chord.harmonyNotes.begin() + chord.numHarmonyNotes;
                // Different offsets can land on the same note once quantized. It is sent and
                // stored once, which keeps one note-off to each note-on.
                if (std::find (chord.harmonyNotes.begin(), sent, h) != sent)
                    continue;

                chord.harmonyNotes[(size_t) chord.numHarmonyNotes++] = h;
                NoteMessages::addNoteOn (outputBuffer, channel, h, NoteMessages::velocityOf (event), t);
            }

            // A chord with no harmony switched on takes a slot too; its note-off frees the slot
            // and sends nothing.
            for (auto& slot : heldChords)
            {
                if (! slot.inUse)
                {
                    slot = chord;
                    break;
                }
            }
        }
        else if (NoteMessages::isNoteOff (event))
        {
            if (auto* chord = findChord (n))
            {
                // A note-off may also come as a note-on with velocity 0, which carries no release
                // velocity; 0 is sent then.
                const int releaseVelocity = (NoteMessages::statusOf (event) & 0xF0) == 0x80 ? NoteMessages::velocityOf (event) : 0;
                for (int i = 0; i < chord->numHarmonyNotes; ++i)
                    NoteMessages::addNoteOff (outputBuffer, channel, chord->harmonyNotes[(size_t) i], releaseVelocity, t);
                *chord = {};
            }
        }
        else if (NoteMessages::isPolyAftertouch (event))
        {
            // Pressure on the played key goes to each of its harmonies, at the same strength and
            // on the event's channel.
            if (auto* chord = findChord (n))
                for (int i = 0; i < chord->numHarmonyNotes; ++i)
                    NoteMessages::add (outputBuffer, 0xA0, channel, chord->harmonyNotes[(size_t) i],
                                       NoteMessages::velocityOf (event), t);
        }
    }

    window.finish (midiMessages, startSample, numSamples, true, outputBuffer);
}
