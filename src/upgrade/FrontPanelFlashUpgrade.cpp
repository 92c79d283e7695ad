#include "upgrade/FrontPanelFlashUpgrade.h"

#include "platform/Log.h"

CFrontPanelFontUpgrade::CFrontPanelFontUpgrade(const std::string& /*path*/, uint16_t requestId, const UploadRoute& route,
        CEventCreator* creator)
    : CFwUpgradeBase({}, nullptr, requestId, route, creator) {}

// Not built yet: the chips are reported failed so the upgrade still ends.
void CFrontPanelFontUpgrade::upgrade() {
    logging::error("CFrontPanelFontUpgrade is not available");
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}

CFrontPanelLogoUpgrade::CFrontPanelLogoUpgrade(const std::string& /*path*/, uint16_t requestId, const UploadRoute& route,
        CEventCreator* creator)
    : CFwUpgradeBase({}, nullptr, requestId, route, creator) {}

// Not built yet: the chips are reported failed so the upgrade still ends.
void CFrontPanelLogoUpgrade::upgrade() {
    logging::error("CFrontPanelLogoUpgrade is not available");
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}
