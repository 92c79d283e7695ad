#include "upgrade/WebUpgrade.h"

#include "platform/Log.h"

CWEBUpgrade::CWEBUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {}

// Not built yet: the chips are reported failed so the upgrade still ends.
void CWEBUpgrade::upgrade() {
    logging::error("CWEBUpgrade is not available");
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}
