#include "conformance/ModuleConformance.h"
#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/LimiterMidiModule.h"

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
