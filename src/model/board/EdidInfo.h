#pragma once
// The 266-byte EDID settings record (refresh rate, size, flag word and the
// raw EDID bytes) kept by the device record, output groups and input videos.

#include <cstdint>

#pragma pack(push, 1)
struct SEdidInfo {
    uint16_t OGEDIDInfo_freq = 0;    // hundredths of a hertz
    uint16_t OGEDIDInfo_width = 0;
    uint16_t OGEDIDInfo_height = 0;
    uint16_t OGEDIDInfo_flag = 0;
    uint8_t reserved[2] = {};
    uint8_t OGEDIDInfo_data[256] = {};
};
#pragma pack(pop)
static_assert(sizeof(SEdidInfo) == 266, "EDID record is 266 bytes");
