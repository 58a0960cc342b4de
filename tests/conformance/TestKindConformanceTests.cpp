#include "conformance/ModuleConformance.h"
#include "sequencer/TestStepMidiModule.h"

template <>
struct ModuleConformanceTraits<TestStepMidiModule>
{
    static constexpr ModulatorProgressionStyle defaultStyle = ModulatorProgression::REGULAR;
    static constexpr size_t rawRecordSize = TestStepMidiModule::recordSize;
    // Its positions travel in a state block of their own, which the saved settings block is not.
    static constexpr bool restoresRunningState = false;

    static std::unique_ptr<MidiModule> make (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
    {
        return std::make_unique<TestStepMidiModule> (info, std::move (callback));
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P (TestKind, ModuleConformance, ::testing::Types<TestStepMidiModule>);
