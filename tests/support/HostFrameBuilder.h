#pragma once
// Builds host command frames for tests: header fields, payload and the 7-bit
// checksum, and slices of a larger frame.

#include <cstdint>
#include <vector>

namespace testsupport {

struct HostFrameSpec {
    uint16_t mainType = 0x0001;
    uint8_t subCmdNum = 0;
    uint16_t cascadeIndex = 0;
    uint16_t targetIndex = 0xFFFF;
    uint8_t flags = 0;
    uint16_t requestId = 0;
    bool withChecksum = true;
    std::vector<uint8_t> targetBitmap;  // long header only (32 bytes)
};

// The 7-bit checksum byte (bit 7 set) of a frame, byte 11 counted as 0.
inline uint8_t hostChecksumByte(const std::vector<uint8_t>& frame) {
    unsigned sum = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        if (i != 11) sum += frame[i];
    }
    return static_cast<uint8_t>(0x80 | (sum & 0x7F));
}

inline std::vector<uint8_t> buildHostFrame(const HostFrameSpec& spec, const std::vector<uint8_t>& payload) {
    const size_t headerLen = (spec.flags & 0x01) ? 48 : 16;
    std::vector<uint8_t> f(headerLen + payload.size(), 0);
    const size_t length = f.size();
    f[0] = static_cast<uint8_t>(spec.mainType & 0xFF);
    f[1] = static_cast<uint8_t>(spec.mainType >> 8);
    f[2] = spec.subCmdNum;
    f[3] = static_cast<uint8_t>(length & 0xFF);
    f[4] = static_cast<uint8_t>((length >> 8) & 0xFF);
    f[5] = static_cast<uint8_t>(spec.cascadeIndex & 0xFF);
    f[6] = static_cast<uint8_t>(spec.cascadeIndex >> 8);
    f[7] = static_cast<uint8_t>(spec.targetIndex & 0xFF);
    f[8] = static_cast<uint8_t>(spec.targetIndex >> 8);
    f[9] = spec.flags;
    f[12] = static_cast<uint8_t>(spec.requestId & 0xFF);
    f[13] = static_cast<uint8_t>(spec.requestId >> 8);
    if (headerLen == 48) {
        for (size_t i = 0; i < spec.targetBitmap.size() && i < 32; ++i) f[16 + i] = spec.targetBitmap[i];
    }
    for (size_t i = 0; i < payload.size(); ++i) f[headerLen + i] = payload[i];
    if (spec.withChecksum) f[11] = hostChecksumByte(f);
    return f;
}

// A command frame for this device (target 0), by default with request id
// 0x1234, as the command tests send them.
inline std::vector<uint8_t> buildCommandFrame(uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload,
                                              uint8_t flags, uint16_t requestId = 0x1234) {
    HostFrameSpec spec;
    spec.mainType = mainType;
    spec.subCmdNum = sub;
    spec.targetIndex = 0;
    spec.flags = flags;
    spec.requestId = requestId;
    return buildHostFrame(spec, payload);
}

// A quick-file command's 36-byte head: the info byte the answer echoes,
// then at 24 the start, at 28 the length and at 32 the word (the file's
// size or check), little-endian.
inline std::vector<uint8_t> quickFileHead(uint32_t start, uint32_t len, uint32_t word, uint8_t info = 0) {
    std::vector<uint8_t> b(36, 0);
    b[2] = info;
    for (int i = 0; i < 4; ++i) {
        b[24 + i] = static_cast<uint8_t>(start >> (8 * i));
        b[28 + i] = static_cast<uint8_t>(len >> (8 * i));
        b[32 + i] = static_cast<uint8_t>(word >> (8 * i));
    }
    return b;
}

// One slice of a sliced frame: header (flags | 0x80), a 12-byte slice header
// (sliceHeaderLen 12, totalLen, count, index), then the slice's payload.
inline std::vector<uint8_t> buildSlice(HostFrameSpec spec, uint32_t totalLen, uint16_t count, uint16_t index,
                                       const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> body(12 + payload.size(), 0);
    body[0] = 12;
    body[4] = static_cast<uint8_t>(totalLen & 0xFF);
    body[5] = static_cast<uint8_t>((totalLen >> 8) & 0xFF);
    body[6] = static_cast<uint8_t>((totalLen >> 16) & 0xFF);
    body[7] = static_cast<uint8_t>((totalLen >> 24) & 0xFF);
    body[8] = static_cast<uint8_t>(count & 0xFF);
    body[9] = static_cast<uint8_t>(count >> 8);
    body[10] = static_cast<uint8_t>(index & 0xFF);
    body[11] = static_cast<uint8_t>(index >> 8);
    for (size_t i = 0; i < payload.size(); ++i) body[12 + i] = payload[i];
    spec.flags |= 0x80;
    return buildHostFrame(spec, body);
}

// The cascade controller's USB status (0x0042) with the downstream link up.
inline std::vector<uint8_t> cascadeDownstreamLinkUp() {
    std::vector<uint8_t> payload(12, 0);
    payload[0] = 1;
    payload[1] = 1;
    return buildHostFrame(HostFrameSpec{.mainType = 0x0042, .subCmdNum = 0, .targetBitmap = {}}, payload);
}

}  // namespace testsupport
