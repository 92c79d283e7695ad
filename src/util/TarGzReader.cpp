/*
 * Unpacks a tar stream, from a gzip file or from memory, below one target directory. Both entry
 * points wrap their source in a stream class and run the same loop, which checks a header, decides
 * on the entry's kind and path, and then consumes its data. The loop gets its bytes only through
 * the limited reader, which counts them and keeps the first failure. After each entry the reader
 * must stand on the next 512-byte header, so the data of refused and failed entries is read too.
 * One STarExtractStats is shared by all steps, and the limits are checked against it.
 */
#include "util/TarGzReader.h"

#include <fcntl.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "platform/FileSystemStats.h"
#include "platform/WorkStop.h"
#include "util/FileUtils.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 512;
constexpr size_t kMaxLongName = 4096;

// Largest single read, and so the distance between two checks of the stop request and the
// inflation limits; the inflated bytes can overrun their limit by at most one step before it is
// noticed.
constexpr size_t kStep = 16384;

// The streams give what they have: bytes (> 0), 0 at their end, -1 on an
// error.
class CGzStream {
public:
    explicit CGzStream(const std::string& path) : m_file(gzopen(path.c_str(), "rb")) {
        if (m_file != nullptr) gzbuffer(m_file, 65536);
    }
    ~CGzStream() {
        if (m_file != nullptr) gzclose(m_file);
    }
    CGzStream(const CGzStream&) = delete;
    CGzStream& operator=(const CGzStream&) = delete;

    bool ok() const { return m_file != nullptr; }
    // zlib passes data that is not gzip through as it is.
    bool plain() { return gzdirect(m_file) != 0; }
    // Compressed bytes taken from the file so far (read ahead included).
    uint64_t compressedRead() {
        const auto at = gzoffset(m_file);
        return at > 0 ? static_cast<uint64_t>(at) : 0;
    }
    long readSome(uint8_t* out, size_t n) {
        const int got = gzread(m_file, out, static_cast<unsigned>(n));
        if (got != 0) return got < 0 ? -1 : got;
        // The end: a clean one only when the last member's CRC and length
        // matched and its trailer was there.
        int error = Z_OK;
        gzerror(m_file, &error);
        return error == Z_OK ? 0 : -1;
    }

private:
    gzFile m_file;
};

// Plain tar bytes held in memory.
class CMemoryStream {
public:
    CMemoryStream(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    // Equal to the bytes handed out, so with fresh stats an inflateRatio of 1 or more never ends a
    // plain tar.
    uint64_t compressedRead() const { return m_read; }
    long readSome(uint8_t* out, size_t n) {
        const size_t step = n < m_left ? n : m_left;
        if (step > 0) std::memcpy(out, m_data, step);
        m_data += step;
        m_left -= step;
        m_read += step;
        return static_cast<long>(step);
    }

private:
    const uint8_t* m_data;
    size_t m_left;
    uint64_t m_read = 0;
};

// Reads a stream within the inflate limit, asking the stop request before
// each step; the first failure stays.
template <class Stream>
class CLimitedReader {
public:
    CLimitedReader(Stream& in, const STarLimits& limits, STarExtractStats& stats)
        : m_in(in), m_limits(limits), m_stats(stats) {}

    ETarResult failure() const { return m_failure; }
    // An entry's header is next: its inflation is bounded from here.
    void beginEntry() {
        // Both marks are taken together, so that step can judge this entry alone; a run of zeros
        // behind much incompressible data would otherwise hide in the archive's average.
        m_entryInflated = m_stats.inflated;
        m_entryCompressed = m_in.compressedRead();
    }
    // Exactly n bytes; false on a short read, an error, a limit or a stop.
    bool read(uint8_t* out, size_t n) {
        while (n > 0) {
            const long got = step(out, n < kStep ? n : kStep);
            // A stream that ends inside a requested range is a truncated archive; for -1 step has
            // already recorded the reason.
            if (got <= 0) return got == 0 ? fail(ETarResult::Corrupt) : false;
            out += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    // Skipping still inflates the bytes, as a gzip stream cannot jump ahead, so they count against
    // the limits and the stop request is still asked.
    bool skip(uint64_t n) {
        while (n > 0) {
            const size_t want = n < m_scratch.size() ? static_cast<size_t>(n) : m_scratch.size();
            if (!read(m_scratch.data(), want)) return false;
            n -= want;
        }
        return true;
    }
    // Reads on to the stream's end (padding after the end blocks).
    bool drain() {
        for (;;) {
            const long got = step(m_scratch.data(), m_scratch.size());
            if (got == 0) return true;
            if (got < 0) return false;
        }
    }

private:
    // The one way to the stream for read, skip and drain. After a recorded failure nothing more is
    // consumed and each call gives -1; 0 is the stream's end, which read takes as an error and
    // drain as success.
    long step(uint8_t* out, size_t n) {
        if (m_failure != ETarResult::Ok) return -1;
        if (m_limits.stopRequested && m_limits.stopRequested()) {
            fail(ETarResult::Stopped);
            return -1;
        }
        const long got = m_in.readSome(out, n);
        if (got < 0) {
            fail(ETarResult::Corrupt);
            return -1;
        }
        m_stats.inflated += static_cast<uint64_t>(got);
        if (m_stats.inflated > m_limits.inflatedBytes) {
            fail(ETarResult::OverLimit);
            return -1;
        }
        const uint64_t compressed = m_in.compressedRead();
        if (pastRatio(m_stats.inflated, compressed) ||
            pastRatio(m_stats.inflated - m_entryInflated, compressed - m_entryCompressed)) {
            fail(ETarResult::OverRatio);
            return -1;
        }
        return got;
    }
    // True when the bytes inflated beyond the allowance need more compressed bytes than were read.
    // With a ratio of 200 and 401 bytes past the allowance the quotient rounds up to 3, so 2
    // compressed bytes are too few and 3 are enough.
    bool pastRatio(uint64_t inflated, uint64_t compressed) const {
        if (m_limits.inflateRatio == STarLimits::kNone || inflated <= m_limits.ratioAllowance) return false;
        const uint64_t past = inflated - m_limits.ratioAllowance;
        const uint64_t ratio = m_limits.inflateRatio;
        // compressed * ratio < past, without overflow.
        return ratio == 0 || compressed < past / ratio + (past % ratio != 0 ? 1 : 0);
    }
    bool fail(ETarResult why) {
        if (m_failure == ETarResult::Ok) m_failure = why;
        return false;
    }

    Stream& m_in;
    const STarLimits& m_limits;
    STarExtractStats& m_stats;
    ETarResult m_failure = ETarResult::Ok;
    uint64_t m_entryInflated = 0;
    uint64_t m_entryCompressed = 0;
    std::array<uint8_t, kStep> m_scratch{};
};

// Rounds up to whole tar blocks: 0 stays 0, 1 gives 512, 513 gives 1024. Sizes come from a
// 12-character octal field, at most 36 bits, so the sum cannot wrap.
uint64_t paddedSize(uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// An octal field; false for base-256 sizes and anything not octal.
bool parseOctal(const uint8_t* field, size_t width, uint64_t& out) {
    // Takes leading spaces, octal digits, then only spaces or NULs: "0000644" gives 420, while "12
    // 3" and a blank field fail. After a failure out may hold a partial value.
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

// The checksum is the sum of the header's 512 bytes with the checksum field itself, bytes 148 to
// 155, counted as eight spaces.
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
    // Normalising first lets inner steps through: a/../b becomes b, while a/../../b becomes ../b
    // and is refused. The target itself, as in "./", also gives an empty result.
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
        // symlink_status looks at the link itself, so even a link to a directory fails the test
        // below. Nothing can exist under a missing component, so the walk ends there.
        const fs::file_status st = fs::symlink_status(at, ec);
        if (ec || st.type() == fs::file_type::not_found) return true;  // made below
        if (st.type() != fs::file_type::directory) return false;
    }
    return true;
}

// Makes the folders of `relative` below base that are missing, counting
// them against the limit.
ETarResult makeEntryFolders(const fs::path& base, const fs::path& relative, const STarLimits& limits,
                           STarExtractStats& s) {
    fs::path at = base;
    for (const fs::path& part : relative) {
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return ETarResult::WriteFailed;
            continue;
        }
        if (s.directories >= limits.directories) return ETarResult::OverLimit;
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return ETarResult::WriteFailed;
        ++s.directories;
    }
    return ETarResult::Ok;
}

// Writes one regular file and, unless the stream itself fails, leaves the reader at the next
// header even when the disk refuses the data. Only the permission bits of the mode are kept (04755
// becomes 0755), and they are set once the data is in.
template <class Reader>
ETarResult writeFile(Reader& in, const std::string& path, uint64_t size, mode_t mode, STarExtractStats& s) {
    // A file of that name is replaced, never rewritten: whoever holds it
    // (or another name of it) keeps its bytes.
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The data is read past even without a file, so that the next header is found; a stream
    // failure outranks the write failure.
    if (fd < 0) return in.skip(paddedSize(size)) ? ETarResult::WriteFailed : in.failure();
    std::array<uint8_t, kStep> buf;
    uint64_t left = size;
    bool written = true;
    while (left > 0) {
        const size_t step = left < buf.size() ? static_cast<size_t>(left) : buf.size();
        if (!in.read(buf.data(), step)) {
            ::close(fd);
            return in.failure();
        }
        written = written && writeAllToFd(fd, buf.data(), step);
        s.written += step;
        left -= step;
    }
    ::fchmod(fd, mode & 0777);
    // close can report a write error that was delayed until now, so its result counts.
    written = (::close(fd) == 0) && written;
    if (!in.skip(paddedSize(size) - size)) return in.failure();
    return written ? ETarResult::Ok : ETarResult::WriteFailed;
}

// Runs until an all-zero block, a failure or a limit. A corrupt or over-limit archive ends at
// once; a refused entry or a failed write is only noted and the rest is still unpacked.
// WriteFailed outranks Refused in the result.
template <class Stream>
ETarResult extractEntries(Stream& stream, const std::string& targetDir, STarExtractStats& s,
                          const STarLimits& limits) {
    CLimitedReader<Stream> in(stream, limits, s);
    const fs::path base(targetDir);
    std::string longName;
    // A flag besides the string, because a long name may itself be empty and must still replace
    // the header's name.
    bool haveLongName = false;
    bool failedWrite = false;
    std::array<uint8_t, kBlock> header;
    for (;;) {
        if (!haveLongName) in.beginEntry();  // a long name belongs to the entry after it
        if (!in.read(header.data(), kBlock)) return in.failure();
        // One zero block is enough; drain reads a second one. The test has to come before the
        // checksum, because a zero block's checksum field holds no digits and the end would look
        // Corrupt.
        if (std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; })) break;
        if (!checksumMatches(header.data())) return ETarResult::Corrupt;
        if (++s.entries > limits.entries) return ETarResult::OverLimit;
        uint64_t size = 0;
        if (!parseOctal(header.data() + 124, 12, size)) return ETarResult::Corrupt;
        uint64_t parsedMode = 0;
        const uint64_t mode = parseOctal(header.data() + 100, 8, parsedMode) ? parsedMode : 0644;
        const char type = static_cast<char>(header[156]);

        if (type == 'L') {  // GNU long name of the next entry
            // Bounds the allocation below, whose size is taken from the archive; 4096 is a
            // multiple of 512, so padding cannot push it higher.
            if (size > kMaxLongName) return ETarResult::Corrupt;
            std::string name(static_cast<size_t>(paddedSize(size)), '\0');
            if (!in.read(reinterpret_cast<uint8_t*>(name.data()), name.size())) return in.failure();
            longName = field(reinterpret_cast<const uint8_t*>(name.data()), static_cast<size_t>(size));
            haveLongName = true;
            continue;
        }
        if (type == 'x' || type == 'g') {  // pax attributes: the plain names are used
            if (!in.skip(paddedSize(size))) return in.failure();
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
        // A path of n names holds n - 1 slashes: a/b/c counts 2, which passes a depth of 3 but not
        // one of 2.
        if (static_cast<uint64_t>(std::count(relative.begin(), relative.end(), '/')) >= limits.depth)
            return ETarResult::OverLimit;
        // '0', NUL and '7' are unpacked as regular files, '5' as a folder and '2' as a symbolic
        // link; other types that get here, hard links among them, are refused.
        const bool dataFollows = type == '0' || type == '\0' || type == '7';
        const bool known = dataFollows || type == '5' || type == '2';
        if (relative.empty() || !known || !parentsAreDirectories(base, relative) ||
            (type == '2' && !linkStaysInside(field(header.data() + 157, 100)))) {
            if (!(type == '5' && name == "./")) ++s.refused;
            if (!in.skip(paddedSize(size))) return in.failure();
            continue;
        }
        const fs::path path = base / relative;
        std::error_code ec;
        if (type == '5') {
            const ETarResult made = makeEntryFolders(base, relative, limits, s);
            if (made == ETarResult::OverLimit) return made;
            if (made != ETarResult::Ok) failedWrite = true;
            if (!in.skip(paddedSize(size))) return in.failure();
            continue;
        }
        const ETarResult parents = makeEntryFolders(base, fs::path(relative).parent_path(), limits, s);
        if (parents == ETarResult::OverLimit) return parents;
        if (type == '2') {
            // create_symlink fails on an existing name, so the old one goes first. It also sets ec
            // anew, so a failed removal matters only when it keeps the link from being made.
            fs::remove(path, ec);
            fs::create_symlink(field(header.data() + 157, 100), path, ec);
            if (ec || parents != ETarResult::Ok) failedWrite = true;
            if (!in.skip(paddedSize(size))) return in.failure();
            continue;
        }
        // What passes the byte limit is not begun.
        if (size > limits.writtenBytes - s.written) return ETarResult::OverLimit;
        const ETarResult r = parents == ETarResult::Ok
                                 ? writeFile(in, path.string(), size, static_cast<mode_t>(mode), s)
                                 : (in.skip(paddedSize(size)) ? ETarResult::WriteFailed : in.failure());
        if (r == ETarResult::WriteFailed) {
            failedWrite = true;
        } else if (r != ETarResult::Ok) {
            return r;
        } else {
            ++s.files;
        }
    }
    // Padding may follow the end blocks; the gzip trailer comes after it.
    if (!in.drain()) return in.failure();
    if (failedWrite) return ETarResult::WriteFailed;
    return s.refused > 0 ? ETarResult::Refused : ETarResult::Ok;
}

}  // namespace

// The counters are added to, not reset, and the limits are checked against them, so pass fresh
// stats for each archive. A missing target is OpenFailed; it is not created.
ETarResult extractTarGz(const std::string& archive, const std::string& targetDir, STarExtractStats* stats,
                        const STarLimits& limits) {
    STarExtractStats local;
    if (!isDirectory(targetDir)) return ETarResult::OpenFailed;
    CGzStream in(archive);
    if (!in.ok()) return ETarResult::OpenFailed;
    // zlib would pass a plain tar through unchanged; it is turned down here before an entry is
    // read.
    if (in.plain()) return ETarResult::Corrupt;
    return extractEntries(in, targetDir, stats != nullptr ? *stats : local, limits);
}

ETarResult extractTar(const uint8_t* data, size_t size, const std::string& targetDir, STarExtractStats* stats,
                      const STarLimits& limits) {
    STarExtractStats local;
    if (!isDirectory(targetDir)) return ETarResult::OpenFailed;
    CMemoryStream in(data, size);
    return extractEntries(in, targetDir, stats != nullptr ? *stats : local, limits);
}

const char* tarResultName(ETarResult result) {
    switch (result) {
        case ETarResult::Ok: return "ok";
        case ETarResult::Refused: return "refused entries";
        case ETarResult::OpenFailed: return "cannot open";
        case ETarResult::Corrupt: return "corrupt";
        case ETarResult::WriteFailed: return "write failed";
        case ETarResult::OverLimit: return "over a limit";
        case ETarResult::OverRatio: return "inflating past its bound on its compressed size";
        case ETarResult::Stopped: return "stopped";
    }
    return "?";
}

// With 1 GiB free the limits are 960 MiB written and 1024 MiB inflated; with 64 MiB or less free,
// writtenBytes is 0 and the first non-empty file ends as OverLimit. Free space is measured once,
// so other writers can still use it up meanwhile.
STarLimits stagingTarLimits(const std::string& dir, uint64_t ratioAllowance) {
    constexpr uint64_t kReserve = 64ull << 20;
    constexpr auto kLongest = std::chrono::minutes(20);
    STarLimits limits;
    const uint64_t free = platform::freeBytesOf(dir);
    limits.writtenBytes = free > kReserve ? free - kReserve : 0;
    // Headers and padding besides the data; refused entries count here too.
    limits.inflatedBytes = limits.writtenBytes + (64ull << 20);
    limits.entries = 16384;
    limits.directories = 4096;
    limits.depth = 64;
    limits.ratioAllowance = ratioAllowance;
    limits.inflateRatio = 200;
    // The 20 minutes run from this call, not from the first read, so build the limits just before
    // unpacking. The steady clock keeps a change of the device's time from moving the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kLongest;
    limits.stopRequested = [deadline] {
        return platform::workStopRequested() || std::chrono::steady_clock::now() > deadline;
    };
    return limits;
}
