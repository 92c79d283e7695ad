#pragma once
// The identity of one input video, as layers, hot-backup pairs, the audio
// source and the EDID target name it. Plain data; copied freely.

#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct SVideoId {
    uint16_t boardSlot = 0;
    uint8_t boardType = 0;
    uint8_t boardIdx = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;

    // The low 48 bits of a 64-bit value carry the six bytes, first byte lowest.
    static SVideoId fromU64(uint64_t value) {
        SVideoId id;
        std::memcpy(static_cast<void*>(&id), &value, sizeof(id));
        return id;
    }
    uint64_t toU64() const {
        uint64_t value = 0;
        std::memcpy(&value, this, sizeof(*this));
        return value;
    }
    bool operator==(const SVideoId& other) const { return std::memcmp(this, &other, sizeof(*this)) == 0; }
    bool operator!=(const SVideoId& other) const { return !(*this == other); }
};
#pragma pack(pop)
static_assert(sizeof(SVideoId) == 6, "SVideoId is a 6-byte record");
