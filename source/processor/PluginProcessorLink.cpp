#include "PluginProcessor.h"

#include "common/BoundedXml.h"

// The link: its set-up at every full preparation and the callbacks through which it reaches the
// engine. Every message callback runs on the link's connection thread. A callback decodes and
// checks first and holds engineLinkLock (then the sequencer's own locks) only for the change
// itself; the audio block holds that lock while a peer is connected, so changes land between blocks.

void CairnV1AudioProcessor::setUpLink()
{
    auto& link = communicationManager;

    // The rule for every callback below: it ends soon and waits for nothing but engineLinkLock
    // (and, inside it, the sequencer's locks) - never for the message thread, the disk or the
    // network. Closing the plug-in waits, with no time limit, for a callback in flight, and a host
    // may close it on the message thread, where waiting for work queued there would never end.

    link.ipcManager.registerAsTessary (
        instanceId.load(),
        [this]
        {
            linkConnectedEvent = true;
            tandemManager.hostTransportDueAtLink = true;
        },
        [this]
        {
            // May run twice for one loss; both requests come to the same.
            linkLostEvent = true;
            requestRateJumpForLostLink();
        });
    link.productType = CommunicationManager::tessaryProduct;

    link.onModulatorUpdate = [this] (int address, int targetType, int type, ModulatorProgression& progression, juce::MemoryBlock data)
    {
        if (address < 0 || address > (int) modulators.size())
            return;

        if (address > 0 && (targetType < 0 || targetType > 13))
            return;

        const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);

        if (address == 0)
            tandemManager.pitchSequencer.applyModuleUpdate (type, data, progression);
        else
            modulators[(size_t) address - 1].storeModulator (type, data);
    };

    link.onMidi = [this] (juce::MidiBuffer& midi)
    {
        const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);
        tandemManager.pitchSequencer.queueLinkMidi (midi);
    };

    link.onReverse = [this] (TandemMessage::ReverseMessage reverse)
    {
        const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);
        for (size_t i = 0; i < linkReverseModes.size(); ++i)
            if (reverse.modes[i] >= 0 && reverse.modes[i] <= 2)
                linkReverseModes[i] = reverse.modes[i];
    };

    link.onGlideTime = [this] (double seconds)
    {
        glideSeconds = std::isfinite (seconds) && seconds > 0.0 ? seconds : 0.0;
        glideChanged = true;
    };

    link.onQuantizePitches = [this] (juce::Array<int> pitchClasses)
    {
        const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);
        tandemManager.pitchSequencer.setAllowedPitchClasses (pitchClasses);
    };

    link.onPlayback = [this] (TandemMessage::PlaybackMessage::PlaybackStatus status)
    {
        const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);
        tandemManager.hostTransportDueAtLink = false; // the peer's choice wins over the host's state at the link
        switch (status)
        {
            case TandemMessage::PlaybackMessage::play: tandemManager.pitchSequencer.playSequence (false); break;
            case TandemMessage::PlaybackMessage::pause: tandemManager.pitchSequencer.pauseSequence(); break;
            case TandemMessage::PlaybackMessage::stop: tandemManager.stopSequence(); break;
        }
    };

    link.onPlaybackSync = [this] (TandemMessage::PlaybackSyncMessage::PlaybackSyncType syncType)
    {
        if (syncType < 0 || syncType > 2)
            return;
        const std::lock_guard<std::recursive_mutex> lock (engineLinkLock);
        tandemManager.pitchSequencer.updatePlaybackSyncing ((int) syncType, false);
    };

    link.onParametersRequest = [this]
    {
        TandemMessage reply;
        reply.kind = TandemMessage::Parameters;
        if (const auto xml = getParameterXml())
            reply.parameterXml = xml->toString();
        communicationManager.ipcManager.sendMessageExternal (reply.toMemoryBlock());
    };

    link.onLoadPreset = [this] (juce::String name, juce::String xml)
    {
        // Bounded before it is parsed, so that applying it is short (see the limits' declaration).
        if (! BoundedXml::isMarkupWithin (xml, maxLinkedPresetElements, maxLinkedPresetAttributes))
        {
            juce::Logger::writeToLog ("Tessary link: ignored a preset from the peer: it holds more than "
                                      + juce::String (maxLinkedPresetElements) + " elements or "
                                      + juce::String (maxLinkedPresetAttributes) + " attributes");
            return;
        }

        // The loopers keep playing.
        loadPreset (std::move (name), std::move (xml), false);
    };

    link.onStateRequest = [this] (CommunicationManager::StateReply reply)
    {
        auto module = tandemManager.pitchSequencer.getFirstModuleReport();
        const auto looperCount = looperBufferNumberParam != nullptr ? juce::roundToInt (looperBufferNumberParam->get()) : 3;
        reply (module.type, std::move (module.settings),
               modulators[0].modulatorType, modulators[0].serializeModulator(),
               modulators[1].modulatorType, modulators[1].serializeModulator(),
               modulators[2].modulatorType, modulators[2].serializeModulator(),
               modulators[3].modulatorType, modulators[3].serializeModulator(),
               looperCount);
    };
}

void CairnV1AudioProcessor::requestRateJumpForLostLink()
{
    rateJumpRequested = true;
}
