#pragma once

// Checks every pitch-module kind must pass. A kind instantiates them with a traits
// specialisation and one line:
//
//   template <> struct ModuleConformanceTraits<MyMidiModule>
//   {
//       static constexpr ModulatorProgressionStyle defaultStyle = ModulatorProgression::REGULAR;
//       static constexpr size_t rawRecordSize = 64; // 0 when the block is built field by field
//       static std::unique_ptr<MidiModule> make (PlaybackInfo& info, MidiModule::StateChangedCallback cb)
//       { return std::make_unique<MyMidiModule> (info, std::move (cb)); }
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P (MyKind, ModuleConformance, ::testing::Types<MyMidiModule>);
//
// Optional traits members, for kinds that differ from the usual:
//   static constexpr int kindNumber = 3;             // the registry's number: checks the registry builds
//                                                    // the kind and a report reloads through the tree
//   static constexpr int maxAdvanceIndex = 7;        // highest index advance takes (default 6)
//   static constexpr bool restoresRunningState = false; // a reloaded state does not bring the steps back
//   static std::vector<size_t> wrongSettingsSizes();  // sizes the settings reader must ignore, for a
//                                                     // block that is not one raw record
//   static juce::MemoryBlock withoutRunningState (juce::MemoryBlock); // the settings block with the
//                                                     // running state it carries but never reloads zeroed

#include <gtest/gtest.h>

#include "sequencer/MidiModule.h"
#include "sequencer/ModuleRegistry.h"
#include "sequencer/PerThreadRandom.h"
#include "sequencer/PitchSequencerManager.h"
#include "sequencer/StateText.h"

#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

template <typename Kind>
struct ModuleConformanceTraits;

// The optional traits members, with their defaults.
template <typename Traits, typename = void>
struct MaxAdvanceIndexOf
{
    static constexpr int value = MidiModule::numVoices - 1;
};

template <typename Traits>
struct MaxAdvanceIndexOf<Traits, std::void_t<decltype (Traits::maxAdvanceIndex)>>
{
    static constexpr int value = Traits::maxAdvanceIndex;
};

template <typename Traits, typename = void>
struct RestoresRunningStateOf
{
    static constexpr bool value = true;
};

template <typename Traits>
struct RestoresRunningStateOf<Traits, std::void_t<decltype (Traits::restoresRunningState)>>
{
    static constexpr bool value = Traits::restoresRunningState;
};

template <typename Traits, typename = void>
struct WrongSettingsSizesOf
{
    static std::vector<size_t> get()
    {
        constexpr size_t size = Traits::rawRecordSize;
        if (size == 0)
            return {};
        return { 0, size - 1, size + 1, 2 * size };
    }
};

template <typename Traits>
struct WrongSettingsSizesOf<Traits, std::void_t<decltype (Traits::wrongSettingsSizes())>>
{
    static std::vector<size_t> get() { return Traits::wrongSettingsSizes(); }
};

// The registry number a kind's traits give; 0 for a kind that gives none (a test-only kind).
template <typename Traits, typename = void>
struct KindNumberOf
{
    static constexpr int value = 0;
};

template <typename Traits>
struct KindNumberOf<Traits, std::void_t<decltype (Traits::kindNumber)>>
{
    static constexpr int value = Traits::kindNumber;
};

template <typename Traits, typename = void>
struct WithoutRunningStateOf
{
    static juce::MemoryBlock get (juce::MemoryBlock block) { return block; }
};

template <typename Traits>
struct WithoutRunningStateOf<Traits, std::void_t<decltype (Traits::withoutRunningState (juce::MemoryBlock()))>>
{
    static juce::MemoryBlock get (juce::MemoryBlock block) { return Traits::withoutRunningState (std::move (block)); }
};

template <typename Kind>
class ModuleConformance : public ::testing::Test
{
protected:
    using Traits = ModuleConformanceTraits<Kind>;

    std::unique_ptr<MidiModule> make (MidiModule::StateChangedCallback callback = nullptr)
    {
        return Traits::make (info, std::move (callback));
    }

    // Every voice's pitch, which must stay a sound value whatever the module was given.
    std::vector<int> pitches (MidiModule& module)
    {
        std::vector<int> result;
        for (int voice = 0; voice < MidiModule::numVoices; ++voice)
            result.push_back (module.getPitch (voice));
        return result;
    }

    static juce::MemoryBlock randomBlock (juce::Random& random, size_t size)
    {
        juce::MemoryBlock block (size);
        random.fillBitsRandomly (block.getData(), block.getSize());
        return block;
    }

    PlaybackInfo info;
};

TYPED_TEST_SUITE_P (ModuleConformance);

TYPED_TEST_P (ModuleConformance, ConstructionState)
{
    auto module = this->make();

    EXPECT_EQ (module->runState.load(), MidiModule::idle);
    EXPECT_EQ (module->moduleType.load(), MidiModule::GENERATE);

    ModulatorProgression expected;
    expected.style = ModuleConformanceTraits<TypeParam>::defaultStyle;
    EXPECT_EQ (module->progression, expected);
    EXPECT_TRUE (module->isProgressionStylePermitted (module->progression.style));
    EXPECT_GE (module->upcomingEvents.capacity(), (size_t) MidiModule::listReserve);

    // The state is complete from construction: the sixteen settings in their fixed order.
    const juce::String* const keys[] {
        &MidiModule::keyModuleType, &MidiModule::keyKeepOriginalNotes, &MidiModule::keyResetOnMidi,
        &MidiModule::keyGateLengthType, &MidiModule::keyGateRelativeLength, &MidiModule::keyGateSecondsLength,
        &MidiModule::keyGateSyncedLength, &MidiModule::keyVelocity, &MidiModule::keyModifyMode,
        &MidiModule::keyAddingKeepOriginalNote, &MidiModule::keyAddingTransposed, &MidiModule::keyAddingPolyphonic,
        &MidiModule::keyAddingGated, &MidiModule::keyAddingProbability, &MidiModule::keyProgression,
        &MidiModule::keySerializedModuleData
    };
    const auto parsed = juce::parseXML (module->getState());
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getTagName(), "MODULE");
    ASSERT_EQ (parsed->getNumChildElements(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (parsed->getChildElement (i)->getStringAttribute ("id"), *keys[i]) << i;

    const auto settings = StateText::decodeBlock (parsed->getChildElement (15)->getStringAttribute ("value"));
    EXPECT_EQ (settings, module->serializeData());
}

TYPED_TEST_P (ModuleConformance, SettingsRoundTrip)
{
    auto source = this->make();
    juce::Random random (7);

    // Direct: a block the kind wrote reads back to the same block.
    const auto written = source->serializeData();
    auto copy = this->make();
    copy->deserializeAndUpdateSettings (written);
    EXPECT_EQ (copy->serializeData(), written);

    // Through the XML state report, with non-default base settings.
    juce::String reported;
    source = this->make ([&reported] (juce::String text, juce::String) { reported = text; });
    source->setModifyMode (MidiModule::SEMITONES, false, true);
    source->velocity = 0.25;
    source->gateLengthType = 3;
    source->addingGated = true;
    source->progression.channels[3] = 9;
    source->declareStateChanged ("test");
    ASSERT_TRUE (reported.isNotEmpty());

    auto loaded = this->make();
    loaded->loadState (reported);
    EXPECT_EQ (loaded->serializeData(), source->serializeData());
    EXPECT_EQ (loaded->modifyMode, MidiModule::SEMITONES);
    EXPECT_EQ (loaded->velocity, 0.25);
    EXPECT_EQ (loaded->gateLengthType, 3);
    EXPECT_TRUE (loaded->addingGated);
    EXPECT_EQ (loaded->progression, source->progression);
    EXPECT_EQ (this->pitches (*loaded), this->pitches (*source));
}

TYPED_TEST_P (ModuleConformance, WrongSizeSettingsBlockIgnored)
{
    const auto wrongSizes = WrongSettingsSizesOf<ModuleConformanceTraits<TypeParam>>::get();
    if (wrongSizes.empty())
        GTEST_SKIP() << "settings block built field by field";

    auto module = this->make();
    const auto before = module->serializeData();
    const auto pitchesBefore = this->pitches (*module);
    juce::Random random (11);

    for (const size_t wrongSize : wrongSizes)
    {
        SCOPED_TRACE (wrongSize);
        module->deserializeAndUpdateSettings (this->randomBlock (random, wrongSize));
        EXPECT_EQ (module->serializeData(), before);
        EXPECT_EQ (this->pitches (*module), pitchesBefore);
    }
}

TYPED_TEST_P (ModuleConformance, VoicesOutsideRangeChangeNothing)
{
    auto module = this->make();
    const auto pitchesBefore = this->pitches (*module);
    const auto settingsBefore = module->serializeData();

    constexpr int maxAdvanceIndex = MaxAdvanceIndexOf<ModuleConformanceTraits<TypeParam>>::value;

    for (const int voice : { -1, 7, 8, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        if (voice >= 0 && voice <= maxAdvanceIndex)
            continue;

        SCOPED_TRACE (voice);
        module->advance (voice);
        EXPECT_TRUE (std::isfinite (module->getPitchInternal (voice)));
        module->getPitch (voice);
    }

    EXPECT_EQ (this->pitches (*module), pitchesBefore);
    EXPECT_EQ (module->serializeData(), settingsBefore);
}

TYPED_TEST_P (ModuleConformance, HostileBlocksKeepTheModuleSound)
{
    auto module = this->make();
    juce::Random random (1234);
    const size_t recordSize = juce::jmax ((size_t) 1, module->serializeData().getSize());

    for (int i = 0; i < 2000; ++i)
    {
        // Mostly blocks of the kind's own size (they pass the size check), some of any size.
        const size_t size = random.nextInt (4) != 0 ? recordSize : (size_t) random.nextInt (4 * (int) recordSize + 8);
        auto block = this->randomBlock (random, size);
        if (random.nextBool())
            module->deserializeAndUpdateState (block);
        module->deserializeAndUpdateSettings (block);

        for (int voice = 0; voice < MidiModule::numVoices; ++voice)
        {
            EXPECT_TRUE (std::isfinite (module->getPitchInternal (voice)));
            module->getPitch (voice);
            module->advance (voice);
        }

        // What the kind writes is a fixed point of what it reads.
        const auto written = module->serializeData();
        module->deserializeAndUpdateSettings (written);
        ASSERT_EQ (module->serializeData(), written) << "iteration " << i;
    }

    module->runState = MidiModule::running;
    module->increment (100000, false);
    module->getUpcomingRegularProgressionEvents (512);
    module->declareStateChanged ("hostile");
    EXPECT_NE (juce::parseXML (module->getState()), nullptr);
}

// A module that has stepped reports its state; a fresh module loading that report plays on from
// the same steps (or, for a kind whose state does not travel, from the start) with the same settings.
TYPED_TEST_P (ModuleConformance, SteppedModuleReloadsItsRunningState)
{
    juce::String reported;
    auto source = this->make ([&reported] (juce::String text, juce::String) { reported = text; });

    // Five steps of every voice, as the step clock takes them (a kind that never steps on its own
    // clock still takes them this way).
    PerThreadRandom::seedThisThreadForTesting (99);
    for (int i = 0; i < 5; ++i)
        for (int voice = 0; voice < MidiModule::numVoices; ++voice)
            source->advance (voice);

    source->declareStateChanged ("stepped");
    ASSERT_TRUE (reported.isNotEmpty());

    auto loaded = this->make();
    loaded->loadState (reported);
    using WithoutRunningState = WithoutRunningStateOf<ModuleConformanceTraits<TypeParam>>;
    EXPECT_EQ (WithoutRunningState::get (loaded->serializeData()), WithoutRunningState::get (source->serializeData()));

    if constexpr (RestoresRunningStateOf<ModuleConformanceTraits<TypeParam>>::value)
    {
        EXPECT_EQ (this->pitches (*loaded), this->pitches (*source));

        // And both step on alike from there.
        PerThreadRandom::seedThisThreadForTesting (5);
        for (int voice = 0; voice < MidiModule::numVoices; ++voice)
            source->advance (voice);
        PerThreadRandom::seedThisThreadForTesting (5);
        for (int voice = 0; voice < MidiModule::numVoices; ++voice)
            loaded->advance (voice);
        EXPECT_EQ (this->pitches (*loaded), this->pitches (*source));
    }
    else
    {
        auto fresh = this->make();
        EXPECT_EQ (this->pitches (*loaded), this->pitches (*fresh));
    }
}

TYPED_TEST_P (ModuleConformance, RegistryBuildsTheKindForItsNumber)
{
    constexpr int kind = KindNumberOf<ModuleConformanceTraits<TypeParam>>::value;
    if (kind == 0)
        GTEST_SKIP() << "a kind without a registry number";

    PitchSequencerManager sequencer;
    auto module = sequencer.createModuleForType (kind, 1);
    EXPECT_NE (dynamic_cast<TypeParam*> (module.get()), nullptr);
}

TYPED_TEST_P (ModuleConformance, ReportReloadedThroughTheTreeGivesTheSameModule)
{
    constexpr int kind = KindNumberOf<ModuleConformanceTraits<TypeParam>>::value;
    if (kind == 0)
        GTEST_SKIP() << "a kind without a registry number";

    PitchSequencerManager sequencer;
    ASSERT_TRUE (sequencer.createModule (kind));
    auto& source = *sequencer.modules.front().module;

    // Settings of the kind's own making, and a base setting away from its default.
    juce::Random random (5);
    source.deserializeAndUpdateSettings (this->randomBlock (random, source.serializeData().getSize()));
    source.deserializeAndUpdateSettings (source.serializeData());
    source.velocity = 0.3;
    source.declareStateChanged ("conformance");

    const auto child = sequencer.modulesTree.getChild (0);
    ASSERT_TRUE (child.isValid());
    ASSERT_EQ (child.getProperty ("ModuleData")[1].toString(), source.getState());

    // Into a second sequencer through its tree.
    PitchSequencerManager other;
    other.modulesTree.appendChild (child.createCopy(), nullptr);
    ASSERT_EQ (other.modules.size(), 1u);
    auto& loaded = *other.modules.front().module;
    EXPECT_EQ (loaded.serializeData(), source.serializeData());
    EXPECT_EQ (loaded.velocity, 0.3);
    EXPECT_EQ (this->pitches (loaded), this->pitches (source));
}

REGISTER_TYPED_TEST_SUITE_P (ModuleConformance, ConstructionState, SettingsRoundTrip, WrongSizeSettingsBlockIgnored,
                             VoicesOutsideRangeChangeNothing, HostileBlocksKeepTheModuleSound,
                             SteppedModuleReloadsItsRunningState, RegistryBuildsTheKindForItsNumber,
                             ReportReloadedThroughTheTreeGivesTheSameModule);
