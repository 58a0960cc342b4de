#pragma once

// Host conformance: checks a host's strictest validator would make, each a small registered class,
// run on the plug-in as the different hosts see it (the processor in-process, the built VST3 and
// LV2 through the framework's hosting). A check only uses what a host has: the AudioProcessor
// interface of an instance it makes itself.
//
//   class MyCheck : public HostConformanceCheck
//   {
//   public:
//       MyCheck() : HostConformanceCheck ("My") {}
//       void run (const ConformanceSubject& subject, ConformanceContext& context) override { ... }
//   };
//   TESSARY_REGISTER_HOST_CHECK (MyCheck)

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

// One way of reaching the plug-in, and what that way is known to do differently.
struct ConformanceSubject
{
    std::string name;                                                // "Processor", "VST3", "LV2"
    std::function<std::unique_ptr<juce::AudioProcessor>()> create;   // a fresh, unprepared instance

    // Loaded through a plug-in format: the wrapper adds a "Bypass" parameter.
    bool hosted = false;
    // The format's ports are fixed when the plug-in is built (LV2): only the default layout exists.
    bool fixedLayout = false;
    // A parameter restored from state shows only after some blocks have run (LV2).
    int blocksUntilRestoredValuesShow = 0;
    // The host cannot create the editor without an X display (the framework's LV2 host embeds the
    // plug-in's window in one of its own at creation and reads the display without checking it).
    bool editorNeedsDisplay = false;
    // Blocks longer than the prepared size reach the plug-in intact. The framework's VST3 wrapper
    // copies such a block into scratch space sized for the prepared block and corrupts the heap;
    // the format forbids hosts to send them, so they are only sent where the format allows.
    bool takesBlocksLargerThanPrepared = true;
    // The host's normalised values are linear in the parameter's units (LV2 ports), not skewed.
    bool linearNormalisation = false;
    // Choosing the one program leaves the settings alone. The LV2 build publishes each program as a
    // preset saved with the default settings, so an LV2 host that chooses it applies those.
    bool programChangeKeepsSettings = true;
    // Allocations that the host's own side of a format makes in every block, and once more in the
    // first: the framework's VST3 host rebuilds its per-bus channel lists for every block
    // (HostBufferMapper::associateBufferTo in the host's copy of the framework). The plug-in's share
    // is what lies above this; through LV2 the same host allocates nothing.
    int hostAllocationsPerBlock = 0;
    int hostAllocationsInFirstBlock = 0;
    // The tail a host reads back is the plug-in's own (LV2 carries none).
    bool reportsTail = true;
    // The number of programs the host shows (a format may show none for a single program).
    std::function<bool (int)> acceptsProgramCount = [] (int count) { return count == 1; };

    // The plug-in's own state bytes inside what the host saves, and the host's save with other
    // plug-in bytes put in their place: damaged state reaches the plug-in's own parser this way.
    std::function<juce::MemoryBlock (const juce::MemoryBlock& hostState)> unwrapState =
        [] (const juce::MemoryBlock& state) { return state; };
    std::function<juce::MemoryBlock (const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginState)> rewrapState =
        [] (const juce::MemoryBlock&, const juce::MemoryBlock& pluginState) { return pluginState; };
};

// What every check of one run shares: the seed its random choices come from and how far to scale
// the repeat counts (sanitizer builds run the same checks with fewer repeats).
struct ConformanceContext
{
    juce::int64 seed = 0;
    double scale = 1.0;

    // A count scaled down but never below minimum.
    int scaled (int count, int minimum = 1) const;

    // The seed from TESSARY_CONFORMANCE_SEED if given, otherwise a fresh one; printed either way so a
    // failure can be repeated.
    static ConformanceContext fromEnvironment();
};

class HostConformanceCheck
{
public:
    explicit HostConformanceCheck (std::string checkName) : checkName (std::move (checkName)) {}
    virtual ~HostConformanceCheck() = default;

    const std::string& name() const { return checkName; }
    virtual void run (const ConformanceSubject& subject, ConformanceContext& context) = 0;

    // Every registered check, sorted by name.
    static std::vector<HostConformanceCheck*> all();
    static void add (std::unique_ptr<HostConformanceCheck> check);

private:
    std::string checkName;
};

template <typename Check>
struct HostCheckRegistration
{
    HostCheckRegistration() { HostConformanceCheck::add (std::make_unique<Check>()); }
};

#define TESSARY_REGISTER_HOST_CHECK(Check) static const HostCheckRegistration<Check> registration##Check;

// One check on one subject, as a parameterised test case.
struct HostConformanceCase
{
    const ConformanceSubject* subject = nullptr;
    HostConformanceCheck* check = nullptr;
};

// Names the case in test listings.
inline void PrintTo (const HostConformanceCase& c, std::ostream* out)
{
    *out << c.subject->name << " " << c.check->name();
}

std::vector<HostConformanceCase> hostConformanceCases (const ConformanceSubject& subject);
std::string hostConformanceCaseName (const ::testing::TestParamInfo<HostConformanceCase>& info);

class HostConformance : public ::testing::TestWithParam<HostConformanceCase>
{
};

// Runs every registered check on a subject, as test suite prefix (which must begin with
// "HostConformance"):
//   TESSARY_HOST_CONFORMANCE_SUITE (HostConformanceProcessor, processorSubject())
#define TESSARY_HOST_CONFORMANCE_SUITE(prefix, subject) \
    INSTANTIATE_TEST_SUITE_P (prefix, HostConformance, ::testing::ValuesIn (hostConformanceCases (subject)), \
                              hostConformanceCaseName);
