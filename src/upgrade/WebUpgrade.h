#pragma once
// Stages the device's web pages from a package program.

#include <string>

#include "upgrade/FwUpgradeBase.h"

class CWEBUpgrade : public CFwUpgradeBase {
public:
    CWEBUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator);

    void upgrade() override;
    void lockIO(bool) override {}
};
