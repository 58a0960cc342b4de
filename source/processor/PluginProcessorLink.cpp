#include "PluginProcessor.h"

// The link: its set-up at the first preparation and the callbacks through which it reaches the engine.

void CairnV1AudioProcessor::setUpLink()
{
    // The link's callbacks stay without effect until the processor answers link messages.
    communicationManager.ipcManager.registerAsTessary (instanceId.load(), [] {}, [] {});
    communicationManager.productType = CommunicationManager::tessaryProduct;
}

void CairnV1AudioProcessor::requestRateJumpForLostLink()
{
    rateJumpRequested = true;
}
