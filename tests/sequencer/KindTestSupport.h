#pragma once

#include "sequencer/MidiModule.h"
#include "sequencer/RecordFields.h"

#include <cmath>
#include <vector>

// Shared by the tests of the pitch-module kinds.
namespace KindTestSupport
{
// Takes one timed step on a running module through its step clock: voices 0..6 in turn.
inline void step (MidiModule& module)
{
    module.runState = MidiModule::running;
    module.increment ((int) std::ceil (module.getStageDuration()), false);
}

// The pitch of one voice after each of the next n timed steps.
inline std::vector<int> pitchesOverSteps (MidiModule& module, int voice, int n)
{
    std::vector<int> result;
    for (int i = 0; i < n; ++i)
    {
        step (module);
        result.push_back (module.getPitch (voice));
    }
    return result;
}

// The report a module makes, loaded into another.
inline juce::String reportOf (MidiModule& module)
{
    juce::String text;
    auto previous = module.stateChanged;
    module.stateChanged = [&text] (juce::String t, juce::String) { text = t; };
    module.declareStateChanged ("test");
    module.stateChanged = previous;
    return text;
}

// Collects the change names a module reports.
struct ReportLog
{
    MidiModule::StateChangedCallback callback()
    {
        return [this] (juce::String, juce::String name) { names.push_back (name); };
    }

    std::vector<juce::String> names;
};
} // namespace KindTestSupport
