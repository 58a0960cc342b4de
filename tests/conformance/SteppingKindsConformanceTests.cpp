/*
 * Runs the shared module conformance suite on six stepping module kinds and checks that the
 * sequencer builds the right class for each. A common traits template supplies the kind number,
 * progression style, record size and factory, and each specialisation passes its own values or
 * hides an inherited member with one of its own. The suite is then instantiated once per kind,
 * after all the specialisations, because a specialisation must be declared before the first use
 * that would instantiate the primary template.
 */
#include "conformance/ModuleConformance.h"
#include "sequencer/BrownianMidiModule.h"
#include "sequencer/PitchSequencerManager.h"
#include "sequencer/ProbabilityMidiModule.h"
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/SquaresMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"

// Module kinds 3 to 8.
template <typename Kind, int number, size_t recordSize>
struct RawRecordKindTraits
{
    static constexpr int kindNumber = number;
    static constexpr ModulatorProgressionStyle defaultStyle = ModulatorProgression::REGULAR;
    static constexpr size_t rawRecordSize = recordSize;

    static std::unique_ptr<MidiModule> make (PlaybackInfo& info, MidiModule::StateChangedCallback callback)
    {
        return std::make_unique<Kind> (info, std::move (callback));
    }
};

// The record size is written as a literal, not taken from the class, so a changed saved layout
// does not silently carry the expected size along with it.
template <>
struct ModuleConformanceTraits<StepSequencerMidiModule> : RawRecordKindTraits<StepSequencerMidiModule, 3, 448> {};

template <>
struct ModuleConformanceTraits<TuringMachineMidiModule> : RawRecordKindTraits<TuringMachineMidiModule, 4, 664> {};

template <>
struct ModuleConformanceTraits<RandomizerMidiModule> : RawRecordKindTraits<RandomizerMidiModule, 5, 352> {};

template <>
struct ModuleConformanceTraits<SquaresMidiModule> : RawRecordKindTraits<SquaresMidiModule, 6, 264>
{
    // A step of index 7 counts square 7.
    static constexpr int maxAdvanceIndex = 7;
};

template <>
struct ModuleConformanceTraits<BrownianMidiModule> : RawRecordKindTraits<BrownianMidiModule, 7, 168> {};

// A record size of 0 is passed because there is no single fixed size. The rejected sizes sit one
// byte either side of the two forms, 7 and 9 around 8 and 67 and 69 around 68, and 136 is two
// whole streams.
template <>
struct ModuleConformanceTraits<ProbabilityMidiModule> : RawRecordKindTraits<ProbabilityMidiModule, 8, 0>
{
    // A 68-byte stream or an 8-byte short form; its running state is not saved.
    static std::vector<size_t> wrongSettingsSizes() { return { 0, 4, 7, 9, 60, 67, 69, 136 }; }
    static constexpr bool restoresRunningState = false;
};

// One instantiation per kind puts the class name into the test names, so a test filter can run a
// single kind.
INSTANTIATE_TYPED_TEST_SUITE_P (StepSequencerMidiModule, ModuleConformance, ::testing::Types<StepSequencerMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (TuringMachineMidiModule, ModuleConformance, ::testing::Types<TuringMachineMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (RandomizerMidiModule, ModuleConformance, ::testing::Types<RandomizerMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (SquaresMidiModule, ModuleConformance, ::testing::Types<SquaresMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (BrownianMidiModule, ModuleConformance, ::testing::Types<BrownianMidiModule>);
INSTANTIATE_TYPED_TEST_SUITE_P (ProbabilityMidiModule, ModuleConformance, ::testing::Types<ProbabilityMidiModule>);

// The sequencer builds each of these kinds for its number, with the state report bound to it.
TEST (SteppingKindsRegistry, EachKindNumberBuildsItsClass)
{
    PitchSequencerManager sequencer;

    // The pointer argument is never read; it only carries the class to compare with, which is why
    // null pointers are passed below.
    const auto builds = [&sequencer] (int kind, auto* expected)
    {
        using Kind = std::remove_pointer_t<decltype (expected)>;
        auto module = sequencer.createModuleForType (kind, 7);
        // The cast of a null module gives null, so the && stops before stateChanged is read
        // through it. The module is destroyed when the lambda returns, while the sequencer is
        // still alive.
        return dynamic_cast<Kind*> (module.get()) != nullptr && module->stateChanged != nullptr;
    };

    EXPECT_TRUE (builds (PitchSequencerManager::StepSequencer, (StepSequencerMidiModule*) nullptr));
    EXPECT_TRUE (builds (PitchSequencerManager::TuringMachine, (TuringMachineMidiModule*) nullptr));
    EXPECT_TRUE (builds (PitchSequencerManager::Randomizer, (RandomizerMidiModule*) nullptr));
    EXPECT_TRUE (builds (PitchSequencerManager::Squares, (SquaresMidiModule*) nullptr));
    EXPECT_TRUE (builds (PitchSequencerManager::Brownian, (BrownianMidiModule*) nullptr));
    EXPECT_TRUE (builds (PitchSequencerManager::Probability, (ProbabilityMidiModule*) nullptr));
}
