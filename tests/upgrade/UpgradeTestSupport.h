/*
 * Grows a package as one byte vector: a 304-byte head, then the blocks in the order of the calls
 * to intro(), program() and raw(), which return the builder for chaining. The checksum is added
 * only when bytes() or write() produce the file, and resealPackage() recomputes it in place for an
 * edited one. writeProgramPackage() goes the whole way, from one program's bytes to a file and
 * back through the unpacker to its record.
 */
#pragma once
// Builds upgrade packages for the tests: file header (byte 21 the product
// type), introduction and chip-program blocks, zlib CRC-32 trailer.

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "util/Wire.h"

namespace upgradetest {

struct SProgramSpec {
    uint8_t boardType = 0xF0;
    uint8_t chipType = 0;  // package coding
    uint8_t chipIndex = 0;
    uint8_t kind = 0;
    uint16_t versionMajor = 1;
    uint16_t versionMinor = 2;
    uint16_t svn = 3;
    std::vector<uint8_t> data;
};

class PackageBuilder {
public:
    explicit PackageBuilder(uint8_t productType = 0x22) : m_bytes(304, 0) { m_bytes[21] = productType; }

    PackageBuilder& intro(const std::string& text) {
        // The text starts at byte 268 and its length stands at byte 24: "abc" makes a block of 271
        // bytes, and that total stands at byte 0.
        std::vector<uint8_t> block(268 + text.size(), 0);
        wire::store32(block.data(), static_cast<uint32_t>(block.size()));
        block[5] = 2;
        wire::store32(&block[24], static_cast<uint32_t>(text.size()));
        std::copy(text.begin(), text.end(), block.begin() + 268);
        return raw(block);
    }
    PackageBuilder& program(const SProgramSpec& s) { return raw(programBlock(s)); }
    PackageBuilder& raw(const std::vector<uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Static, so a test can take a block, alter it and append it with raw(). The data follows 572
    // fixed bytes: 10 data bytes give 582 at byte 0 and 10 at byte 156.
    static std::vector<uint8_t> programBlock(const SProgramSpec& s) {
        std::vector<uint8_t> block(572 + s.data.size(), 0);
        wire::store32(block.data(), static_cast<uint32_t>(block.size()));
        block[5] = 1;
        wire::store16(&block[8], s.versionMajor);
        wire::store16(&block[10], s.versionMinor);
        block[12] = s.kind;
        wire::store32(&block[156], static_cast<uint32_t>(s.data.size()));
        block[552] = s.boardType;
        block[554] = s.chipType;
        block[555] = s.chipIndex;
        wire::store16(&block[556], s.svn);
        std::copy(s.data.begin(), s.data.end(), block.begin() + 572);
        return block;
    }

    // The whole file with its trailer.
    std::vector<uint8_t> bytes() const {
        // Works on a copy, so the builder stays without a trailer and can take more blocks
        // afterwards.
        std::vector<uint8_t> out = m_bytes;
        const uint32_t crc = static_cast<uint32_t>(::crc32(0L, out.data(), static_cast<uInt>(out.size())));
        // Grown only after the CRC is taken, as the trailer must not count itself.
        out.resize(out.size() + 4);
        wire::store32(&out[out.size() - 4], crc);
        return out;
    }
    void write(const std::string& path) const { writeBytes(path, bytes()); }

    static void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::vector<uint8_t> m_bytes;
};

// Rewrites the trailer after the bytes before it were edited.
inline void resealPackage(std::vector<uint8_t>& bytes) {
    // Needs at least the four trailer bytes: the subtraction is unsigned and would wrap below
    // that.
    const uInt n = static_cast<uInt>(bytes.size() - 4);
    wire::store32(&bytes[n], static_cast<uint32_t>(::crc32(0L, bytes.data(), n)));
}

}  // namespace upgradetest

#include "upgrade/FwFileUnpack.h"

namespace upgradetest {

// Writes a package holding one program with these bytes and returns its
// program record as the package reader made it (valid while `reader` lives).
inline const SFwChipProgram* writeProgramPackage(CFwFileUnpack& reader, const std::string& path,
                                                 const std::vector<uint8_t>& data, uint8_t boardType = 0xF0,
                                                 uint8_t chipType = 2, uint8_t chipIndex = 0) {
    // Fields not named here keep the defaults of SProgramSpec, so the version is 1.2 and the svn
    // 3.
    PackageBuilder()
        .program({.boardType = boardType, .chipType = chipType, .chipIndex = chipIndex, .data = data})
        .write(path);
    reader.unpackFw(path);
    const auto programs = reader.getPrograms();
    return programs.empty() ? nullptr : programs.front();
}

}  // namespace upgradetest
