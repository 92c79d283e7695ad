#pragma once
// The checked writer of one data block: the wire writer over the caller's
// buffer plus the 32-byte block head. A write that would pass the capacity
// writes nothing and sets overflow(), so a block that did not fit is visible
// to whoever runs the builder; fits() lets a builder decide before it starts
// a unit. Used on the thread that builds the block.

#include <cstddef>
#include <cstdint>

#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Wire.h"

class CBlockWriter : public wire::ByteWriter {
public:
    CBlockWriter(uint8_t* data, uint32_t capacity) : wire::ByteWriter(data, capacity) {}

    // Magic, code and entry size; length and count follow with finish().
    void header(uint16_t code, uint32_t entrySize) {
        put32(offsetof(SDataBlockHeader, magic), kDataBlockMagic);
        put16(offsetof(SDataBlockHeader, code), code);
        put32(offsetof(SDataBlockHeader, entrySize), entrySize);
    }
    uint32_t finish(uint32_t length, uint16_t count) {
        put16(offsetof(SDataBlockHeader, length), static_cast<uint16_t>(length));
        put16(offsetof(SDataBlockHeader, count), count);
        return length;
    }
    // The head of a fixed-length block (magic, code, length): false when the
    // buffer cannot hold the whole block, which is then not written at all.
    bool fixedHead(uint16_t code, uint16_t length) {
        if (!fits(0, length)) return false;
        put32(offsetof(SDataBlockHeader, magic), kDataBlockMagic);
        put16(offsetof(SDataBlockHeader, code), code);
        put16(offsetof(SDataBlockHeader, length), length);
        return true;
    }
};

// A record's bytes as laid out in memory, for the blocks that copy parts of
// a model record to the wire as they are.
template <typename T>
const uint8_t* recordBytes(const T& record) {
    return reinterpret_cast<const uint8_t*>(&record);
}

// A whole record at an offset, as laid out in memory.
template <typename T>
void putRecord(CBlockWriter& w, size_t at, const T& record) {
    w.putBytes(at, recordBytes(record), sizeof(T));
}
