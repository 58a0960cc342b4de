#pragma once

#include <juce_core/juce_core.h>
#include <functional>

#include "IpcManager.h"
#include "LinkCallback.h"
#include "TandemMessage.h"

// The link as the processor sees it: the pipe manager, one callback slot per message kind, the
// routing of received messages to those slots by product type, and the State reply.
class CommunicationManager
{
public:
    enum ProductType { unknownProduct = 0, vantor = 1, tessaryProduct = 2, quillonProduct = 3 };

    // 0 the pitch module, 1 to 4 the modulator slots.
    using ModulatorAddress = int;

    // Sends one State message: the module's and the four modulators' types and blocks, then the looper count.
    using StateReply = std::function<void (int, juce::MemoryBlock, int, juce::MemoryBlock, int, juce::MemoryBlock,
                                           int, juce::MemoryBlock, int, juce::MemoryBlock, int)>;

    CommunicationManager();
    ~CommunicationManager();

    // The one test of whether a peer is connected; lock-free, for every thread.
    bool isPeerConnected() const noexcept;

    // Stops every job and the pipe; after it no callback runs. The destructor calls it too.
    void shutdown();

    void sendCurrentState (int moduleType, juce::MemoryBlock moduleData, int type1, juce::MemoryBlock data1,
                           int type2, juce::MemoryBlock data2, int type3, juce::MemoryBlock data3,
                           int type4, juce::MemoryBlock data4, int looperCount);

    void handleTessaryMessage (TandemMessage message);
    void handleQuillonMessage (TandemMessage message);

    std::atomic<int> productType { unknownProduct };

    LinkCallback<void (ModulatorAddress, int, int, ModulatorProgression&, juce::MemoryBlock)> onModulatorUpdate;
    LinkCallback<void (juce::MidiBuffer&)> onMidi;
    LinkCallback<void (TandemMessage::ReverseMessage)> onReverse;
    LinkCallback<void (juce::Array<int>)> onQuantizePitches;
    LinkCallback<void (double)> onGlideTime;
    LinkCallback<void (TandemMessage::PlaybackMessage::PlaybackStatus)> onPlayback;
    LinkCallback<void (TandemMessage::PlaybackSyncMessage::PlaybackSyncType)> onPlaybackSync;
    LinkCallback<void()> onParametersRequest;
    LinkCallback<void (juce::String, juce::String)> onLoadPreset;
    LinkCallback<void (StateReply)> onStateRequest;
    LinkCallback<void (int, juce::MemoryBlock, int, juce::MemoryBlock, int, juce::MemoryBlock, int, juce::MemoryBlock,
                       int, juce::MemoryBlock, int)> onState;
    LinkCallback<void (juce::String)> onParameters;

    // After the slots and the type its threads use, so that those outlive it (shutdown joins them first anyway).
    IpcManager ipcManager;

private:
    void dispatch (TandemMessage message);
    void route (TandemMessage& message, StateReply reply);
};
