#pragma once
// A PNG file of one colour (8-bit RGB), written a row at a time: a picture
// of any size costs one row of memory and compresses to little, as a host's
// plain picture of a huge size does (16384 x 2304 is about 110 KB).

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// A PNG's bytes put together chunk by chunk (each with its CRC): the
// signature, then chunks added in order.
class PngBytes {
public:
    PngBytes() : m_bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A} {}
    PngBytes& chunk(const char* type, const std::vector<uint8_t>& data) {
        const size_t start = m_bytes.size();
        put32(static_cast<uint32_t>(data.size()));
        m_bytes.insert(m_bytes.end(), type, type + 4);
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        put32(static_cast<uint32_t>(crc32(0, m_bytes.data() + start + 4, static_cast<uInt>(data.size() + 4))));
        return *this;
    }
    // IHDR: 8-bit samples of colourType, deflate, no filter, no interlace.
    PngBytes& header(uint32_t width, uint32_t height, uint8_t colourType = 2) {
        std::vector<uint8_t> data;
        for (uint32_t v : {width, height})
            for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(v >> shift));
        data.insert(data.end(), {8, colourType, 0, 0, 0});
        return chunk("IHDR", data);
    }
    // IDAT of `rows` rows of `rowBytes` zero bytes each (filter 0).
    PngBytes& zeroRows(uint32_t rows, size_t rowBytes) {
        return chunk("IDAT", deflated(std::vector<uint8_t>(rows * (rowBytes + 1), 0), 9));
    }
    // IDAT of RGB noise (a fixed sequence), barely compressed: data that
    // takes the decoder many reads.
    PngBytes& noiseRows(uint32_t width, uint32_t height) {
        const size_t rowBytes = 1 + static_cast<size_t>(width) * 3;
        std::vector<uint8_t> rows(rowBytes * height);
        uint32_t seed = 1;
        for (uint8_t& b : rows) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        for (size_t y = 0; y < height; ++y) rows[y * rowBytes] = 0;  // filter 0
        return chunk("IDAT", deflated(rows, 1));
    }
    std::vector<uint8_t>& bytes() { return m_bytes; }
    bool write(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
        return static_cast<bool>(out.flush());
    }

    static std::vector<uint8_t> deflated(const std::vector<uint8_t>& raw, int level) {
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::vector<uint8_t> packed(size);
        compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
        packed.resize(size);
        return packed;
    }

private:
    void put32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) m_bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    std::vector<uint8_t> m_bytes;
};

inline bool writeSolidPng(const std::string& path, uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [](std::vector<uint8_t>& to, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<uint8_t>(v >> shift));
    };
    const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> bytes;
        put32(bytes, static_cast<uint32_t>(data.size()));
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        put32(bytes, static_cast<uint32_t>(crc32(0, bytes.data() + 4, static_cast<uInt>(bytes.size() - 4))));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    out.write(reinterpret_cast<const char*>(signature), sizeof(signature));
    std::vector<uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
    chunk("IHDR", header);

    std::vector<uint8_t> row(1 + static_cast<size_t>(width) * 3, 0);  // filter byte 0, then the pixels
    for (uint32_t x = 0; x < width; ++x) {
        row[1 + 3 * x] = r;
        row[2 + 3 * x] = g;
        row[3 + 3 * x] = b;
    }
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) return false;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> buffer(64 * 1024);
    const auto pump = [&](int flush) {
        int status = Z_OK;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&z, flush);
            packed.insert(packed.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && status == Z_OK));
    };
    for (uint32_t y = 0; y < height; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&z);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return static_cast<bool>(out.flush());
}

}  // namespace testsupport
