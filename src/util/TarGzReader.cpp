#include "util/TarGzReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "util/FileUtils.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 512;
constexpr size_t kMaxLongName = 4096;

class CGzStream {
public:
    explicit CGzStream(const std::string& path) : m_file(gzopen(path.c_str(), "rb")) {}
    ~CGzStream() {
        if (m_file != nullptr) gzclose(m_file);
    }
    CGzStream(const CGzStream&) = delete;
    CGzStream& operator=(const CGzStream&) = delete;

    bool ok() const { return m_file != nullptr; }
    // zlib passes data that is not gzip through as it is.
    bool plain() { return gzdirect(m_file) != 0; }
    // Reads exactly n bytes; false on a short read or a zlib error.
    bool read(uint8_t* out, size_t n) {
        while (n > 0) {
            const unsigned step = static_cast<unsigned>(n < (1u << 20) ? n : (1u << 20));
            const int got = gzread(m_file, out, step);
            if (got <= 0) return false;
            out += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    bool skip(uint64_t n) {
        std::array<uint8_t, 16384> buf;
        while (n > 0) {
            const size_t step = n < buf.size() ? static_cast<size_t>(n) : buf.size();
            if (!read(buf.data(), step)) return false;
            n -= step;
        }
        return true;
    }

private:
    gzFile m_file;
};

// Plain tar bytes held in memory.
class CMemoryStream {
public:
    CMemoryStream(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    bool read(uint8_t* out, size_t n) {
        if (n > m_left) return false;
        if (n > 0) std::memcpy(out, m_data, n);
        m_data += n;
        m_left -= n;
        return true;
    }
    bool skip(uint64_t n) {
        if (n > m_left) return false;
        m_data += n;
        m_left -= static_cast<size_t>(n);
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

uint64_t paddedSize(uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// An octal field; false for base-256 sizes and anything not octal.
bool parseOctal(const uint8_t* field, size_t width, uint64_t& out) {
    out = 0;
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (out > (UINT64_MAX >> 3)) return false;
        out = (out << 3) | static_cast<uint64_t>(field[i] - '0');
        any = true;
    }
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != 0) return false;
    return any;
}

bool checksumMatches(const uint8_t* header) {
    uint64_t stored = 0;
    if (!parseOctal(header + 148, 8, stored)) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == stored;
}

std::string field(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The entry's name inside the target, or empty when it would leave it.
std::string safeRelative(const std::string& name) {
    if (name.empty() || name.front() == '/') return {};
    const fs::path normal = fs::path(name).lexically_normal();
    for (const fs::path& part : normal)
        if (part == "..") return {};
    std::string out = normal.generic_string();
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out == "." ? std::string() : out;
}

// A symbolic link may only point down from its own folder: with ".." a
// chain of links (one made later than another) could lead out.
bool linkStaysInside(const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    for (const fs::path& part : fs::path(target))
        if (part == "..") return false;
    return true;
}

// No component of the entry's folder may be a link: a link made by the
// archive must not carry later entries somewhere else.
bool parentsAreDirectories(const fs::path& base, const std::string& relative) {
    fs::path at = base;
    const fs::path parent = fs::path(relative).parent_path();
    for (const fs::path& part : parent) {
        at /= part;
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(at, ec);
        if (ec || st.type() == fs::file_type::not_found) return true;  // made below
        if (st.type() != fs::file_type::directory) return false;
    }
    return true;
}

template <class Stream>
ETarResult writeFile(Stream& in, const std::string& path, uint64_t size, mode_t mode) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return in.skip(paddedSize(size)) ? ETarResult::WriteFailed : ETarResult::Corrupt;
    std::array<uint8_t, 16384> buf;
    uint64_t left = size;
    bool written = true;
    while (left > 0) {
        const size_t step = left < buf.size() ? static_cast<size_t>(left) : buf.size();
        if (!in.read(buf.data(), step)) {
            ::close(fd);
            return ETarResult::Corrupt;
        }
        written = written && writeAllToFd(fd, buf.data(), step);
        left -= step;
    }
    ::fchmod(fd, mode & 0777);
    written = (::close(fd) == 0) && written;
    if (!in.skip(paddedSize(size) - size)) return ETarResult::Corrupt;
    return written ? ETarResult::Ok : ETarResult::WriteFailed;
}

template <class Stream>
ETarResult extractEntries(Stream& in, const std::string& targetDir, STarExtractStats& s) {
    const fs::path base(targetDir);
    std::string longName;
    bool haveLongName = false;
    bool failedWrite = false;
    std::array<uint8_t, kBlock> header;
    for (;;) {
        if (!in.read(header.data(), kBlock)) return ETarResult::Corrupt;
        if (std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; })) break;
        if (!checksumMatches(header.data())) return ETarResult::Corrupt;
        uint64_t size = 0;
        if (!parseOctal(header.data() + 124, 12, size)) return ETarResult::Corrupt;
        uint64_t parsedMode = 0;
        const uint64_t mode = parseOctal(header.data() + 100, 8, parsedMode) ? parsedMode : 0644;
        const char type = static_cast<char>(header[156]);

        if (type == 'L') {  // GNU long name of the next entry
            if (size > kMaxLongName) return ETarResult::Corrupt;
            std::string name(static_cast<size_t>(paddedSize(size)), '\0');
            if (!in.read(reinterpret_cast<uint8_t*>(name.data()), name.size())) return ETarResult::Corrupt;
            longName = field(reinterpret_cast<const uint8_t*>(name.data()), static_cast<size_t>(size));
            haveLongName = true;
            continue;
        }
        if (type == 'x' || type == 'g') {  // pax attributes: the plain names are used
            if (!in.skip(paddedSize(size))) return ETarResult::Corrupt;
            continue;
        }
        std::string name = field(header.data(), 100);
        if (haveLongName) {
            name = longName;
            haveLongName = false;
        } else if (std::memcmp(header.data() + 257, "ustar", 5) == 0 && header[345] != 0) {
            name = field(header.data() + 345, 155) + "/" + name;
        }
        const std::string relative = safeRelative(name);
        const bool dataFollows = type == '0' || type == '\0' || type == '7';
        const bool known = dataFollows || type == '5' || type == '2';
        if (relative.empty() || !known || !parentsAreDirectories(base, relative) ||
            (type == '2' && !linkStaysInside(field(header.data() + 157, 100)))) {
            if (!(type == '5' && name == "./")) ++s.refused;
            if (!in.skip(paddedSize(size))) return ETarResult::Corrupt;
            continue;
        }
        const fs::path path = base / relative;
        std::error_code ec;
        if (type == '5') {
            fs::create_directories(path, ec);
            if (ec) failedWrite = true;
            if (!in.skip(paddedSize(size))) return ETarResult::Corrupt;
            continue;
        }
        if (type == '2') {
            fs::create_directories(path.parent_path(), ec);
            fs::remove(path, ec);
            fs::create_symlink(field(header.data() + 157, 100), path, ec);
            if (ec) failedWrite = true;
            if (!in.skip(paddedSize(size))) return ETarResult::Corrupt;
            continue;
        }
        const ETarResult r = writeFile(in, path.string(), size, static_cast<mode_t>(mode));
        if (r == ETarResult::Corrupt) return r;
        if (r == ETarResult::WriteFailed) failedWrite = true;
        else ++s.files;
    }
    if (failedWrite) return ETarResult::WriteFailed;
    return s.refused > 0 ? ETarResult::Refused : ETarResult::Ok;
}

}  // namespace

ETarResult extractTarGz(const std::string& archive, const std::string& targetDir, STarExtractStats* stats) {
    STarExtractStats local;
    if (!isDirectory(targetDir)) return ETarResult::OpenFailed;
    CGzStream in(archive);
    if (!in.ok()) return ETarResult::OpenFailed;
    if (in.plain()) return ETarResult::Corrupt;
    return extractEntries(in, targetDir, stats != nullptr ? *stats : local);
}

ETarResult extractTar(const uint8_t* data, size_t size, const std::string& targetDir, STarExtractStats* stats) {
    STarExtractStats local;
    if (!isDirectory(targetDir)) return ETarResult::OpenFailed;
    CMemoryStream in(data, size);
    return extractEntries(in, targetDir, stats != nullptr ? *stats : local);
}
