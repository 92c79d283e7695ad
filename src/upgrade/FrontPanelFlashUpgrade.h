#pragma once
// Writes the front panel's font library or logo picture into its flash.

#include <string>

#include "upgrade/FwUpgradeBase.h"

class CFrontPanelFontUpgrade : public CFwUpgradeBase {
public:
    CFrontPanelFontUpgrade(const std::string& path, uint16_t requestId, const UploadRoute& route, CEventCreator* creator);

    void upgrade() override;
    void lockIO(bool) override {}
};

class CFrontPanelLogoUpgrade : public CFwUpgradeBase {
public:
    CFrontPanelLogoUpgrade(const std::string& path, uint16_t requestId, const UploadRoute& route, CEventCreator* creator);

    void upgrade() override;
    void lockIO(bool) override {}
};
