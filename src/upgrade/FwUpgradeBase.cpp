#include "upgrade/FwUpgradeBase.h"

void CUpgradeWorker::process(std::shared_ptr<CBaseEvent> event) {
    if (auto upgrader = std::dynamic_pointer_cast<CFwUpgradeBase>(event)) upgrader->upgrade();
}

bool CUpgradeWorker::canHandle(std::shared_ptr<CBaseEvent> event) {
    if (!event) return false;
    const int32_t t = event->m_type;
    return t == 2 || t == 3 || t == 4 || t == 7;
}
