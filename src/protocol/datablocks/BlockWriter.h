#pragma once
// Little-endian writes into a data-block buffer that never pass its
// capacity: a write that would not fit is skipped, and fits() lets a handler
// decide before it starts a unit. Used on the thread that builds the block.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/datablocks/DataBlockTypes.h"

class CBlockWriter {
public:
    CBlockWriter(uint8_t* data, uint32_t capacity) : m_data(data), m_capacity(data != nullptr ? capacity : 0) {}

    uint32_t capacity() const { return m_capacity; }
    bool fits(size_t offset, size_t size) const { return offset <= m_capacity && size <= m_capacity - offset; }

    void put8(size_t offset, uint8_t v) { putBytes(offset, &v, 1); }
    void put16(size_t offset, uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        putBytes(offset, b, 2);
    }
    void put32(size_t offset, uint32_t v) {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        putBytes(offset, b, 4);
    }
    void put64(size_t offset, uint64_t v) {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        putBytes(offset, b, 8);
    }
    void putBytes(size_t offset, const void* bytes, size_t size) {
        if (size == 0 || bytes == nullptr || !fits(offset, size)) return;
        std::memcpy(m_data + offset, bytes, size);
    }

    // Magic, code and entry size; length and count follow with finish().
    void header(uint16_t code, uint32_t entrySize) {
        put32(0, kDataBlockMagic);
        put16(4, code);
        put32(8, entrySize);
    }
    uint32_t finish(uint32_t length, uint16_t count) {
        put16(6, static_cast<uint16_t>(length));
        put16(12, count);
        return length;
    }
    // The head of a fixed-length block (magic, code, length): false when the
    // buffer cannot hold the whole block, which is then not written at all.
    bool fixedHead(uint16_t code, uint16_t length) {
        if (!fits(0, length)) return false;
        put32(0, kDataBlockMagic);
        put16(4, code);
        put16(6, length);
        return true;
    }

private:
    uint8_t* m_data;
    uint32_t m_capacity;
};
