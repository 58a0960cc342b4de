#include "CommunicationManager.h"

CommunicationManager::CommunicationManager() = default;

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
    if (productType.load (std::memory_order_relaxed) == vantor)
        return ipcManager.connectedAsClient.load (std::memory_order_relaxed);
    return ipcManager.connected.load (std::memory_order_relaxed);
}
