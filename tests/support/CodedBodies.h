#pragma once
// Request bodies as a client that codes them would send them: zeros (or a
// text) repeated, coded by zlib in the gzip or the zlib ("deflate") format.
// Each copy is flushed whole, so every copy after the first codes to the
// same bytes: a body inflating to a gigabyte is made from three copies.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

enum class BodyCoding { Gzip, Deflate };

// `copies` (at least 1) times `text` (1 MiB of zeros when empty), coded at level 9.
inline std::string codedBody(BodyCoding coding, size_t copies, std::string text = {}) {
    if (text.empty()) text.assign(size_t{1} << 20, '\0');
    const bool gzip = coding == BodyCoding::Gzip;
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, gzip ? 31 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    auto run = [&stream](const std::string& in, int flush) {
        std::string out;
        char chunk[64 * 1024];
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream.avail_in = static_cast<uInt>(in.size());
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            result = deflate(&stream, flush);
            out.append(chunk, sizeof chunk - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
        return out;
    };
    std::string body = run(text, Z_FULL_FLUSH);  // the header and the first copy
    const std::string copy = copies > 1 ? run(text, Z_FULL_FLUSH) : std::string();
    for (size_t i = 1; i < copies; ++i) body += copy;
    std::string end = run(std::string(), Z_FINISH);
    deflateEnd(&stream);
    // The trailer of the whole: its check value (and for gzip its length).
    const uLong one = gzip ? crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))
                           : adler32(1L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    uLong check = one;
    for (size_t i = 1; i < copies; ++i) {
        check = gzip ? crc32_combine(check, one, static_cast<z_off_t>(text.size()))
                     : adler32_combine(check, one, static_cast<z_off_t>(text.size()));
    }
    const size_t trailer = gzip ? 8 : 4;
    if (end.size() < trailer) return {};
    end.resize(end.size() - trailer);
    const auto total = static_cast<uint32_t>(copies * text.size());
    for (int i = 0; i < 4; ++i) {
        end += gzip ? static_cast<char>((check >> (8 * i)) & 0xFF) : static_cast<char>((check >> (8 * (3 - i))) & 0xFF);
    }
    if (gzip) {
        for (int i = 0; i < 4; ++i) end += static_cast<char>((total >> (8 * i)) & 0xFF);
    }
    return body + end;
}

// A raw POST of the body with the coding named in Content-Encoding.
inline std::string codedPost(const std::string& path, const std::string& contentEncoding, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Encoding: " +
           contentEncoding + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace testsupport
