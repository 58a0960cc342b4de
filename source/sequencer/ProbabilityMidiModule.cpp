/*
 * Thins out the notes of a MIDI buffer by chance. The main pass walks one window in time order,
 * moves the step clock up to each event, draws a random number for each note-on against the
 * current step's probability, and remembers the outcome for the messages that follow on that note.
 * Survivors collect in outputBuffer and are then merged with the events outside the window.
 * Filtering and parameter changes take the same lock because both touch the step probabilities.
 */
#include "ProbabilityMidiModule.h"

#include "DestinationValue.h"
#include "RecordFields.h"

#include <cmath>

namespace
{
// Room for a busy block's events before either buffer has to grow.
constexpr int reservedMidiBytes = 2048;
} // namespace

ProbabilityMidiModule::ProbabilityMidiModule (PlaybackInfo& info, StateChangedCallback stateChangedCallback)
    : MidiModule (info, std::move (stateChangedCallback), REGULAR)
{
    // The array has no initialiser of its own; with 1.0 in each step a new module lets every note
    // through.
    stepProbabilities.fill (1.0);
    random.setSeedRandomly();
    outputBuffer.ensureSize (reservedMidiBytes);
    rebuildBuffer.ensureSize (reservedMidiBytes);

    updateXmlState();
}

ProbabilityMidiModule::NoteDecision* ProbabilityMidiModule::findDecision (int noteNumber)
{
    // When the same note number is held twice the lowest slot is returned, so each note-off ends
    // just one of them.
    for (auto& decision : noteDecisions)
        if (decision.inUse && decision.noteNumber == noteNumber)
            return &decision;
    return nullptr;
}

void ProbabilityMidiModule::process (juce::MidiBuffer& midiMessages, int numSamples, juce::uint64, int startSample,
                                     bool)
{
    const juce::ScopedLock sl (moduleLock);

    // A requested stop is completed here, under the lock and before any event is read, so the
    // notes of this block are judged after the rewind.
    if (runState.load() == stopping)
    {
        rewindSequence();
        runState = idle;
    }

    outputBuffer.clear();

    // Widened to 64 bits before the sum, so that a large start plus length can't overflow.
    const auto windowEnd = (juce::int64) startSample + numSamples;
    const auto inWindow = [startSample, windowEnd] (int t) { return t >= startSample && (juce::int64) t < windowEnd; };
    const auto clockRuns = [this] { return progression.style == REGULAR && runState.load() == running; };
    int mark = startSample;

    for (const auto metadata : midiMessages)
    {
        const int t = metadata.samplePosition;
        if (! inWindow (t))
            continue;

        // Time moves on before the note is judged, so that it meets the step in force at its own
        // sample. In a 512-sample window from 0 with events at 100 and 300, the increments are
        // 100, 200 and, after the loop, 212.
        if (clockRuns())
            increment (t - mark, false);
        mark = t;

        const auto* data = metadata.data;
        const int size = metadata.numBytes;
        const int status = size > 0 ? (data[0] & 0xF0) : 0;
        const int noteNumber = size > 1 ? data[1] : 0;
        const int velocityByte = size > 2 ? data[2] : 0;

        if (status == 0x90 && velocityByte > 0)
        {
            if (progression.style == MIDI)
                applyMidiMessage (metadata.getMessage());

            // The signed 32-bit draw is taken as unsigned and divided by 2 to the power 32, giving
            // 0 up to but not including 1. A probability of 1.0 thus always passes, and 0.25
            // passes about one note in four.
            const double r = (double) (juce::uint32) random.nextInt() / 4294967296.0;
            const bool passed = stepProbabilities[(size_t) currentStep] >= r;
            if (passed)
                outputBuffer.addEvent (data, size, t);

            for (auto& decision : noteDecisions)
            {
                if (! decision.inUse)
                {
                    // Refused notes are recorded as well, so that their note-offs can be
                    // recognised and held back.
                    decision = { true, noteNumber, passed };
                    break;
                }
            }
        }
        else if (status == 0x80 || status == 0x90)
        {
            // A note-on with velocity 0 also lands here, as MIDI treats it as a note-off. The slot
            // is freed whether or not the note had passed.
            if (auto* decision = findDecision (noteNumber))
            {
                if (decision->passed)
                    outputBuffer.addEvent (data, size, t);
                *decision = {};
            }
        }
        else if (status == 0xA0)
        {
            if (const auto* decision = findDecision (noteNumber); decision != nullptr && decision->passed)
                outputBuffer.addEvent (data, size, t);
        }
        else
        {
            // Controllers, pitch bend and the other remaining messages have no note decision to
            // follow, so they pass unfiltered.
            outputBuffer.addEvent (data, size, t);
        }
    }

    if (clockRuns())
        increment ((int) (windowEnd - mark), false);

    // The events outside the window keep their places; the window's are replaced by what passed.
    rebuildBuffer.clear();
    for (const auto metadata : midiMessages)
        if (! inWindow (metadata.samplePosition))
            rebuildBuffer.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    // addEvent inserts by sample position, so this second pass puts the survivors among the
    // outside events in time order.
    for (const auto metadata : outputBuffer)
        if (metadata.samplePosition >= startSample && (numSamples < 0 || (juce::int64) metadata.samplePosition < windowEnd))
            rebuildBuffer.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    midiMessages.clear();
    for (const auto metadata : rebuildBuffer)
        midiMessages.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
}

bool ProbabilityMidiModule::isProgressionStylePermitted (ProgressionStyle style)
{
    return style == REGULAR || style == MIDI;
}

int ProbabilityMidiModule::getSequenceLength()
{
    return sequenceLength;
}

juce::MemoryBlock ProbabilityMidiModule::serializeData()
{
    // The length fills bytes 0 to 3 and step i starts at 4 + 8 * i, so the last step is at 60 and
    // the record ends at 68.
    auto block = RecordFields::makeRecord (blockSize);
    RecordFields::writeInt (block, 0, sequenceLength);
    for (size_t i = 0; i < stepProbabilities.size(); ++i)
        RecordFields::writeDouble (block, 4 + 8 * i, stepProbabilities[i]);
    return block;
}

void ProbabilityMidiModule::deserializeAndUpdateSettings (juce::MemoryBlock block)
{
    // Two sizes are accepted: the full record, or 8 bytes holding one probability, which becomes a
    // one-step sequence. Other sizes change nothing.
    if (block.getSize() == blockSize)
    {
        sequenceLength = RecordFields::readInt (block, 0);
        for (size_t i = 0; i < stepProbabilities.size(); ++i)
            stepProbabilities[i] = RecordFields::readFiniteDouble (block, 4 + 8 * i, 1.0);
    }
    else if (block.getSize() == shortBlockSize)
    {
        stepProbabilities[0] = RecordFields::readFiniteDouble (block, 0, 1.0);
        sequenceLength = 1;
    }
}

void ProbabilityMidiModule::deserializeAndUpdateState (juce::MemoryBlock)
{
}

juce::Array<MidiModule::MidiModuleType> ProbabilityMidiModule::getAcceptedModuleTypes()
{
    return { MODIFY };
}

juce::Array<std::pair<int, juce::String>> ProbabilityMidiModule::getParameterDestinations (bool)
{
    juce::Array<std::pair<int, juce::String>> destinations;
    for (int step = 0; step < numSteps; ++step)
        destinations.add ({ step, "Probability " + juce::String (step + 1) });
    return destinations;
}

void ProbabilityMidiModule::applyParameterChange (int index, float value, DestinationProduct)
{
    float v = 0.0f;
    if (index < 0 || index >= numSteps || ! DestinationValue::read (value, v))
        return;

    const juce::ScopedLock sl (moduleLock);
    stepProbabilities[(size_t) index] = (double) v;
}

double ProbabilityMidiModule::getPitchInternal (int)
{
    return 0.0;
}

void ProbabilityMidiModule::advance (int voice)
{
    if (voice != 0)
        return;

    // The limit is applied at use, so the stored length stays as received. A length of 3 runs 0,
    // 1, 2, 0; if it drops to 3 while step 5 is current, the next advance goes to 0.
    const int length = juce::jlimit (1, numSteps, sequenceLength);
    currentStep = currentStep + 1 >= length ? 0 : currentStep + 1;
}

void ProbabilityMidiModule::resetSequence()
{
    // The note decisions stay, because notes still held need them when their note-offs arrive.
    currentStep = 0;
}

std::unique_ptr<MidiModule> ProbabilityMidiModule::getInstance()
{
    return std::make_unique<ProbabilityMidiModule> (playbackInfo, nullptr);
}
