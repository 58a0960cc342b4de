#include "conformance/ModuleConformance.h"
#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/ModuleRegistry.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/TimingMidiModule.h"

// Kinds without a pitch sequence whose settings blocks are read field by field from any size.
template <typename Kind>
struct NoteKindTraits
{
    static constexpr ModulatorProgressionStyle defaultStyle = ModulatorProgression::NONE;
    static constexpr size_t rawRecordSize = 0;
    static constexpr bool restoresRunningState = false;

    static std::unique_ptr<MidiModule> make (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
    {
        return std::make_unique<Kind> (info, std::move (callback));
    }
};

template <> struct ModuleConformanceTraits<ChordMidiModule> : NoteKindTraits<ChordMidiModule> { static constexpr int kindNumber = 9; };
template <>
struct ModuleConformanceTraits<ChannelsMidiModule> : NoteKindTraits<ChannelsMidiModule>
{
    static constexpr int kindNumber = 10;
    static std::vector<size_t> wrongSettingsSizes() { return { 0, 3 }; } // no whole mode
};
template <> struct ModuleConformanceTraits<LimiterMidiModule> : NoteKindTraits<LimiterMidiModule> { static constexpr int kindNumber = 12; };

INSTANTIATE_TYPED_TEST_SUITE_P (ChordMidiModule, ModuleConformance, ::testing::Types<ChordMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (ChannelsMidiModule, ModuleConformance, ::testing::Types<ChannelsMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (LimiterMidiModule, ModuleConformance, ::testing::Types<LimiterMidiModule>);

// The timing kind keeps no progression unless it delays by steps; its block is read field by field.
template <> struct ModuleConformanceTraits<TimingMidiModule> : NoteKindTraits<TimingMidiModule> { static constexpr int kindNumber = 13; };
INSTANTIATE_TYPED_TEST_SUITE_P (TimingMidiModule, ModuleConformance, ::testing::Types<TimingMidiModule>);

// The rhythm steps on a timed progression; any block of at least its record's size is read.
template <>
struct ModuleConformanceTraits<RhythmMidiModule> : NoteKindTraits<RhythmMidiModule>
{
    static constexpr ModulatorProgressionStyle defaultStyle = ModulatorProgression::REGULAR;
    static constexpr int kindNumber = 11;
    static std::vector<size_t> wrongSettingsSizes() { return { 0, RhythmMidiModule::recordSize - 1 }; }

    // The block carries the position, which a reload does not bring back.
    static juce::MemoryBlock withoutRunningState (juce::MemoryBlock block)
    {
        const juce::int32 zero = 0;
        if (block.getSize() >= 772)
            block.copyFrom (&zero, 768, sizeof (zero));
        return block;
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P (RhythmMidiModule, ModuleConformance, ::testing::Types<RhythmMidiModule>);

TEST (NoteKindRegistry, KindNumbersBuildTheirClasses)
{
    PlaybackInfo info;
    EXPECT_NE (dynamic_cast<ChordMidiModule*> (ModuleRegistry::create (9, info, nullptr).get()), nullptr);
    EXPECT_NE (dynamic_cast<ChannelsMidiModule*> (ModuleRegistry::create (10, info, nullptr).get()), nullptr);
    EXPECT_NE (dynamic_cast<LimiterMidiModule*> (ModuleRegistry::create (12, info, nullptr).get()), nullptr);
    EXPECT_NE (dynamic_cast<RhythmMidiModule*> (ModuleRegistry::create (11, info, nullptr).get()), nullptr);
    EXPECT_NE (dynamic_cast<TimingMidiModule*> (ModuleRegistry::create (13, info, nullptr).get()), nullptr);
}
