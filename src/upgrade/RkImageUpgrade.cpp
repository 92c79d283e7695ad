#include "upgrade/RkImageUpgrade.h"

#include "platform/Log.h"

CRKImageLibUpgrade::CRKImageLibUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {}

// Not built yet: the chips are reported failed so the upgrade still ends.
void CRKImageLibUpgrade::upgrade() {
    logging::error("CRKImageLibUpgrade is not available");
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}

CRKImgFwUpgrade::CRKImgFwUpgrade(const std::string& /*path*/, uint16_t requestId, const UploadRoute& route,
        CEventCreator* creator)
    : CFwUpgradeBase({}, nullptr, requestId, route, creator) {}

// Not built yet: the chips are reported failed so the upgrade still ends.
void CRKImgFwUpgrade::upgrade() {
    logging::error("CRKImgFwUpgrade is not available");
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}
