#include "LiveLinkFixture.h"
#include "LinkTestBytes.h"
#include "processor/EngineTestHost.h"

#include <cmath>
#include <functional>
#include <optional>
#include <limits>

using namespace LiveLinkTest;
using LinkTestBytes::fromHex;
using LinkTestBytes::toHex;

namespace
{
// A processor prepared at 48 kHz whose link a stand-in peer has opened.
struct LinkedProcessor
{
    LinkedProcessor()
    {
        host.processor->instanceId = processId (70);
        // The peer sends no heartbeat; its Goodbye, not a busy machine, ends the link.
        host.processor->communicationManager.ipcManager.timings = scaledTimingsKeepingASilentPeer();
        ok = host.prepare (48000.0, 256);
        ok = ok && waitUntil ([&] { return link().isConnected() && link().getCurrentPipeName().isNotEmpty(); });
        ok = ok && peer.connect (link().getCurrentPipeName());
    }

    IpcManager& link() { return host.processor->communicationManager.ipcManager; }
    CairnV1AudioProcessor& p() { return *host.processor; }

    std::optional<TandemMessage> ask (int kind)
    {
        TandemMessage request;
        request.kind = kind;
        if (! peer.sendMessage (request))
            return std::nullopt;
        return peer.receiveMessage (3000);
    }

    EngineTestHost host;
    PeerSimulator peer;
    bool ok = false;
};
} // namespace

TEST (LiveLinkProcessor, RepliesAndSimpleCallbacks)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);

    // A fresh instance's State: all types 0, empty blocks, the default looper count 3: 48 bytes.
    const auto state = f.ask (TandemMessage::StateRequest);
    ASSERT_TRUE (state.has_value());
    EXPECT_EQ (toHex (state->toMemoryBlock()), toHex (fromHex ("02000000" + std::string (80, '0') + "03000000")));

    // The parameter set: declaration, CR LF line ends, lines within 60 columns, no link id.
    const auto parameters = f.ask (TandemMessage::ParametersRequest);
    ASSERT_TRUE (parameters.has_value());
    EXPECT_EQ (parameters->kind, TandemMessage::Parameters);
    EXPECT_TRUE (parameters->parameterXml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_FALSE (parameters->parameterXml.contains ("tandemId"));
    EXPECT_FALSE (parameters->parameterXml.replace ("\r\n", "").contains ("\n"));

    // Greeting and loss raise the panel's flags.
    ASSERT_TRUE (f.peer.sendHello());
    ASSERT_TRUE (waitUntil ([&] { return f.p().linkConnectedEvent.load(); }));
    ASSERT_TRUE (f.peer.sendHeartbeat());

    TandemMessage reverse;
    reverse.kind = TandemMessage::Reverse;
    reverse.reverse.modes = { 2, 0, 1, 0, 0, 1, 1 };
    ASSERT_TRUE (f.peer.sendMessage (reverse));

    TandemMessage glide;
    glide.kind = TandemMessage::GlideTime;
    glide.glideSeconds = 0.25;
    ASSERT_TRUE (f.peer.sendMessage (glide));

    TandemMessage modulator;
    modulator.kind = TandemMessage::ModulatorUpdate;
    modulator.address = 2;
    modulator.targetType = 5;
    modulator.type = 7;
    modulator.data.setSize (24, true);
    modulator.data[0] = 9;
    ASSERT_TRUE (f.peer.sendMessage (modulator));
    modulator.address = 3;
    modulator.data.setSize (23);
    ASSERT_TRUE (f.peer.sendMessage (modulator));

    // The State reply follows every message before it.
    const auto after = f.ask (TandemMessage::StateRequest);
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (after->stateTypes[2], 7);
    EXPECT_EQ (after->stateData[2].getSize(), 24u);
    EXPECT_EQ (after->stateTypes[3], 0);

    const int expectedModes[] = { 2, 0, 1, 0, 0 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (f.p().linkReverseModes[(size_t) i].load(), expectedModes[i]) << i;
    EXPECT_DOUBLE_EQ (f.p().glideSeconds.load(), 0.25);
    EXPECT_TRUE (f.p().glideChanged.load());

    ASSERT_TRUE (f.peer.sendGoodbye());
    ASSERT_TRUE (waitUntil ([&] { return f.p().linkLostEvent.load(); }));
    EXPECT_TRUE (f.p().rateJumpRequested.load());
}

TEST (LiveLinkProcessor, ModuleUpdatesReachTheSequencer)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);

    TandemMessage update;
    update.kind = TandemMessage::ModulatorUpdate;
    update.address = 0;
    update.type = 1;
    ASSERT_TRUE (f.peer.sendMessage (update));

    const auto state = f.ask (TandemMessage::StateRequest);
    ASSERT_TRUE (state.has_value());
    EXPECT_EQ (state->stateTypes[0], 1);

    // Type 14 and -1 change nothing.
    for (int type : { 14, -1 })
    {
        update.type = type;
        ASSERT_TRUE (f.peer.sendMessage (update));
    }
    const auto unchanged = f.ask (TandemMessage::StateRequest);
    ASSERT_TRUE (unchanged.has_value());
    EXPECT_EQ (unchanged->stateTypes[0], 1);

    // Another kind replaces the module, the last kind 13 included; kind 0 keeps it under the number 0.
    for (int type : { 2, 13, 0 })
    {
        SCOPED_TRACE (type);
        update.type = type;
        ASSERT_TRUE (f.peer.sendMessage (update));
        const auto replaced = f.ask (TandemMessage::StateRequest);
        ASSERT_TRUE (replaced.has_value());
        EXPECT_EQ (replaced->stateTypes[0], type);
    }
}

namespace
{
// A message of one kind, filled in by the caller.
TandemMessage messageOf (int kind)
{
    TandemMessage message;
    message.kind = kind;
    return message;
}

// Sends the messages, then a StateRequest: the reply comes after every callback before it ran.
bool deliver (LinkedProcessor& f, std::initializer_list<TandemMessage> messages)
{
    for (const auto& message : messages)
        if (! f.peer.sendMessage (message))
            return false;
    return f.ask (TandemMessage::StateRequest).has_value();
}
} // namespace

TEST (LiveLinkProcessor, MidiQueuesEachEventAtTwiceItsPositionBehindEqualTimes)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);
    auto& sequencer = f.p().tandemManager.pitchSequencer;

    auto first = messageOf (TandemMessage::Midi);
    first.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    auto second = messageOf (TandemMessage::Midi);
    second.midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 0);
    second.midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 10);
    second.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 10);
    ASSERT_TRUE (deliver (f, { first, second }));

    // No audio runs, so nothing is taken from the queue.
    const std::lock_guard<std::recursive_mutex> engine (f.p().engineLinkLock);
    ASSERT_EQ (sequencer.pendingMidi.size(), 4u);
    const double times[] { 0.0, 20.0, 20.0, 20.0 };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (sequencer.pendingMidi[i].getTimeStamp(), times[i]) << i;
    EXPECT_EQ (sequencer.pendingMidi[0].getNoteNumber(), 61);
    EXPECT_EQ (sequencer.pendingMidi[1].getNoteNumber(), 60);
    EXPECT_EQ (sequencer.pendingMidi[2].getNoteNumber(), 62);
    EXPECT_TRUE (sequencer.pendingMidi[3].isControllerOfType (7));
}

TEST (LiveLinkProcessor, PitchClassesPlaybackAndSyncReachTheSequencer)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);
    auto& sequencer = f.p().tandemManager.pitchSequencer;

    struct PitchCase
    {
        std::vector<int> sent, allowed;
    };
    const PitchCase pitchCases[] { { { 7, 14, 2, -1, 7 }, { 2, 7, 7 } }, { {}, { 0 } }, { { 12, 13 }, { 0 } },
                                   { { 11, 12, -1, 0 }, { 0, 11 } } };
    for (const auto& c : pitchCases)
    {
        SCOPED_TRACE (::testing::PrintToString (c.sent));
        auto quantize = messageOf (TandemMessage::QuantizePitches);
        for (const int value : c.sent)
            quantize.pitchClasses.add (value);
        ASSERT_TRUE (deliver (f, { quantize }));

        const std::lock_guard<std::recursive_mutex> engine (f.p().engineLinkLock);
        EXPECT_EQ (sequencer.playbackInfo.quantizedPitches, c.allowed);
        EXPECT_EQ (sequencer.playbackInfo.scaleOption, 1);
    }

    // A module to play, pause and stop; a queued note that stopping drops.
    auto create = messageOf (TandemMessage::ModulatorUpdate);
    create.type = 2;
    auto note = messageOf (TandemMessage::Midi);
    note.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);
    ASSERT_TRUE (deliver (f, { create, note }));
    ASSERT_EQ (sequencer.modules.size(), 1u);
    auto& module = *sequencer.modules.front().module;

    auto playback = messageOf (TandemMessage::Playback);
    playback.playbackStatus = TandemMessage::PlaybackMessage::play;
    ASSERT_TRUE (deliver (f, { playback }));
    EXPECT_TRUE (sequencer.sequencePlaying.load());
    EXPECT_EQ (module.runState.load(), MidiModule::running);

    playback.playbackStatus = TandemMessage::PlaybackMessage::pause;
    ASSERT_TRUE (deliver (f, { playback }));
    EXPECT_FALSE (sequencer.sequencePlaying.load());
    EXPECT_EQ (module.runState.load(), MidiModule::pausing);
    EXPECT_EQ (sequencer.pendingMidi.size(), 1u);

    {
        const std::lock_guard<std::recursive_mutex> engine (f.p().engineLinkLock);
        sequencer.sequencePosition = 4800;
    }
    playback.playbackStatus = TandemMessage::PlaybackMessage::stop;
    ASSERT_TRUE (deliver (f, { playback }));
    EXPECT_FALSE (sequencer.sequencePlaying.load());
    EXPECT_EQ (module.runState.load(), MidiModule::stopping);
    EXPECT_EQ (sequencer.sequencePosition, 0);
    EXPECT_TRUE (sequencer.pendingMidi.empty());

    // Each sync mode is stored and mirrored in the tree; one outside them changes nothing.
    for (const auto mode : { TandemMessage::PlaybackSyncMessage::syncNone, TandemMessage::PlaybackSyncMessage::syncPause,
                             TandemMessage::PlaybackSyncMessage::syncStop })
    {
        SCOPED_TRACE ((int) mode);
        auto sync = messageOf (TandemMessage::PlaybackSync);
        sync.playbackSyncType = mode;
        ASSERT_TRUE (deliver (f, { sync }));
        EXPECT_EQ (sequencer.playbackSyncing.load(), (int) mode);
        EXPECT_EQ ((int) sequencer.sequencerTree.getProperty (PitchSequencerManager::playbackSyncingProperty), (int) mode);
    }
    f.p().communicationManager.onPlaybackSync ((TandemMessage::PlaybackSyncMessage::PlaybackSyncType) 3);
    EXPECT_EQ (sequencer.playbackSyncing.load(), 2);
}

TEST (LiveLinkProcessor, ModuleReportsItsProgressionAQuarterSecondAfterTheUpdate)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);
    auto& sequencer = f.p().tandemManager.pitchSequencer;

    auto update = messageOf (TandemMessage::ModulatorUpdate);
    update.type = 3;
    update.progression.style = ModulatorProgression::REGULAR;
    const auto sent = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (deliver (f, { update }));
    ASSERT_EQ (sequencer.modules.size(), 1u);
    auto& module = *sequencer.modules.front().module;
    ASSERT_EQ (sequencer.modulesTree.getNumChildren(), 1);

    // The report comes on the message thread (this one), by the module's own one-shot timer.
    std::vector<juce::String> reports;
    double reportedAt = 0.0;
    auto forward = module.stateChanged;
    module.stateChanged = [&] (const juce::String& text, const juce::String& name)
    {
        reports.push_back (name);
        reportedAt = juce::Time::getMillisecondCounterHiRes();
        forward (text, name);
    };

    EXPECT_TRUE (module.isTimerRunning());
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;
    while (reports.empty() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_EQ (reports, std::vector<juce::String> { "sequencer progression" });
    EXPECT_GE (reportedAt - sent, (double) MidiModule::stateReportDelayMs);
    EXPECT_EQ (sequencer.modulesTree.getChild (0).getProperty ("ModuleData")[1].toString(), module.getState());

    // One report per update: the timer does not fire again.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2 * MidiModule::stateReportDelayMs);
    EXPECT_EQ (reports.size(), 1u);
    EXPECT_FALSE (module.isTimerRunning());
}

namespace
{
juce::MemoryBlock patternedRecord (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        block[i] = (char) (seed + 3 * (int) i + 1);
    return block;
}
} // namespace

// Addresses 1 to 4 fill the four slots, the fourth included, and the State reply lists them in slot
// order; a target type 0..13, a type 1..7 and the type's record size are the edges of what is taken.
TEST (LiveLinkProcessor, ModulatorSlotsOneToFourAreStoredAndReportedInOrder)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);

    // A different type in every slot, so that a slot reported in another's place shows.
    const struct { int address, targetType, type; size_t size, stored; } slots[] {
        { 1, 0, 7, 24, 24 }, { 2, 13, 1, 48, 48 }, { 3, 5, 6, 36, 36 }, { 4, 13, 4, 152, 148 },
    };
    for (const auto& slot : slots)
    {
        auto update = messageOf (TandemMessage::ModulatorUpdate);
        update.address = slot.address;
        update.targetType = slot.targetType;
        update.type = slot.type;
        update.data = patternedRecord (slot.size, slot.address);
        ASSERT_TRUE (f.peer.sendMessage (update));
    }

    const auto state = f.ask (TandemMessage::StateRequest);
    ASSERT_TRUE (state.has_value());
    EXPECT_EQ (state->stateTypes, (std::array<int, 5> { 0, 7, 1, 6, 4 }));
    for (const auto& slot : slots)
    {
        SCOPED_TRACE (slot.address);
        const auto& reported = state->stateData[(size_t) slot.address];
        ASSERT_EQ (reported.getSize(), slot.size);
        const auto sent = patternedRecord (slot.size, slot.address);
        EXPECT_EQ (toHex (juce::MemoryBlock (reported.getData(), slot.stored)), toHex (juce::MemoryBlock (sent.getData(), slot.stored)));
        for (size_t i = slot.stored; i < slot.size; ++i)
            EXPECT_EQ (reported[i], 0) << i; // padding, never taken from the peer
    }

    // Each of these leaves every slot as it was: through the link, or straight into the callback
    // for addresses that the decoder already stops.
    struct Refused { const char* name; int address, targetType, type; size_t size; bool direct; };
    const Refused refused[] {
        { "target type 14", 4, 14, 1, 48, false },   { "target type -1", 4, -1, 1, 48, false },
        { "type 0", 4, 5, 0, 48, false },            { "type 8", 4, 5, 8, 48, false },
        { "short record", 4, 5, 7, 23, false },      { "long record", 4, 5, 7, 25, false },
        { "address 5", 5, 5, 7, 24, false },         { "address 5 past the decoder", 5, 5, 7, 24, true },
        { "address -1 past the decoder", -1, 5, 7, 24, true },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.name);
        auto update = messageOf (TandemMessage::ModulatorUpdate);
        update.address = r.address;
        update.targetType = r.targetType;
        update.type = r.type;
        update.data = patternedRecord (r.size, 99);
        if (r.direct)
            f.p().communicationManager.onModulatorUpdate (update.address, update.targetType, update.type, update.progression, update.data);
        else
            ASSERT_TRUE (f.peer.sendMessage (update));

        const auto after = f.ask (TandemMessage::StateRequest);
        ASSERT_TRUE (after.has_value());
        EXPECT_EQ (toHex (after->toMemoryBlock()), toHex (state->toMemoryBlock()));
    }
}

// Reverse modes 0..2 are kept for each looper; the decoder ends the list at the first mode outside
// them, and the callback itself leaves a looper's mode alone for such a value.
TEST (LiveLinkProcessor, ReverseModesKeepOnlyZeroToTwo)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);

    const struct { const char* name; std::array<int, 7> sent; bool direct; std::array<int, 5> stored; } cases[] {
        { "0 and 2 kept", { 2, 0, 2, 0, 2, 1, 1 }, false, { 2, 0, 2, 0, 2 } },
        { "3 ends the list", { 2, 2, 3, 2, 2, 0, 0 }, false, { 2, 2, 0, 0, 0 } },
        { "-1 ends the list", { 0, 2, -1, 2, 2, 0, 0 }, false, { 0, 2, 0, 0, 0 } },
        { "the callback keeps the mode for 3 and -1", { 0, 2, 3, -1, 2, 0, 0 }, true, { 0, 2, 1, 1, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (auto& mode : f.p().linkReverseModes)
            mode = 1;

        auto reverse = messageOf (TandemMessage::Reverse);
        reverse.reverse.modes = c.sent;
        if (c.direct)
            f.p().communicationManager.onReverse (reverse.reverse);
        else
            ASSERT_TRUE (deliver (f, { reverse }));

        for (size_t i = 0; i < c.stored.size(); ++i)
            EXPECT_EQ (f.p().linkReverseModes[i].load(), c.stored[i]) << i;
    }
}

// Every GlideTime raises the change flag, the same time again included; a time that is not a
// positive number counts as none.
TEST (LiveLinkProcessor, GlideTimeRaisesTheChangeFlagEveryTime)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);

    const double inf = std::numeric_limits<double>::infinity();
    const struct { double sent, stored; } cases[] {
        { 0.25, 0.25 }, { 0.25, 0.25 }, { 0.0, 0.0 }, { -0.5, 0.0 }, { std::nan (""), 0.0 }, { inf, 0.0 }, { 1.0e-6, 1.0e-6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sent);
        f.p().glideChanged = false;
        f.p().glideSeconds = 9.0;

        auto glide = messageOf (TandemMessage::GlideTime);
        glide.glideSeconds = c.sent;
        ASSERT_TRUE (deliver (f, { glide }));
        EXPECT_TRUE (f.p().glideChanged.load());
        EXPECT_EQ (f.p().glideSeconds.load(), c.stored);
    }
}

// Playback statuses 0..2 and sync types 0..2 act; the decoder turns a status outside them into play
// and a sync type into 2, and the callbacks themselves ignore such values. (Values below 0 are the
// decoder's own tests: these types cannot hold them.)
TEST (LiveLinkProcessor, PlaybackAndSyncActOnlyInsideTheirRanges)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);
    auto& sequencer = f.p().tandemManager.pitchSequencer;

    auto create = messageOf (TandemMessage::ModulatorUpdate);
    create.type = 2;
    ASSERT_TRUE (deliver (f, { create }));
    ASSERT_EQ (sequencer.modules.size(), 1u);
    auto& module = *sequencer.modules.front().module;

    // Each row starts from a paused sequence, or from sync mode 1, set through the callback.
    using Status = TandemMessage::PlaybackMessage::PlaybackStatus;
    const struct { const char* name; int sent; bool direct; MidiModule::RunState runState; } playbackCases[] {
        { "0 plays", 0, false, MidiModule::running },
        { "2 stops", 2, false, MidiModule::stopping },
        { "3 reads as play", 3, false, MidiModule::running },
        { "the callback ignores 3", 3, true, MidiModule::pausing },
    };
    for (const auto& c : playbackCases)
    {
        SCOPED_TRACE (c.name);
        f.p().communicationManager.onPlayback (TandemMessage::PlaybackMessage::pause);
        ASSERT_EQ (module.runState.load(), MidiModule::pausing);

        auto playback = messageOf (TandemMessage::Playback);
        playback.playbackStatus = (Status) c.sent; // written as it is; the reader checks it
        if (c.direct)
            f.p().communicationManager.onPlayback (playback.playbackStatus);
        else
            ASSERT_TRUE (deliver (f, { playback }));
        EXPECT_EQ (module.runState.load(), c.runState);
    }

    using Sync = TandemMessage::PlaybackSyncMessage::PlaybackSyncType;
    const struct { const char* name; int sent; bool direct; int stored; } syncCases[] {
        { "0 kept", 0, false, 0 },
        { "2 kept", 2, false, 2 },
        { "3 reads as 2", 3, false, 2 },
        { "the callback ignores 3", 3, true, 1 },
    };
    for (const auto& c : syncCases)
    {
        SCOPED_TRACE (c.name);
        f.p().communicationManager.onPlaybackSync (TandemMessage::PlaybackSyncMessage::syncPause);
        ASSERT_EQ (sequencer.playbackSyncing.load(), 1);

        auto sync = messageOf (TandemMessage::PlaybackSync);
        sync.playbackSyncType = (Sync) c.sent;
        if (c.direct)
            f.p().communicationManager.onPlaybackSync (sync.playbackSyncType);
        else
            ASSERT_TRUE (deliver (f, { sync }));
        EXPECT_EQ (sequencer.playbackSyncing.load(), c.stored);
    }
}

// A preset from the peer is applied on the reading thread before any later request is answered,
// and only when its markup is small enough to be applied at once: closing the plug-in waits for it.
TEST (LiveLinkProcessor, ALinkedPresetIsAppliedInOrderUnlessItHoldsTooMuchMarkup)
{
    LinkedProcessor f;
    ASSERT_TRUE (f.ok);

    // A row may count from the limit instead: the whole text's elements or attributes less or more
    // than allowed, the preset's own included (an applied row leaves its extra elements in the state).
    struct Case
    {
        const char* name;
        int extraElements, extraAttributes;
        bool applied;
        std::optional<int> elementsBeyondLimit = {}, attributesBeyondLimit = {};
    };

    const Case cases[] {
        { "a saved preset", 0, 0, true },
        { "elements up to the limit", CairnV1AudioProcessor::maxLinkedPresetElements - 200, 0, true },
        { "too many elements", CairnV1AudioProcessor::maxLinkedPresetElements, 0, false },
        { "too many attributes on one element", 0, CairnV1AudioProcessor::maxLinkedPresetAttributes, false },
        { "exactly as many elements as allowed", 0, 0, true, 0 },
        { "one element more than allowed", 0, 0, false, 1 },
        { "exactly as many attributes as allowed", 0, 0, true, {}, 0 },
        { "one attribute more than allowed", 0, 0, false, {}, 1 },
    };

    float next = 20.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        f.host.set (ParameterIds::dryVolumePercent, 10.0f);

        auto xml = f.p().getParameterXml();
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == ParameterIds::dryVolumePercent)
                child->setAttribute ("value", next);
        // Each row starts from the preset's own markup, without what an earlier row added.
        xml->deleteAllChildElementsWithTagName ("EXTRA");
        xml->deleteAllChildElementsWithTagName ("CROWDED");

        // The element that carries the extra attributes counts too. The text goes without its
        // declaration, whose version and encoding would count as attributes.
        int ownElements = 1, ownAttributes = 0;
        std::function<void (const juce::XmlElement&)> count = [&] (const juce::XmlElement& e)
        {
            ++ownElements;
            ownAttributes += e.getNumAttributes();
            for (auto* child : e.getChildIterator())
                count (*child);
        };
        count (*xml);
        auto extraElements = c.extraElements, extraAttributes = c.extraAttributes;
        if (c.elementsBeyondLimit)
            extraElements = CairnV1AudioProcessor::maxLinkedPresetElements - ownElements + *c.elementsBeyondLimit;
        if (c.attributesBeyondLimit)
            extraAttributes = CairnV1AudioProcessor::maxLinkedPresetAttributes - ownAttributes + *c.attributesBeyondLimit;

        for (int i = 0; i < extraElements; ++i)
            xml->createNewChildElement ("EXTRA");
        auto* crowded = xml->createNewChildElement ("CROWDED");
        for (int i = 0; i < extraAttributes; ++i)
            crowded->setAttribute ("a" + juce::String (i), i);

        TandemMessage load;
        load.kind = TandemMessage::LoadPreset;
        load.presetName = "Linked";
        load.presetXml = xml->toString (juce::XmlElement::TextFormat().withoutHeader());
        ASSERT_TRUE (f.peer.sendMessage (load));
        ASSERT_TRUE (f.ask (TandemMessage::StateRequest).has_value());

        const auto* dry = f.p().parameterState.getRawParameterValue (ParameterIds::dryVolumePercent);
        EXPECT_FLOAT_EQ (dry->load(), c.applied ? next : 10.0f);
        next += 5.0f;
    }
}
