#pragma once
// Writes one package program into the flash chips of the boards behind a
// microcontroller or the FPGA.

#include <string>

#include "upgrade/FwUpgradeBase.h"

class CFlashBoardFwUpgrade : public CFwUpgradeBase {
public:
    CFlashBoardFwUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator);

    void upgrade() override;
    void lockIO(bool) override {}
};
