#pragma once
// Flash operations for chips behind the microcontrollers: the 23-byte
// flash-operation head (slot, board type, selection, target, chip index,
// operation, address, length) with its data, wrapped into a microcontroller
// frame (command 6, total length, checksum with bit 7 set) and sent to the
// front-panel, power-board or main-board microcontroller as an upgrade frame,
// which still passes while an upgrader holds the line. Any thread; no state.

#include <cstddef>
#include <cstdint>
#include <vector>

class CDeviceSimulator;
class IFrameOutput;

struct SFlashOp {
    static constexpr uint8_t kCheck = 4;
    static constexpr uint8_t kEraseFiles = 33;
    static constexpr uint8_t kErase = 36;
    static constexpr uint8_t kRead256 = 67;
    static constexpr uint8_t kRead1024 = 68;
    static constexpr uint8_t kWrite256 = 133;
    static constexpr uint8_t kWrite1024 = 134;
    static constexpr uint8_t kTargetChipType2 = 2;
    static constexpr uint8_t kTargetChipType1 = 3;
    static constexpr size_t kHeadLength = 23;
    static constexpr size_t kMaxData = 1024;

    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t selection = 0;
    uint8_t target = kTargetChipType2;
    uint8_t chipIdx = 0;
    uint8_t operation = 0;
    uint32_t address = 0;
    uint32_t length = 0;
};

// The payload: the head, then for a check the CRC-32 (4 bytes), for any
// other operation the low 16 bits of the length in data bytes (at most
// 1024, zero-filled when `data` holds fewer).
std::vector<uint8_t> buildFlashOpPayload(const SFlashOp& op, const uint8_t* data = nullptr, size_t dataLength = 0,
                                         uint32_t crc = 0);
// The microcontroller frame around a payload; empty for a payload that
// does not fit the 16 KiB frame.
std::vector<uint8_t> buildFlashOpFrame(const uint8_t* payload, uint16_t payloadLength);

// Sent through `output`; null payloads send nothing.
void OpFrontPanelFlash(IFrameOutput& output, uint16_t payloadLength, const uint8_t* payload);
void OpPowerBoardFlash(IFrameOutput& output, uint16_t payloadLength, const uint8_t* payload);
void OpMainArmBoardFlash(IFrameOutput& output, uint16_t payloadLength, const uint8_t* payload);

// A chip of device chip type 1 through the FPGA: the microcontroller code
// mapped to the FPGA's (4 -> 135, 36 -> 50, 67 -> 86, 133 -> 134, else 0);
// the board is looked up in the tree handed in.
void flashThroughFpga(IFrameOutput& output, const CDeviceSimulator& tree, const uint8_t* payload, size_t length);
