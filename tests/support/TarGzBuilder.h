/*
 * Each adding call appends whole 512-byte blocks to one growing buffer, a header first and then
 * any data padded with zeros, and returns the builder so that calls chain. Entries keep the order
 * of the calls. tar() works on a copy of the buffer and bytes() compresses that copy, so an
 * archive can be taken at any point and more entries added afterwards.
 */
#pragma once
// Builds small tar.gz archives for tests: ustar entries (files, folders,
// symbolic links, GNU long names) with valid header checksums, gzip-wrapped.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

class TarGzBuilder {
public:
    TarGzBuilder& file(const std::string& name, const std::string& data, unsigned mode = 0644) {
        return entry(name, '0', data, "", mode);
    }
    TarGzBuilder& dir(const std::string& name) { return entry(name, '5', "", "", 0755); }
    TarGzBuilder& symlink(const std::string& name, const std::string& target) { return entry(name, '2', "", target, 0777); }
    // A name of any length, through a GNU long-name entry.
    TarGzBuilder& longFile(const std::string& name, const std::string& data) {
        // The full name travels as this entry's data, closing NUL included, and applies to the
        // entry right after it, so the two must stay adjacent.
        entry("././@LongLink", 'L', name + std::string(1, '\0'), "", 0644);
        return entry(name.substr(0, 99), '0', data, "", 0644);
    }
    // A header whose size field claims `size` bytes that never follow.
    TarGzBuilder& claim(const std::string& name, unsigned long long size) {
        // Only the header goes in, so a reader takes whatever is added next for this entry's data.
        header(name, '0', size, "", 0644);
        return *this;
    }

    std::vector<uint8_t> tar() const {
        std::vector<uint8_t> out = m_tar;
        // Two zero blocks end a tar. They go on the copy, leaving m_tar open for more entries.
        out.resize(out.size() + 1024, 0);
        return out;
    }
    std::vector<uint8_t> bytes() const { return gzip(tar()); }

    static std::vector<uint8_t> gzip(const std::vector<uint8_t>& data) {
        z_stream zs{};
        // Window bits 15 plus 16 make zlib write a gzip header and trailer instead of its own.
        deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        // The bound is asked for after the init, since it depends on the stream's settings; the
        // single Z_FINISH call below needs room for the whole output.
        std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
        zs.next_in = const_cast<Bytef*>(data.data());
        zs.avail_in = static_cast<uInt>(data.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    }

private:
    TarGzBuilder& entry(const std::string& name, char type, const std::string& data, const std::string& link,
                        unsigned mode) {
        header(name, type, data.size(), link, mode);
        m_tar.insert(m_tar.end(), data.begin(), data.end());
        // Rounds up to a full block: 513 bytes become 1024, while 512 stay 512 and empty data adds
        // nothing.
        m_tar.resize((m_tar.size() + 511) / 512 * 512, 0);
        return *this;
    }
    void header(const std::string& name, char type, unsigned long long size, const std::string& link, unsigned mode) {
        uint8_t h[512] = {};
        std::memcpy(h, name.data(), name.size() < 100 ? name.size() : 100);
        std::snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", mode);
        std::snprintf(reinterpret_cast<char*>(h + 108), 8, "%07o", 0u);
        std::snprintf(reinterpret_cast<char*>(h + 116), 8, "%07o", 0u);
        std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011llo", size);
        std::snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 0u);
        h[156] = static_cast<uint8_t>(type);
        std::memcpy(h + 157, link.data(), link.size() < 100 ? link.size() : 100);
        std::memcpy(h + 257, "ustar", 6);
        h[263] = '0';
        h[264] = '0';
        // The checksum is taken with its own field read as eight spaces, so every other field must
        // be set before this.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : h) sum += b;
        std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        h[155] = ' ';
        m_tar.insert(m_tar.end(), h, h + 512);
    }

    std::vector<uint8_t> m_tar;
};

}  // namespace testsupport
