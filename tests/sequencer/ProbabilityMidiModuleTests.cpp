/*
 * Tests a filter that passes or drops note-ons by chance and makes later aftertouch and note-offs
 * follow the decision made for their note. Most tests write a short event list, run it through
 * process and compare what is left, byte for byte. Decisions are kept in noteDecisions between
 * calls, so a note begun in one filter call can be ended in the next and the order of calls
 * matters. The chance used is the one at currentStep, which moves by a timed clock or, in MIDI
 * style, by the notes themselves.
 */
#include <gtest/gtest.h>

#include "KindTestSupport.h"
#include "sequencer/ProbabilityMidiModule.h"
#include "support/AllocationGuard.h"

#include <limits>

using namespace KindTestSupport;

namespace
{
// Equality covers the sample position and the raw bytes, so an event that was moved or rewritten
// fails a comparison as surely as a missing one.
struct Event
{
    int sample;
    std::vector<juce::uint8> bytes;
    bool operator== (const Event& other) const { return sample == other.sample && bytes == other.bytes; }
};

// GoogleTest finds this operator through the namespace of Event and uses it to print mismatches,
// so the two have to stay in the same namespace.
std::ostream& operator<< (std::ostream& os, const Event& e)
{
    os << "@" << e.sample << ":";
    for (auto b : e.bytes)
        os << " " << (int) b;
    return os;
}

// Copies the bytes out, because metadata.data points into the buffer, and filter returns the list
// after its own buffer is gone.
std::vector<Event> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<Event> events;
    for (const auto metadata : buffer)
        events.push_back ({ metadata.samplePosition, std::vector<juce::uint8> (metadata.data, metadata.data + metadata.numBytes) });
    return events;
}

// The low half of each status byte is 0, so the events from these helpers are all on MIDI channel
// 1.
Event noteOn (int sample, int note, int velocity = 100) { return { sample, { 0x90, (juce::uint8) note, (juce::uint8) velocity } }; }
Event noteOff (int sample, int note) { return { sample, { 0x80, (juce::uint8) note, 0 } }; }
Event aftertouch (int sample, int note) { return { sample, { 0xA0, (juce::uint8) note, 33 } }; }
Event controller (int sample) { return { sample, { 0xB0, 7, 90 } }; }

juce::MidiBuffer bufferOf (const std::vector<Event>& events)
{
    juce::MidiBuffer buffer;
    for (const auto& e : events)
        buffer.addEvent (e.bytes.data(), (int) e.bytes.size(), e.sample);
    return buffer;
}

struct ProbabilityMidiModuleTest : public ::testing::Test
{
    // Every call uses the same module, and its held notes and current step carry over. Events
    // outside the window from startSample to startSample + numSamples stay in the result.
    std::vector<Event> filter (const std::vector<Event>& events, int numSamples = 512, int startSample = 0)
    {
        auto buffer = bufferOf (events);
        module.process (buffer, numSamples, 0, startSample, false);
        return eventsOf (buffer);
    }

    PlaybackInfo info;
    ProbabilityMidiModule module { info, nullptr };
};
} // namespace

TEST_F (ProbabilityMidiModuleTest, BlockIsAStreamWithAShortForm)
{
    const auto block = module.serializeData();
    // A four-byte sequence length followed by eight doubles: 4 + 8 * 8 = 68.
    ASSERT_EQ (block.getSize(), 68u);
    EXPECT_EQ (RecordFields::readInt (block, 0), 1);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (RecordFields::readDouble (block, 4 + 8 * i), 1.0) << i;

    auto edited = block;
    RecordFields::writeInt (edited, 0, 1000);
    // Step i starts at 4 + 8 * i, so 12 is step 1 and 20 is step 2. The NaN is skipped on its own:
    // step 2 keeps 1.0 while the rest of the block applies.
    RecordFields::writeDouble (edited, 12, 0.25);
    RecordFields::writeDouble (edited, 20, std::nan (""));
    module.deserializeAndUpdateSettings (edited);
    EXPECT_EQ (module.sequenceLength, 1000); // kept as received, so the block round-trips
    EXPECT_EQ (module.stepProbabilities[1], 0.25);
    EXPECT_EQ (module.stepProbabilities[2], 1.0);
    EXPECT_EQ (module.getSequenceLength(), 1000);

    // Eight bytes hold a single chance. It goes to step 0 and the length becomes 1, while step 1
    // keeps the 0.25 from the edit above.
    juce::MemoryBlock shortForm (8, true);
    RecordFields::writeDouble (shortForm, 0, 0.5);
    module.deserializeAndUpdateSettings (shortForm);
    EXPECT_EQ (module.stepProbabilities[0], 0.5);
    EXPECT_EQ (module.stepProbabilities[1], 0.25);
    EXPECT_EQ (module.sequenceLength, 1);
}

TEST_F (ProbabilityMidiModuleTest, EverythingPassesAtCertainty)
{
    const std::vector<Event> events { noteOn (0, 60), controller (3), aftertouch (5, 60), noteOn (7, 62),
                                      noteOff (9, 60), { 11, { 0xE0, 0, 64 } }, noteOff (13, 62) };
    EXPECT_EQ (filter (events), events);
}

// Chance one half, seed 12345: the draws decide pass, drop, pass, drop, pass, drop, drop, pass.
TEST_F (ProbabilityMidiModuleTest, SeededDecisionsCarryToNoteOffsAndAftertouch)
{
    // All steps get the same chance, so the result depends on the draws and not on which step is
    // current.
    module.stepProbabilities.fill (0.5);
    module.random.setSeed (12345);

    std::vector<Event> in;
    for (int i = 0; i < 8; ++i)
        in.push_back (noteOn (i, 60 + i));
    for (int i = 0; i < 8; ++i)
        in.push_back (aftertouch (20 + i, 60 + i));
    for (int i = 0; i < 8; ++i)
        in.push_back (noteOff (40 + i, 60 + i));

    // Indexed by key - 60, in the order of the note-ons. The second draw drops note 61, so its
    // note-on, aftertouch and note-off must all be missing.
    const bool passes[] { true, false, true, false, true, false, false, true };
    std::vector<Event> expected;
    for (const auto& e : in)
        if (passes[e.bytes[1] - 60])
            expected.push_back (e);

    EXPECT_EQ (filter (in), expected);
    // Each note-off frees its entry, including the note-offs that are themselves dropped;
    // otherwise dropped notes would fill the table.
    for (const auto& decision : module.noteDecisions)
        EXPECT_FALSE (decision.inUse);
}

TEST_F (ProbabilityMidiModuleTest, OverlappingNotesAndUnknownNoteOffs)
{
    module.stepProbabilities[0] = 0.0;
    module.random.setSeed (1); // a draw of exactly 0 is not among the first few
    // Two note-ons of one key take an entry each instead of sharing one, so that each can have its
    // own note-off.
    const std::vector<Event> dropped { noteOn (0, 60), noteOn (1, 60) };
    EXPECT_TRUE (filter (dropped).empty());
    EXPECT_TRUE (module.noteDecisions[0].inUse);
    EXPECT_TRUE (module.noteDecisions[1].inUse);

    // Raising the chance affects new notes only. The two entries already recorded stay dropped,
    // and the third note-on of key 60 is recorded as passed behind them.
    module.stepProbabilities[0] = 1.0;
    EXPECT_EQ (filter ({ noteOn (0, 60) }), (std::vector<Event> { noteOn (0, 60) }));

    // Each note-off ends the lowest-numbered entry: the two dropped ones, then the passed one.
    EXPECT_TRUE (filter ({ noteOff (0, 60), noteOff (1, 60) }).empty());
    EXPECT_EQ (filter ({ noteOff (0, 60) }), (std::vector<Event> { noteOff (0, 60) }));
    // Nothing left for this note, nor ever seen for another: dropped.
    EXPECT_TRUE (filter ({ noteOff (0, 60), noteOff (1, 61), aftertouch (2, 61) }).empty());
    // A note-on of velocity 0 is a note-off.
    filter ({ noteOn (0, 70) });
    // It passes because its note-on passed, and it keeps its 0x90 status instead of being turned
    // into 0x80.
    EXPECT_EQ (filter ({ noteOn (0, 70, 0) }), (std::vector<Event> { noteOn (0, 70, 0) }));
}

TEST_F (ProbabilityMidiModuleTest, TwentySixthHeldNoteIsDecidedButNotRecorded)
{
    std::vector<Event> ons;
    for (int i = 0; i < 26; ++i)
        ons.push_back (noteOn (i, i));
    // At the default chance of 1 all 26 note-ons pass, but only keys 0 to 24 find a free entry.
    // The note-off of key 25 then has no decision to follow and is dropped, while that of key 24
    // passes.
    EXPECT_EQ (filter (ons).size(), 26u);
    EXPECT_EQ (filter ({ noteOff (0, 25) }).size(), 0u);
    EXPECT_EQ (filter ({ noteOff (0, 24) }).size(), 1u);
}

TEST_F (ProbabilityMidiModuleTest, WindowBoundsWhatIsFilteredAndClocked)
{
    module.stepProbabilities = { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
    module.random.setSeed (1);
    // One note on each side of both edges. The start is inclusive and the end exclusive: 100 + 64
    // = 164 is already outside.
    const std::vector<Event> events { noteOn (99, 60), noteOn (100, 61), noteOn (163, 62), noteOn (164, 63) };

    // Window [100, 164): the note-ons inside it are dropped; the others keep their places.
    EXPECT_EQ (filter (events, 64, 100), (std::vector<Event> { noteOn (99, 60), noteOn (164, 63) }));
}

TEST_F (ProbabilityMidiModuleTest, StepsFollowTheTimedClockWithinTheBlock)
{
    struct Case { const char* name; int length; std::vector<int> expectedSteps; };
    const Case cases[] { { "length 3", 3, { 1, 2, 0, 1 } },
                         { "length 1", 1, { 0, 0, 0, 0 } },
                         { "length 0", 0, { 0, 0, 0, 0 } },
                         { "length -3", -3, { 0, 0, 0, 0 } },
                         { "length 1000 wraps at eight", 1000, { 1, 2, 3, 4, 5, 6, 7, 0 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProbabilityMidiModule m (info, nullptr);
        m.sequenceLength = c.length;
        m.progression.synced = false;
        // A step lasts 100 samples at 48000 samples a second, as long as each call below, so every
        // call moves one step. With length 3 the first call already goes from 0 to 1, then come 2,
        // 0 and 1. Lengths below 1 behave as 1 and lengths above 8 as 8.
        m.progression.seconds = 100.0 / 48000.0;
        m.runState = MidiModule::running;

        std::vector<int> steps;
        for (size_t i = 0; i < c.expectedSteps.size(); ++i)
        {
            juce::MidiBuffer empty;
            m.process (empty, 100, 0, 0, false);
            steps.push_back (m.currentStep);
        }
        EXPECT_EQ (steps, c.expectedSteps);
    }

    // A stop rewinds at the next call and leaves the module idle.
    module.currentStep = 3;
    module.runState = MidiModule::stopping;
    juce::MidiBuffer empty;
    module.process (empty, 100, 0, 0, false);
    EXPECT_EQ (module.currentStep, 0);
    EXPECT_EQ (module.runState.load(), MidiModule::idle);
}

// With MIDI-driven steps the step moves before the draw, except for the first note after a rewind.
TEST_F (ProbabilityMidiModuleTest, MidiStepsMoveBeforeTheDraw)
{
    module.progression.style = MidiModule::MIDI;
    module.sequenceLength = 2;
    module.stepProbabilities[0] = 1.0;
    module.stepProbabilities[1] = 0.0;
    module.random.setSeed (1);

    // Note 60 draws at step 0 without moving and passes. Note 61 moves to step 1, where the chance
    // is 0, and is dropped. Note 62 wraps back to step 0 and passes.
    EXPECT_EQ (filter ({ noteOn (0, 60), noteOn (1, 61), noteOn (2, 62) }),
               (std::vector<Event> { noteOn (0, 60), noteOn (2, 62) }));
}

TEST_F (ProbabilityMidiModuleTest, ParameterDestinations)
{
    const auto list = module.getParameterDestinations (false);
    ASSERT_EQ (list.size(), 8);
    EXPECT_EQ (list[7], (std::pair<int, juce::String> (7, "Probability 8")));

    struct Case { int index; float value; double expected; };
    const Case cases[] { { 2, 0.25f, 0.25 }, { 2, 1.5f, 1.0 }, { 2, -1.0f, 0.0 }, { 2, std::nanf (""), 1.0 } };
    for (const auto& c : cases)
    {
        // A new module for each row, so that the 1.0 expected after NaN is the untouched default
        // and not left over from the row with 1.5.
        ProbabilityMidiModule m (info, nullptr);
        m.applyParameterChange (c.index, c.value, 0);
        EXPECT_EQ (m.stepProbabilities[2], c.expected) << c.value;
    }

    // Comparing the whole block also catches a bad index that lands in a neighbouring field.
    const auto before = module.serializeData();
    for (const int index : { -1, 8, 1000 })
        module.applyParameterChange (index, 0.5f, 0);
    EXPECT_EQ (module.serializeData(), before);
    EXPECT_EQ (module.getAcceptedModuleTypes(), (juce::Array<MidiModule::MidiModuleType> { MidiModule::MODIFY }));
}

// Once its buffers have grown to the load, the filter allocates nothing.
TEST_F (ProbabilityMidiModuleTest, ProcessAllocatesNothingOnceSettled)
{
    // A chance of one half sends notes down both the passing and the dropping path during the
    // measured rounds.
    module.stepProbabilities.fill (0.5);
    module.runState = MidiModule::running;

    // The last note-off falls at 64 + 8 * 3 = 88, inside the 128-sample block, so no note stays
    // held and the decision table does not fill up from round to round.
    std::vector<Event> load;
    for (int i = 0; i < 4; ++i)
    {
        load.push_back (noteOn (4 + 8 * i, 60 + i));
        load.push_back (noteOff (64 + 8 * i, 60 + i));
    }
    load.push_back (controller (100));
    const auto source = bufferOf (load);

    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    // Unmeasured rounds, in which the module's own buffers may still grow.
    for (int round = 0; round < 4; ++round)
    {
        midi.clear();
        midi.addEvents (source, 0, -1, 0);
        module.process (midi, 128, 0, 0, false);
    }

    for (int round = 0; round < 32; ++round)
    {
        midi.clear();
        midi.addEvents (source, 0, -1, 0);
        // Counting begins after the buffer is refilled, so only the call to process is measured.
        ScopedAllocationCount allocations;
        module.process (midi, 128, (juce::uint64) round * 128, 0, false);
        EXPECT_EQ (allocations.count(), 0u) << "round " << round;
    }
}
