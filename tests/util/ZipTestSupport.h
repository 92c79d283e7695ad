/*
 * Builds ZIP archives in memory from a list of entries and moves files and whole trees between
 * disk and strings. buildZip makes one pass over the entries, appending local headers and data to
 * the output while collecting the central directory in a second string, which it adds at the end
 * with the end record. Header fields go through put16 and put32, so byte order is settled in one
 * place. An entry's settings can make its local header disagree with its central record, or its
 * payload with its declared content.
 */
#pragma once
// Helpers for the ZIP tests: hand-built archives (so that hostile and broken
// layouts can be made byte by byte), file reading/writing and a scratch dir.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ziptest {

namespace fs = std::filesystem;

// Low byte first, as ZIP requires: 0x031E becomes 1E 03. Bits above the sixteenth are dropped.
inline void put16(std::string& o, uint32_t v) {
    o.push_back(static_cast<char>(v & 0xFF));
    o.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}
// The casts to uint8_t stop bytes from 0x80 up being sign-extended into the result. The caller
// must keep at + 1 inside s.
inline uint16_t get16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
inline uint32_t get32(const std::string& s, size_t at) { return get16(s, at) | (uint32_t(get16(s, at + 2)) << 16); }

inline uint32_t crcOf(const std::string& data) {
    return static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string rawDeflate(const std::string& data) {
    z_stream zs{};
    // Negative window bits give a bare deflate stream without the zlib header and trailer, which
    // is the form ZIP method 8 stores.
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so the single Z_FINISH call below has room for the whole
    // stream.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct HandEntry {
    std::string name{};
    std::string data{};          // uncompressed content
    uint16_t method = 0;         // 0 stored, 8 deflated, anything else as given
    uint16_t flags = 0;
    uint16_t versionMadeBy = 0x031E;  // Unix host
    uint32_t externalAttr = 0100644u << 16;
    // DOS format, with the date in the upper half: years count from 1980 and seconds are stored
    // halved, so 29 means 58.
    uint32_t dosTime = (44u << 25) | (2u << 21) | (15u << 16) | (10u << 11) | (30u << 5) | 29u;
    bool badCrc = false;
    // Zeroes the CRC and both sizes in the local header only. The central record keeps the real
    // values, and no descriptor follows the data.
    bool zeroLocalSizes = false;  // data-descriptor style local header
    // Shifts only the declared length, not the name itself: +3 on a five-letter name declares 8,
    // so a reader trusting it looks for the data three bytes late.
    int localNameLengthDelta = 0;
    std::string localExtra{};
    // Empty means no override. The CRC and uncompressed size still come from data, so they can
    // contradict these bytes.
    std::string payloadOverride{};  // compressed bytes as given
};

// Local headers and data, central directory and end record.
inline std::string buildZip(const std::vector<HandEntry>& entries, const std::string& comment = "",
                            int declaredCount = -1) {
    std::string out, central;
    for (const auto& e : entries) {
        // Only method 8 compresses; with other methods the data goes in unchanged under the given
        // method number.
        std::string payload = e.payloadOverride.empty() ? (e.method == 8 ? rawDeflate(e.data) : e.data) : e.payloadOverride;
        const uint32_t crc = crcOf(e.data) ^ (e.badCrc ? 0x1u : 0u);
        // Must be taken before the header is appended, because the central record has to point at
        // the header's first byte.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50u);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put32(out, e.dosTime);
        put32(out, e.zeroLocalSizes ? 0 : crc);
        put32(out, e.zeroLocalSizes ? 0 : static_cast<uint32_t>(payload.size()));
        put32(out, e.zeroLocalSizes ? 0 : static_cast<uint32_t>(e.data.size()));
        put16(out, static_cast<uint32_t>(static_cast<int>(e.name.size()) + e.localNameLengthDelta));
        put16(out, static_cast<uint32_t>(e.localExtra.size()));
        out += e.name + e.localExtra + payload;
        put32(central, 0x02014b50u);
        put16(central, e.versionMadeBy);
        put16(central, 20);
        put16(central, e.flags);
        put16(central, e.method);
        put32(central, e.dosTime);
        put32(central, crc);
        put32(central, static_cast<uint32_t>(payload.size()));
        put32(central, static_cast<uint32_t>(e.data.size()));
        put16(central, static_cast<uint32_t>(e.name.size()));
        // Four zero fields: extra length, comment length, disk number and internal attributes.
        // localExtra is therefore seen in the local header alone.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.externalAttr);
        put32(central, offset);
        central += e.name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    // Any count from 0 up overrides the true one, so 5 with two entries makes both count fields of
    // the end record say 5.
    const uint32_t count = declaredCount >= 0 ? static_cast<uint32_t>(declaredCount) : static_cast<uint32_t>(entries.size());
    put32(out, 0x06054b50u);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, static_cast<uint32_t>(comment.size()));
    out += comment;
    return out;
}

inline void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file and an empty one both give an empty string.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Relative path -> content ("/" suffix for directories) of a whole tree.
inline std::vector<std::pair<std::string, std::string>> snapshot(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Links to directories match neither branch and are left out, while a link to a file is
        // read through to its target's content.
        if (it->is_directory() && !it->is_symlink()) out.emplace_back(rel + "/", "");
        else if (it->is_regular_file()) out.emplace_back(rel, readFile(it->path().string()));
    }
    // Directory iteration has no fixed order, so sorting is what makes two snapshots comparable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace ziptest
