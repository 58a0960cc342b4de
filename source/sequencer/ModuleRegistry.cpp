/*
 * Turns a kind number into a new module. Creation asks for a factory, which comes from a table of
 * test overrides first and from the built-in switch otherwise. A scoped test object fills one
 * override slot while it lives, and that table is shared by the whole process.
 */
#include "ModuleRegistry.h"

#include "BrownianMidiModule.h"
#include "ChannelsMidiModule.h"
#include "ChordMidiModule.h"
#include "LimiterMidiModule.h"
#include "MidiControllerMidiModule.h"
#include "PitchShifterMidiModule.h"
#include "ProbabilityMidiModule.h"
#include "RandomizerMidiModule.h"
#include "RhythmMidiModule.h"
#include "SquaresMidiModule.h"
#include "StepSequencerMidiModule.h"
#include "TimingMidiModule.h"
#include "TuringMachineMidiModule.h"

#include <array>
#include <atomic>
#include <stdexcept>

namespace
{
// Slot 0 stays unused so that a kind number is its own index: 14 slots for kinds 1..13.
constexpr size_t tableSize = (size_t) ModuleRegistry::lastKind + 1;

// What the test seam has put in place of a kind; null where the built-in table answers.
std::array<std::atomic<ModuleRegistry::Factory>, tableSize>& testOverrides()
{
    static std::array<std::atomic<ModuleRegistry::Factory>, tableSize> overrides {};
    return overrides;
}
} // namespace

ModuleRegistry::Factory ModuleRegistry::builtInFactory (int kind) noexcept
{
    switch (kind)
    {
        case 1: return &make<PitchShifterMidiModule>;
        case 2: return &make<MidiControllerMidiModule>;
        case 3: return &make<StepSequencerMidiModule>;
        case 4: return &make<TuringMachineMidiModule>;
        case 5: return &make<RandomizerMidiModule>;
        case 6: return &make<SquaresMidiModule>;
        case 7: return &make<BrownianMidiModule>;
        case 8: return &make<ProbabilityMidiModule>;
        case 9: return &make<ChordMidiModule>;
        case 10: return &make<ChannelsMidiModule>;
        case 11: return &make<RhythmMidiModule>;
        case 12: return &make<LimiterMidiModule>;
        case 13: return &make<TimingMidiModule>;
        default: return nullptr;
    }
}

ModuleRegistry::Factory ModuleRegistry::factoryFor (int kind) noexcept
{
    // Must come before the lookup, since a negative kind cast to size_t would index far outside
    // the table.
    if (kind < firstKind || kind > lastKind)
        return nullptr;

    // Loaded once, so the pointer tested is the pointer returned even if the slot changes
    // meanwhile.
    if (auto* overridden = testOverrides()[(size_t) kind].load())
        return overridden;

    return builtInFactory (kind);
}

std::unique_ptr<MidiModule> ModuleRegistry::create (int kind, PlaybackInfo& info,
                                                    MidiModule::StateChangedCallback callback)
{
    if (auto* factory = factoryFor (kind))
        return factory (info, std::move (callback));
    return nullptr;
}

ModuleRegistry::ScopedTestKind::ScopedTestKind (int kindNumber, Factory factory) : kind (kindNumber)
{
    // Kinds 1 and 2 are what the link's tests and the processor rely on; never stand in for them.
    if (kind < 3 || kind > lastKind)
        throw std::invalid_argument ("a test kind takes a number from 3 to 13");

    // Keeping the earlier entry lets scopes nest: with A then B on kind 5, B's end brings back A,
    // and A's end brings back null, so the built-in answers again. Scopes on one kind must
    // therefore end in reverse order.
    previous = testOverrides()[(size_t) kind].exchange (factory);
}

ModuleRegistry::ScopedTestKind::~ScopedTestKind()
{
    // Not reached when the constructor threw, so a refused kind leaves the table untouched.
    testOverrides()[(size_t) kind].store (previous);
}
