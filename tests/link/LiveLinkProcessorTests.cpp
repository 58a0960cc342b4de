#include "LiveLinkFixture.h"
#include "LinkTestBytes.h"
#include "processor/EngineTestHost.h"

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
        host.processor->communicationManager.ipcManager.timings = scaledTimings();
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

    // Another kind replaces the module; kind 0 keeps it under the number 0.
    for (int type : { 2, 0 })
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
    const PitchCase pitchCases[] { { { 7, 14, 2, -1, 7 }, { 2, 7, 7 } }, { {}, { 0 } }, { { 12, 13 }, { 0 } } };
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
