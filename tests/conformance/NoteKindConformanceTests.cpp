#include "conformance/ModuleConformance.h"
#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/ModuleRegistry.h"
#include "sequencer/TimingMidiModule.h"

// Kinds without a pitch sequence whose settings blocks are read field by field from any size.
template <typename Kind>
struct NoteKindTraits
{
    static constexpr ModulatorProgressionStyle defaultStyle = ModulatorProgression::NONE;
    static constexpr size_t rawRecordSize = 0;

    static std::unique_ptr<MidiModule> make (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
    {
        return std::make_unique<Kind> (info, std::move (callback));
    }
};

template <> struct ModuleConformanceTraits<ChordMidiModule> : NoteKindTraits<ChordMidiModule> {};
template <> struct ModuleConformanceTraits<ChannelsMidiModule> : NoteKindTraits<ChannelsMidiModule> {};
template <> struct ModuleConformanceTraits<LimiterMidiModule> : NoteKindTraits<LimiterMidiModule> {};

INSTANTIATE_TYPED_TEST_SUITE_P (ChordMidiModule, ModuleConformance, ::testing::Types<ChordMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (ChannelsMidiModule, ModuleConformance, ::testing::Types<ChannelsMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (LimiterMidiModule, ModuleConformance, ::testing::Types<LimiterMidiModule>);

// The timing kind keeps no progression unless it delays by steps; its block is read field by field.
template <> struct ModuleConformanceTraits<TimingMidiModule> : NoteKindTraits<TimingMidiModule> {};
INSTANTIATE_TYPED_TEST_SUITE_P (TimingMidiModule, ModuleConformance, ::testing::Types<TimingMidiModule>);

TEST (NoteKindRegistry, KindNumbersBuildTheirClasses)
{
    PlaybackInfo info;
    EXPECT_NE (dynamic_cast<ChordMidiModule*> (ModuleRegistry::create (9, info, nullptr).get()), nullptr);
    EXPECT_NE (dynamic_cast<ChannelsMidiModule*> (ModuleRegistry::create (10, info, nullptr).get()), nullptr);
    EXPECT_NE (dynamic_cast<LimiterMidiModule*> (ModuleRegistry::create (12, info, nullptr).get()), nullptr);
    EXPECT_NE (dynamic_cast<TimingMidiModule*> (ModuleRegistry::create (13, info, nullptr).get()), nullptr);
}
