#pragma once
// Data-block codes and the 32-byte header that starts every block a host
// reads or receives as an upload. Plain values.

#include <cstddef>
#include <cstdint>

#include "protocol/datablocks/DataBlockList.h"

#define TAMRIK_BLOCK_ENUM(id, code) id = code,
#define TAMRIK_BLOCK_ENUM_NAMED(id, code, text) id = code,
enum EDataBlock : uint16_t { TAMRIK_DATA_BLOCKS(TAMRIK_BLOCK_ENUM, TAMRIK_BLOCK_ENUM_NAMED) };
#undef TAMRIK_BLOCK_ENUM
#undef TAMRIK_BLOCK_ENUM_NAMED

constexpr uint32_t kDataBlockMagic = 0xABABABABu;
constexpr uint32_t kDataBlockHeaderLen = 32;
// Answer buffers: a plain host read, a read that allows a large answer, an upload.
constexpr uint32_t kDataBlockReadCapacity = 1536;
constexpr uint32_t kDataBlockLargeCapacity = 20000;

#pragma pack(push, 1)
struct SDataBlockHeader {
    uint32_t magic = kDataBlockMagic;
    uint16_t code = 0;
    uint16_t length = 0;     // header included
    uint32_t entrySize = 0;
    uint16_t count = 0;
    uint8_t specific[18] = {};
};
#pragma pack(pop)
static_assert(sizeof(SDataBlockHeader) == 32, "data-block header is 32 bytes");
static_assert(offsetof(SDataBlockHeader, code) == 4 && offsetof(SDataBlockHeader, length) == 6 &&
                  offsetof(SDataBlockHeader, entrySize) == 8 && offsetof(SDataBlockHeader, count) == 12,
              "data-block header fields");
