#pragma once
// One board's record in the FPGA's status answer, as the board tree takes it
// (3509 bytes, packed little-endian). Plain data; thread-safe to read.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/Wire.h"

#pragma pack(push, 1)
struct SFpgaBoardInfo {
    uint8_t bytes[3509];

    static constexpr size_t kSize = 3509;
    static constexpr size_t kSlot = 2;
    static constexpr size_t kValid = 4;
    static constexpr size_t kBoardType = 8;
    static constexpr size_t kChipIdx = 9;
    static constexpr size_t kFlashStatus = 17;
    static constexpr size_t kTemperature = 18;
    static constexpr size_t kBody = 32;
    static constexpr size_t kExtendedFlag = 3488;  // also "no chip entry"
    static constexpr size_t kWord2 = 3492;
    static constexpr size_t kVersionPresent = 3496;
    static constexpr size_t kTemperaturePresent = 3500;
    static constexpr size_t kExtendedIndex = 3504;
    static constexpr size_t kFpgaSlot = 3506;
    static constexpr size_t kFpgaBoardType = 3508;

    // Reads past the end give 0, so a short layout never reads out of bounds.
    uint8_t u8(size_t off) const { return off < kSize ? bytes[off] : 0; }
    uint16_t u16(size_t off) const { return wire::ByteReader(bytes, kSize).padded16(off); }
    uint32_t u32(size_t off) const { return wire::ByteReader(bytes, kSize).padded32(off); }
    // Writes keep to the record: the bytes that would pass its end are dropped.
    void set8(size_t off, uint8_t v) {
        if (off < kSize) bytes[off] = v;
    }
    void set16(size_t off, uint16_t v) {
        uint8_t b[2];
        wire::store16(b, v);
        for (size_t i = 0; i < 2; ++i) set8(off + i, b[i]);
    }
    void set32(size_t off, uint32_t v) {
        uint8_t b[4];
        wire::store32(b, v);
        for (size_t i = 0; i < 4; ++i) set8(off + i, b[i]);
    }

    uint16_t slot() const { return u16(kSlot); }
    bool valid() const { return (u8(kValid) & 1) != 0; }
    uint8_t boardType() const { return u8(kBoardType); }
    uint8_t chipIdx() const { return u8(kChipIdx); }
    uint32_t extendedFlag() const { return u32(kExtendedFlag); }
    uint32_t versionPresent() const { return u32(kVersionPresent); }
    uint32_t temperaturePresent() const { return u32(kTemperaturePresent); }
    uint16_t extendedIndex() const { return u16(kExtendedIndex); }
    uint8_t fpgaSlot() const { return u8(kFpgaSlot); }
    uint8_t fpgaBoardType() const { return u8(kFpgaBoardType); }
};
#pragma pack(pop)
static_assert(sizeof(SFpgaBoardInfo) == 3509, "board-info record is 3509 bytes");

inline SFpgaBoardInfo makeEmptyBoardInfo() {
    SFpgaBoardInfo info;
    std::memset(info.bytes, 0, sizeof(info.bytes));
    return info;
}
