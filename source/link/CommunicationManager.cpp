/*
 * Connects the pipe to the callback slots. A received message enters dispatch, which chooses by
 * productType: one type takes the State and Parameters answers, the other two pass requests and
 * updates through route, and an unknown type drops everything. A state request travels back the
 * same way: its callback receives a reply function that ends in sendCurrentState, which packs the
 * values into a State message for the peer.
 */
#include "CommunicationManager.h"

CommunicationManager::CommunicationManager()
{
    // The handler captures this, so the pipe has to be shut down before the manager goes away; the
    // destructor sees to that.
    ipcManager.onMessage = [this] (TandemMessage message) { dispatch (std::move (message)); };
}

CommunicationManager::~CommunicationManager()
{
    shutdown();
}

void CommunicationManager::shutdown()
{
    ipcManager.shutdown();
}

bool CommunicationManager::isPeerConnected() const noexcept
{
    // This product type is connected as the pipe's client, which has its own flag; the other types
    // read the general one.
    if (productType.load (std::memory_order_relaxed) == vantor)
        return ipcManager.connectedAsClient.load (std::memory_order_relaxed);
    return ipcManager.connected.load (std::memory_order_relaxed);
}

void CommunicationManager::dispatch (TandemMessage message)
{
    switch (productType.load())
    {
        case tessaryProduct: handleTessaryMessage (std::move (message)); break;
        case quillonProduct: handleQuillonMessage (std::move (message)); break;

        case vantor:
            if (message.kind == TandemMessage::State)
            {
                // Index 0 is the module and 1 to 4 are the modulator slots, the order in which
                // sendCurrentState fills both arrays.
                const auto& d = message.stateData;
                const auto& t = message.stateTypes;
                onState (t[0], d[0], t[1], d[1], t[2], d[2], t[3], d[3], t[4], d[4], message.looperCount);
            }
            else if (message.kind == TandemMessage::Parameters && onParameters)
            {
                // One request, one answer: the slot empties itself.
                const auto callback = onParameters.copy();
                // The callback is copied out first because clearing the slot would lose it.
                // Clearing comes before the call, so a callback that installs another for a new
                // request does not have it wiped on return.
                onParameters = nullptr;
                callback (message.parameterXml);
            }
            break;

        default:
            break;
    }
}

void CommunicationManager::handleTessaryMessage (TandemMessage message)
{
    // The reply captures this and may be kept by whoever receives it, so it must not be called
    // once this manager is destroyed.
    route (message, [this] (int moduleType, juce::MemoryBlock moduleData, int type1, juce::MemoryBlock data1,
                            int type2, juce::MemoryBlock data2, int type3, juce::MemoryBlock data3,
                            int type4, juce::MemoryBlock data4, int looperCount)
    {
        sendCurrentState (moduleType, std::move (moduleData), type1, std::move (data1), type2, std::move (data2),
                          type3, std::move (data3), type4, std::move (data4), looperCount);
    });
}

void CommunicationManager::handleQuillonMessage (TandemMessage message)
{
    route (message, [this] (int moduleType, juce::MemoryBlock moduleData, int type1, juce::MemoryBlock data1,
                            int type2, juce::MemoryBlock data2, int type3, juce::MemoryBlock data3,
                            int type4, juce::MemoryBlock data4, int looperCount)
    {
        sendCurrentState (moduleType, std::move (moduleData), type1, std::move (data1), type2, std::move (data2),
                          type3, std::move (data3), type4, std::move (data4), looperCount);
    });
}

void CommunicationManager::route (TandemMessage& message, StateReply reply)
{
    switch (message.kind)
    {
        case TandemMessage::ModulatorUpdate:
            // The progression is passed by reference into this message, so changes made by the
            // callback end with it; the data block is handed over as a separate copy.
            onModulatorUpdate (message.address, message.targetType, message.type, message.progression, juce::MemoryBlock (message.data));
            break;
        case TandemMessage::StateRequest: onStateRequest (std::move (reply)); break;
        case TandemMessage::Midi:
        {
            // The callback may alter the buffer it is given, so it works on a copy and the message
            // stays as received.
            auto midi = message.midi;
            onMidi (midi);
            break;
        }
        case TandemMessage::Reverse: onReverse (message.reverse); break;
        case TandemMessage::GlideTime: onGlideTime (message.glideSeconds); break;
        case TandemMessage::QuantizePitches: onQuantizePitches (message.pitchClasses); break;
        case TandemMessage::Playback: onPlayback (message.playbackStatus); break;
        case TandemMessage::PlaybackSync: onPlaybackSync (message.playbackSyncType); break;
        case TandemMessage::ParametersRequest: onParametersRequest(); break;
        case TandemMessage::LoadPreset: onLoadPreset (message.presetName, message.presetXml); break;
        // State and Parameters end here: they are answers, which dispatch handles for the
        // requesting side only.
        default: break;
    }
}

void CommunicationManager::sendCurrentState (int moduleType, juce::MemoryBlock moduleData, int type1, juce::MemoryBlock data1,
                                             int type2, juce::MemoryBlock data2, int type3, juce::MemoryBlock data3,
                                             int type4, juce::MemoryBlock data4, int looperCount)
{
    TandemMessage state;
    state.kind = TandemMessage::State;
    // Types and blocks are matched by position alone, so both lists must keep the same order as
    // each other and as the unpacking in dispatch.
    state.stateTypes = { moduleType, type1, type2, type3, type4 };
    state.stateData = { std::move (moduleData), std::move (data1), std::move (data2), std::move (data3), std::move (data4) };
    state.looperCount = looperCount;
    ipcManager.sendMessageExternal (state.toMemoryBlock());
}
