/*
 * Sets up the front panel as a board whose two slot numbers are equal, marked out of range unless
 * the slot is 0xF8, with two fixed chips.
 */
#include "model/board/FrontPanelSimulator.h"

#include "model/board/JsonValue.h"
#include "util/JsonObject.h"

CFrontPanelSimulator::CFrontPanelSimulator(uint16_t slot, uint8_t boardType, uint8_t boardSet, int32_t online) {
    setIdentity(slot, slot, boardType, 0, boardSet, static_cast<uint8_t>(online), 0, 0);
    setSlotOutOfRange(slot != 0xF8);
    addChip(0, 0, 3);
    addChip(1, 1, 2);
}

JsonValuePtr CFrontPanelSimulator::toJson() const { return makeJson(jsonteardown::object("name", "FrontPanel")); }
