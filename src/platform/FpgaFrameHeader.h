#pragma once
// The 16-byte header of every FPGA frame, both directions. Defined here, in
// the lowest layer, because the simulated FPGA reads and writes it too; the
// frame builders reach it through fpga/FpgaFrameBuilder.h. Plain value.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct SFpgaFrameHeader {
    uint8_t lead;         // always 0x01
    uint16_t slot;        // destination slot; 0x00F0 the main board
    uint8_t interval;     // repeats the builder's pacing where a command says so
    uint8_t groupFlag;    // 1: the frame concerns the group of byte 5
    uint8_t group;        // output group number on the FPGA
    uint8_t boardType;    // destination board type; 0xF0 the main board
    uint8_t chipIdx;      // destination chip
    uint8_t reserved[6];
    uint16_t dataLength;  // bytes from offset 16 (the command code) to the end
};
#pragma pack(pop)
static_assert(sizeof(SFpgaFrameHeader) == 16, "FPGA frame header is 16 bytes");
static_assert(offsetof(SFpgaFrameHeader, dataLength) == 14, "data length at 14");

constexpr uint8_t kFpgaFrameLead = 0x01;   // frames to the FPGA
constexpr uint8_t kFpgaReplyLead = 0x02;   // frames from the FPGA on the SPI read path
constexpr size_t kFpgaFrameHeaderSize = sizeof(SFpgaFrameHeader);
constexpr size_t kFpgaCommandOffset = 16;  // command code; its data follows at 17
