#include "upgrade/FlashBoardFwUpgrade.h"

#include "platform/Log.h"

CFlashBoardFwUpgrade::CFlashBoardFwUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {}

// Not built yet: the chips are reported failed so the upgrade still ends.
void CFlashBoardFwUpgrade::upgrade() {
    logging::error("CFlashBoardFwUpgrade is not available");
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}
