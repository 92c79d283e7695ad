#include "upgrade/UpgradeManager.h"

CUpgradeManager::CUpgradeManager() = default;

CUpgradeManager::~CUpgradeManager() = default;

bool CUpgradeManager::isSerialIOLocked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_upgrading;  // no upgrade runs yet
}

void CUpgradeManager::onEventFinished(std::shared_ptr<CBaseEvent>) {}
