#pragma once
// Little-endian reads from captured bytes, checked against the vector's end
// (a test reading past what arrived fails with an exception, never reads
// beyond the buffer).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

inline uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

}  // namespace testsupport
