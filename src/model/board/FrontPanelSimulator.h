#pragma once
// The fixed front panel in slot 0xF8. Main event-loop thread.

#include "model/board/SubBoardSimulator.h"

class CFrontPanelSimulator : public CSubBoardSimulator {
public:
    CFrontPanelSimulator(uint16_t slot, uint8_t boardType, uint8_t boardSet, int32_t online);
    std::string getName() const override { return "FRONT_PANEL_SIMULATOR"; }
    JsonValuePtr toJson() const override;
};
