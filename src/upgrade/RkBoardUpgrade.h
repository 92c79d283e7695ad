#pragma once
// Stage the front board's and the preview board's Android programs.

#include <string>

#include "upgrade/FwUpgradeBase.h"

class CRKFrontBoardUpgrade : public CFwUpgradeBase {
public:
    CRKFrontBoardUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator);

    void upgrade() override;
    void lockIO(bool) override {}
};

class CRKPreviewBoardUpgrade : public CFwUpgradeBase {
public:
    CRKPreviewBoardUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator);

    void upgrade() override;
    void lockIO(bool) override {}
};
