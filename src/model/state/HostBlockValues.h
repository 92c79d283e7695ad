#pragma once
// Records that the host data blocks take from the board tree and the run-time
// state (CDeviceSimulatorHelper computes them in HostBlockValues.cpp). Plain
// packed values; no thread of their own.

#include <cstdint>

#pragma pack(push, 1)
// One slot of the board inventory (DB_BoardCnt).
struct SBoardSlotEntry {
    uint8_t boardSet = 0;       // the expected set, or the present board's own
    uint8_t flags = 0;          // bit 0 online, bit 4 extended, bit 5 slot out of range
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t reserved = 0;
    uint8_t expectedBoardSet = 0;
    uint16_t extendedIndex = 0;
};
#pragma pack(pop)
static_assert(sizeof(SBoardSlotEntry) == 9, "board-slot entry is 9 bytes");

// The capacity record hosts receive: fixed values, whatever the chassis.
struct SCapacityInfo {
    uint32_t values[8] = {40, 40, 40, 0, 4, 40, 40, 40};
};
static_assert(sizeof(SCapacityInfo) == 32, "capacity record is eight 32-bit values");

constexpr uint8_t kBoardSlotFlagOnline = 0x01;
constexpr uint8_t kBoardSlotFlagExtended = 0x10;
constexpr uint8_t kBoardSlotFlagOutOfRange = 0x20;
