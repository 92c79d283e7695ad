/*
 * Builds the raw board records that tests feed to the device tree, so that byte offsets are
 * written down in one place. Each special builder starts from record(), which fills the head and
 * trailer, and then adds the payload for its kind of board. Fields not set keep the value from
 * makeEmptyBoardInfo().
 */
#pragma once
// Helpers of the board tests: record builders and a log capture.

#include <memory>
#include <string>
#include <vector>


#include "support/LogCapture.h"
#include "model/DeviceModel.h"
#include "model/board/BoardEnvironment.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/FpgaBoardInfo.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace boardtest {

using LogCapture = testsupport::LogCapture;

// Slot and type are written twice, as the board's own and as the FPGA's, so the two agree unless a
// test changes one. With valid = false the record reports an empty slot.
inline SFpgaBoardInfo record(uint16_t slot, uint8_t type, uint8_t chip = 0, bool valid = true) {
    SFpgaBoardInfo r = makeEmptyBoardInfo();
    r.set16(SFpgaBoardInfo::kSlot, slot);
    r.set8(SFpgaBoardInfo::kValid, valid ? 1 : 0);
    r.set8(SFpgaBoardInfo::kBoardType, type);
    r.set8(SFpgaBoardInfo::kChipIdx, chip);
    r.set16(SFpgaBoardInfo::kFpgaSlot, slot);
    r.set8(SFpgaBoardInfo::kFpgaBoardType, type);
    return r;
}

// A main-board record: input slots [inStart, inStart + inCount), output
// slots [outStart, outStart + outCount).
inline SFpgaBoardInfo mainRecord(uint16_t inStart, uint16_t inCount, uint16_t outStart, uint16_t outCount) {
    // The input fields are stored low and the output fields aren't: for (16, 4, 24, 4) offset 34
    // gets 3 and 38 gets 18, but 40 gets 4 and 44 gets 27. The input count must be at least 1.
    SFpgaBoardInfo r = record(0xF0, 0xF0);
    r.set16(34, inCount - 1);
    r.set16(36, inStart);
    r.set16(38, inStart + inCount - 2);
    r.set16(40, outCount);
    r.set16(42, outStart);
    r.set16(44, outStart + outCount - 1);
    return r;
}

struct InputEntry {
    uint8_t videoType;
    uint8_t videoIdx;
    uint8_t flags;
    uint32_t period;
    uint16_t width;
    uint16_t height;
};

inline SFpgaBoardInfo inputRecord(uint16_t slot, const std::vector<InputEntry>& entries, uint8_t count) {
    SFpgaBoardInfo r = record(slot, 0x11);
    // The count is given separately from the entries, so a test has to keep the two in step.
    r.set8(32, count);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = 40 + 16 * i;
        r.set8(e, entries[i].videoType);
        r.set8(e + 1, entries[i].videoIdx);
        r.set8(e + 2, entries[i].flags);
        r.set32(e + 3, entries[i].period);
        // Height comes before width in the record, the reverse of the order in InputEntry.
        r.set16(e + 11, entries[i].height);
        r.set16(e + 13, entries[i].width);
    }
    return r;
}

inline SFpgaBoardInfo netportRecord(uint16_t slot, uint8_t count1, uint16_t mask1, uint8_t count2, uint16_t mask2) {
    SFpgaBoardInfo r = record(slot, 0x84);
    // Two blocks of the same layout, 32 bytes apart.
    r.set8(32, count1);
    r.set16(36, 1);
    r.set16(38, mask1);
    r.set8(64, count2);
    r.set16(68, 1);
    r.set16(70, mask2);
    return r;
}

inline SFpgaBoardInfo fiberRecord(uint16_t slot, uint8_t fibers, uint8_t perFiber) {
    SFpgaBoardInfo r = record(slot, 0x87);
    r.set8(32, fibers);
    r.set8(36, perFiber);
    return r;
}

}  // namespace boardtest
