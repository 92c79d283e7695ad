#pragma once
// Stages a new program set for the main board's processor from a package
// program (a gzip tar with update.sh).

#include <string>

#include "upgrade/FwUpgradeBase.h"

class CRKMainFwUpgrade : public CFwUpgradeBase {
public:
    CRKMainFwUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator);

    void upgrade() override;
    void lockIO(bool) override {}
};
