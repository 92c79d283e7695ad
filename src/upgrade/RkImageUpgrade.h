#pragma once
// Replace the image-library application, or hand a whole system image to
// the platform's update service.

#include <string>

#include "upgrade/FwUpgradeBase.h"

class CRKImageLibUpgrade : public CFwUpgradeBase {
public:
    CRKImageLibUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator);

    void upgrade() override;
    void lockIO(bool) override {}
};

class CRKImgFwUpgrade : public CFwUpgradeBase {
public:
    CRKImgFwUpgrade(const std::string& path, uint16_t requestId, const UploadRoute& route, CEventCreator* creator);

    void upgrade() override;
    void lockIO(bool) override {}
};
