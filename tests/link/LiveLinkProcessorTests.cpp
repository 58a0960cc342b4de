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
