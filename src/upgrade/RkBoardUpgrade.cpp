#include "upgrade/RkBoardUpgrade.h"

#include "platform/Log.h"

CRKFrontBoardUpgrade::CRKFrontBoardUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {}

// Not built yet: the chips are reported failed so the upgrade still ends.
void CRKFrontBoardUpgrade::upgrade() {
    logging::error("CRKFrontBoardUpgrade is not available");
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}

CRKPreviewBoardUpgrade::CRKPreviewBoardUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {}

// Not built yet: the chips are reported failed so the upgrade still ends.
void CRKPreviewBoardUpgrade::upgrade() {
    logging::error("CRKPreviewBoardUpgrade is not available");
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}
