#pragma once
// The header of every host frame and the answer header of frames to hosts,
// defined once here because the core framers (TCP, serial, slices) read them
// as well as the protocol's command classes. Packed little-endian records;
// plain values.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct SHostFrameHeader {
    uint16_t mainType;      // high byte the command class, low byte the command
    uint8_t subCmdNum;
    uint16_t length;        // the whole frame, header included
    uint16_t cascadeIndex;
    uint16_t targetIndex;   // 0xFFFF: every device
    uint8_t flags;
    uint8_t reserved10;
    uint8_t checksum;       // bit 7: present; bits 0-6: the 7-bit sum
    uint16_t requestId;
    uint16_t reserved14;
};

struct SHostFrameLongHeader {
    SHostFrameHeader head;
    uint8_t targetBitmap[32];  // bit n selects cascade index n
};

struct SArmToHostHeader {
    uint16_t type;
    uint8_t subType;
    uint16_t length;  // header included
    uint16_t zero;
    uint8_t checksum;  // 8-bit sum of the frame with this byte as 0, bit 7 set
};
#pragma pack(pop)

static_assert(sizeof(SHostFrameHeader) == 16, "host frame header is 16 bytes");
static_assert(sizeof(SHostFrameLongHeader) == 48, "long host frame header is 48 bytes");
static_assert(sizeof(SArmToHostHeader) == 8, "answer header is 8 bytes");
static_assert(offsetof(SHostFrameHeader, length) == 3, "frame length at 3");
static_assert(offsetof(SHostFrameHeader, cascadeIndex) == 5, "cascade index at 5");
static_assert(offsetof(SHostFrameHeader, targetIndex) == 7, "target index at 7");
static_assert(offsetof(SHostFrameHeader, flags) == 9, "flags at 9");
static_assert(offsetof(SHostFrameHeader, checksum) == 11, "checksum at 11");
static_assert(offsetof(SHostFrameHeader, requestId) == 12, "request id at 12");
static_assert(offsetof(SHostFrameLongHeader, targetBitmap) == 16, "target bitmap at 16");
static_assert(offsetof(SArmToHostHeader, length) == 3, "answer length at 3");
static_assert(offsetof(SArmToHostHeader, checksum) == 7, "answer checksum at 7");

// Field offsets for framers that look at a header before it is whole.
constexpr size_t kHostLengthAt = offsetof(SHostFrameHeader, length);
constexpr size_t kHostFlagsAt = offsetof(SHostFrameHeader, flags);
constexpr size_t kHostChecksumAt = offsetof(SHostFrameHeader, checksum);
constexpr size_t kHostRequestIdAt = offsetof(SHostFrameHeader, requestId);
constexpr size_t kHostTargetBitmapAt = offsetof(SHostFrameLongHeader, targetBitmap);
constexpr size_t kArmToHostChecksumAt = offsetof(SArmToHostHeader, checksum);

// Flag bits of byte 9.
constexpr uint8_t kHostFlagLongHeader = 0x01;
constexpr uint8_t kHostFlagImmediateAnswer = 0x04;
constexpr uint8_t kHostFlagEnciphered = 0x08;
constexpr uint8_t kHostFlagLargeAnswer = 0x40;
constexpr uint8_t kHostFlagSlice = 0x80;

constexpr uint16_t kShortHostHeaderLen = 16;
constexpr uint16_t kLongHostHeaderLen = 48;

// The header length the flags byte announces.
constexpr uint16_t hostHeaderLength(uint8_t flags) {
    return (flags & kHostFlagLongHeader) ? kLongHostHeaderLen : kShortHostHeaderLen;
}
