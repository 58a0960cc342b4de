#include "conformance/ModuleConformance.h"
#include "sequencer/TestStepMidiModule.h"

template <>
struct ModuleConformanceTraits<TestStepMidiModule>
{
    static constexpr ModulatorProgressionStyle defaultStyle = ModulatorProgression::REGULAR;
    static constexpr size_t rawRecordSize = TestStepMidiModule::recordSize;

    static std::unique_ptr<MidiModule> make (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
    {
        return std::make_unique<TestStepMidiModule> (info, std::move (callback));
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P (TestKind, ModuleConformance, ::testing::Types<TestStepMidiModule>);
