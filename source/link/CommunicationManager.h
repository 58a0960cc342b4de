#pragma once

#include <juce_core/juce_core.h>
#include <functional>

#include "IpcManager.h"

// The link as the processor sees it: the pipe manager plus one callback slot per message kind.
class CommunicationManager
{
public:
    enum ProductType { unknownProduct = 0, vantor = 1, tessaryProduct = 2 };

    CommunicationManager();
    ~CommunicationManager();

    bool isPeerConnected() const noexcept;

    // Stops every job and the pipe; after it no callback runs. The destructor calls it too.
    void shutdown();

    IpcManager ipcManager;
    std::atomic<int> productType { unknownProduct };
};
