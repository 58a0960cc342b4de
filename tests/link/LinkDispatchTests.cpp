/*
 * Feeds messages straight into a CommunicationManager's ipcManager and checks which callback slot
 * answers, with no pipe opened. The first test fills every slot with a recorder that notes its
 * name, then compares the recorded calls with a routing rule for product types 0 to 3. The second
 * sets the two connection flags by hand and checks which one isPeerConnected follows.
 */
#include <gtest/gtest.h>

#include "link/CommunicationManager.h"

// Which slot each message kind reaches, by product type.
TEST (LiveLinkDispatch, ProductTypesRouteKindsToTheirSlots)
{
    CommunicationManager comms;
    std::vector<juce::String> calls;
    auto record = [&calls] (const char* name) { calls.push_back (name); };

    comms.onModulatorUpdate = [&] (int, int, int, ModulatorProgression&, juce::MemoryBlock) { record ("ModulatorUpdate"); };
    comms.onStateRequest = [&] (CommunicationManager::StateReply) { record ("StateRequest"); };
    comms.onMidi = [&] (juce::MidiBuffer&) { record ("Midi"); };
    comms.onReverse = [&] (TandemMessage::ReverseMessage) { record ("Reverse"); };
    comms.onGlideTime = [&] (double) { record ("GlideTime"); };
    comms.onQuantizePitches = [&] (juce::Array<int>) { record ("QuantizePitches"); };
    comms.onPlayback = [&] (TandemMessage::PlaybackMessage::PlaybackStatus) { record ("Playback"); };
    comms.onPlaybackSync = [&] (TandemMessage::PlaybackSyncMessage::PlaybackSyncType) { record ("PlaybackSync"); };
    comms.onParametersRequest = [&] { record ("ParametersRequest"); };
    comms.onLoadPreset = [&] (juce::String, juce::String) { record ("LoadPreset"); };
    comms.onState = [&] (int, juce::MemoryBlock, int, juce::MemoryBlock, int, juce::MemoryBlock, int, juce::MemoryBlock,
                         int, juce::MemoryBlock, int) { record ("State"); };

    // Indexed by message kind, so the order must match the kind values in TandemMessage; a kind
    // inserted there shifts every name after it.
    const char* names[] = { "ModulatorUpdate", "StateRequest", "State", "Midi", "Reverse", "GlideTime", "QuantizePitches",
                            "Playback", "PlaybackSync", "ParametersRequest", "Parameters", "LoadPreset" };

    for (int product = 0; product <= 3; ++product)
    {
        comms.productType = product;
        // Starts at -1 and runs to 12, one past the last name, so kinds outside the range are
        // shown to reach no slot.
        for (int kind = -1; kind <= 12; ++kind)
        {
            SCOPED_TRACE ("product " + std::to_string (product) + ", kind " + std::to_string (kind));
            calls.clear();
            // Filled again every round because a delivered Parameters message empties the slot.
            comms.onParameters = [&] (juce::String) { record ("Parameters"); };

            TandemMessage message;
            message.kind = kind;
            // The calls are compared right after this returns, so the slot has to run inside
            // onMessage, not later.
            comms.ipcManager.onMessage (message);

            std::vector<juce::String> expected;
            const auto known = kind >= 0 && kind < TandemMessage::numKinds;
            // Product 2 with kind 0 expects "ModulatorUpdate"; product 0 meets neither condition
            // and expects silence. Testing known first keeps names[kind] in bounds.
            if ((product == 2 || product == 3) && known && kind != TandemMessage::State && kind != TandemMessage::Parameters)
                expected.push_back (names[kind]);
            if (product == 1 && (kind == TandemMessage::State || kind == TandemMessage::Parameters))
                expected.push_back (names[kind]);
            EXPECT_EQ (calls, expected);
        }
    }

    // The Parameters slot answers one request: a second message finds it empty.
    comms.productType = CommunicationManager::vantor;
    // The last round refilled the Parameters slot and sent kind 12, so the slot is still full
    // here.
    calls.clear();
    TandemMessage parameters;
    parameters.kind = TandemMessage::Parameters;
    comms.ipcManager.onMessage (parameters);
    comms.ipcManager.onMessage (parameters);
    EXPECT_EQ (calls.size(), 1u);
    EXPECT_FALSE ((bool) comms.onParameters);
}

TEST (LiveLinkDispatch, PeerConnectedFollowsTheFlagOfTheProductType)
{
    CommunicationManager comms;
    for (int product = 0; product <= 3; ++product)
    {
        SCOPED_TRACE (product);
        comms.productType = product;
        // Exactly one flag is set at a time, so an answer taken from the wrong flag shows up.
        comms.ipcManager.connected = true;
        comms.ipcManager.connectedAsClient = false;
        EXPECT_EQ (comms.isPeerConnected(), product != 1);
        comms.ipcManager.connected = false;
        comms.ipcManager.connectedAsClient = true;
        EXPECT_EQ (comms.isPeerConnected(), product == 1);
    }
    comms.ipcManager.connectedAsClient = false;
}
