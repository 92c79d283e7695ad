/*
 * Computes the common CRC-32 over memory blocks, stream ranges and whole files, leaving the work
 * to zlib. CCrc32 carries its register in m_state between calls, so a long input can be given in
 * pieces, while the stream functions keep no state but move the stream's read position.
 */
#include "util/Crc32.h"

#include <zlib.h>

#include <vector>

#include "platform/Log.h"

namespace {

// Reverses the lowest bits of value: with 8 bits, 0x01 becomes 0x80.
uint32_t reflect(uint32_t value, int bits) {
    uint32_t out = 0;
    for (int i = 0; i < bits; ++i) {
        if (value & (1u << i)) out |= 1u << (bits - 1 - i);
    }
    return out;
}

}  // namespace

void CCrc32::makeTable(uint32_t table[256]) {
    for (uint32_t i = 0; i < 256; ++i) {
        // Works on the reversed index with the highest bit first, then reverses the result. Index
        // 128 becomes 0x01000000, meets the polynomial at the eighth shift and gives 0xEDB88320.
        uint32_t c = reflect(i, 8) << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        table[i] = reflect(c, 32);
    }
}

// Returns the CRC of all bytes since the last reset; pass reset as false to continue. A reset
// without data returns 0.
uint32_t CCrc32::update(const void* data, uint32_t len, bool reset) {
    if (reset) m_state = 0xFFFFFFFF;
    // zlib computes the same table-driven CRC, only faster (braided / vector
    // code); its interface takes and gives the complemented register.
    if (len > 0 && data != nullptr) {
        m_state = ~static_cast<uint32_t>(::crc32(~m_state & 0xFFFFFFFFul, static_cast<const Bytef*>(data), len));
    }
    return ~m_state;
}

uint32_t calcStreamCrc32(std::istream& in, uint64_t from, uint64_t to, bool* complete) {
    if (complete != nullptr) *complete = true;
    // Fail bits left by an earlier read past the end would make the seek fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(from), std::ios::beg);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    if (!in) {
        logging::error("calcStreamCrc32: cannot seek to {}", from);
        if (complete != nullptr) *complete = false;
        return static_cast<uint32_t>(crc);
    }
    std::vector<char> buffer(10240);
    uint64_t pos = from;
    while (pos < to) {
        const uint64_t want = std::min<uint64_t>(buffer.size(), to - pos);
        // A range of 25000 bytes is read as 10240, 10240 and 4520.
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        if (got > 0) crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        pos += static_cast<uint64_t>(got > 0 ? got : 0);
        if (static_cast<uint64_t>(got) < want) {
            // The stream ended (or failed) before the range did.
            logging::error("calcStreamCrc32: stream ended at {} before {}", pos, to);
            // The CRC returned then covers only the bytes that were read, so complete has to be
            // checked before using it.
            if (complete != nullptr) *complete = false;
            break;
        }
    }
    return static_cast<uint32_t>(crc);
}

uint32_t calcFileCrc32(std::istream& in, bool leaveOutTrailer, bool* complete) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) {
        logging::error("calcFileCrc32: cannot read the stream size");
        if (complete != nullptr) *complete = false;
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(end);
    if (!leaveOutTrailer) return calcStreamCrc32(in, 0, size, complete);
    if (complete != nullptr) *complete = true;
    // Four bytes or fewer leave nothing before the trailer: the result is 0 and still complete. A
    // 100-byte file is summed over its first 96 bytes.
    if (size < 5) return 0;
    return calcStreamCrc32(in, 0, size - 4, complete);
}
