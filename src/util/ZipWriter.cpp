/*
 * Writes a ZIP archive through one stdio stream. zipWriterCreate opens the file and wraps a
 * CZipWriter in a handle; the add functions check that handle through writerOf and append one
 * entry, and zipWriterClose writes the central directory and frees both. An entry goes out as a
 * provisional local header and then its data, while CRC and sizes are counted; the header is then
 * written over with the final values. m_position gives the offsets for this, and m_entries becomes
 * the central directory. After the close the handle is gone, so the adds must come first.
 */
#include "util/ZipWriter.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "util/Wire.h"
#include "platform/LoopThreadMark.h"

namespace {

constexpr size_t kWritePieceSize = 16384;
constexpr size_t kMaxName = 1023;
constexpr uint64_t kMaxEntries = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint16_t kVersionMadeBy = 0x0B17;
constexpr uint16_t kVersionNeeded = 20;
// Two bytes of tag, two of length and 13 of content (a flag byte and three 4-byte times) make 17.
// The central form holds one time: 4 + 5 = 9. Both must match what the header functions append.
constexpr uint16_t kLocalExtraLength = 17;
constexpr uint16_t kCentralExtraLength = 9;

// Appends to a growing record (the records are not of fixed size, so the
// fixed-buffer writer does not fit here).
void put16(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[2];
    wire::store16(b, static_cast<uint16_t>(v));
    out.insert(out.end(), b, b + 2);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    wire::store32(b, v);
    out.insert(out.end(), b, b + 4);
}

struct SWriterEntry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosTime = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t externalAttr = 0;
    uint32_t localOffset = 0;
    uint32_t mtime = 0;
    uint32_t atime = 0;
    uint32_t ctime = 0;
    std::string name;
};

// DOS time (low half) and date (high half) of a Unix time, in UTC. Times the
// format cannot show are clamped to its range.
uint32_t toDosTime(time_t t) {
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
    // The year has seven bits counted from 1980 and tm_year counts from 1900, so the last value is
    // 207, the year 2107.
    if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
    // Seconds are held in steps of two: 14:30:10 gives 14 * 2048 + 30 * 32 + 5 = 29637.
    const uint32_t time = uint32_t(tm.tm_hour) * 2048 + uint32_t(tm.tm_min) * 32 + uint32_t(tm.tm_sec) / 2;
    const uint32_t date = uint32_t(tm.tm_year - 80) * 512 + uint32_t(tm.tm_mon + 1) * 32 + uint32_t(tm.tm_mday);
    return (date << 16) | time;
}

// The length is 30 fixed bytes, the name and 17 more, and depends on nothing else. That lets
// writeEntry replace a header in place: a 5-byte name gives 52 bytes both times.
std::vector<uint8_t> localHeader(const SWriterEntry& e) {
    std::vector<uint8_t> h;
    h.reserve(30 + e.name.size() + kLocalExtraLength);
    put32(h, 0x04034b50u);
    put16(h, kVersionNeeded);
    put16(h, e.flags);
    put16(h, e.method);
    put32(h, e.dosTime);
    put32(h, e.crc);
    put32(h, e.compressedSize);
    put32(h, e.uncompressedSize);
    put16(h, static_cast<uint32_t>(e.name.size()));
    put16(h, kLocalExtraLength);
    h.insert(h.end(), e.name.begin(), e.name.end());
    h.push_back('U');
    h.push_back('T');
    put16(h, 13);
    h.push_back(7);
    put32(h, e.mtime);
    put32(h, e.atime);
    put32(h, e.ctime);
    return h;
}

std::vector<uint8_t> centralHeader(const SWriterEntry& e) {
    std::vector<uint8_t> h;
    h.reserve(46 + e.name.size() + kCentralExtraLength);
    put32(h, 0x02014b50u);
    put16(h, kVersionMadeBy);
    put16(h, kVersionNeeded);
    put16(h, e.flags);
    put16(h, e.method);
    put32(h, e.dosTime);
    put32(h, e.crc);
    put32(h, e.compressedSize);
    put32(h, e.uncompressedSize);
    put16(h, static_cast<uint32_t>(e.name.size()));
    put16(h, kCentralExtraLength);
    put16(h, 0);  // comment
    put16(h, 0);  // first disk
    put16(h, 0);  // internal attributes
    put32(h, e.externalAttr);
    put32(h, e.localOffset);
    h.insert(h.end(), e.name.begin(), e.name.end());
    h.push_back('U');
    h.push_back('T');
    put16(h, 5);
    // The flags repeat the local header's 7 although just the modification time follows, as the
    // central form of this field has it.
    h.push_back(7);
    put32(h, e.mtime);
    return h;
}

// Owns the output stream and one deflate state that is reused from file to file. An entry joins
// m_entries after its header has been rewritten, so the central directory leaves out one whose add
// failed.
class CZipWriter {
public:
    explicit CZipWriter(FILE* out) : m_out(out), m_ioBuffer(1 << 18), m_buffer(kWritePieceSize), m_input(kWritePieceSize) {
        // Must come before the first write on the stream. The vectors are built before this body
        // runs, so a failed allocation cannot leave the stream pointing at freed memory.
        setvbuf(m_out, m_ioBuffer.data(), _IOFBF, m_ioBuffer.size());
    }
    ~CZipWriter() {
        // The stream is still open here when close was not run. fclose flushes from m_ioBuffer,
        // which outlives this body.
        if (m_out != nullptr) std::fclose(m_out);
        if (m_deflateReady) deflateEnd(&m_zs);
    }

    int addFile(const char* name, const char* sourcePath, const ZipSourceObserver* observer);
    int addFolder(const char* name);
    int close();

private:
    int beginEntry(const char* name, SWriterEntry& e);
    int writeBytes(const void* data, size_t n);
    int writeEntry(SWriterEntry& e, FILE* source);
    int copyStored(FILE* source, SWriterEntry& e, uint64_t& compressed, uint64_t& read, uLong& crc);
    int copyDeflated(FILE* source, uint64_t& compressed, uint64_t& read, uLong& crc);
    void observe(size_t n) {
        if (m_observer != nullptr && n > 0) (*m_observer)(m_input.data(), n);
    }

    FILE* m_out;
    std::vector<char> m_ioBuffer;
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_input;
    // Bytes appended so far, which is the offset of the next header. Rewriting a header does not
    // change it.
    uint64_t m_position = 0;
    std::vector<SWriterEntry> m_entries;
    z_stream m_zs{};
    bool m_deflateReady = false;
    const ZipSourceObserver* m_observer = nullptr;  // set for one addFile
};

int CZipWriter::writeBytes(const void* data, size_t n) {
    if (n == 0) return EZipResult_Ok;
    if (std::fwrite(data, 1, n, m_out) != n) return EZipResult_WriteError;
    m_position += n;
    return EZipResult_Ok;
}

int CZipWriter::beginEntry(const char* name, SWriterEntry& e) {
    if (name == nullptr || name[0] == '\0') return EZipResult_BadArgument;
    if (m_entries.size() >= kMaxEntries) return EZipResult_TooLarge;
    e.name.assign(name, strnlen(name, kMaxName));
    for (char& c : e.name)
        if (c == '\\') c = '/';
    return EZipResult_Ok;
}

int CZipWriter::copyStored(FILE* source, SWriterEntry&, uint64_t& compressed, uint64_t& read, uLong& crc) {
    size_t n = 0;
    while ((n = std::fread(m_input.data(), 1, m_input.size(), source)) > 0) {
        crc = ::crc32(crc, m_input.data(), static_cast<uInt>(n));
        observe(n);
        read += n;
        // Tested before the write, so a piece that takes the source past 4294967295 bytes is not
        // written.
        if (read > kMax32) return EZipResult_TooLarge;
        const int rc = writeBytes(m_input.data(), n);
        if (rc != EZipResult_Ok) return rc;
        compressed += n;
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    return std::ferror(source) ? EZipResult_ReadError : EZipResult_Ok;
}

int CZipWriter::copyDeflated(FILE* source, uint64_t& compressed, uint64_t& read, uLong& crc) {
    if (!m_deflateReady) {
        // Level 8 with zlib's own level-8 row: good 32, lazy 128, nice 258, chain 1024.
        if (deflateInit2(&m_zs, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return EZipResult_DataError;
        // Later files reset this state and keep its settings; the destructor ends it. The negative
        // window bits give raw deflate data without zlib's header and trailer, as ZIP needs.
        m_deflateReady = true;
    } else if (deflateReset(&m_zs) != Z_OK) {
        return EZipResult_DataError;
    }
    int flush = Z_NO_FLUSH;
    do {
        const size_t n = std::fread(m_input.data(), 1, m_input.size(), source);
        if (std::ferror(source)) return EZipResult_ReadError;
        crc = ::crc32(crc, m_input.data(), static_cast<uInt>(n));
        observe(n);
        read += n;
        if (read > kMax32) return EZipResult_TooLarge;
        // The end shows after a read that came up short. A source of exactly 16384 bytes needs a
        // second pass with n = 0 to finish the stream, and an empty one still yields a closing
        // block.
        flush = std::feof(source) ? Z_FINISH : Z_NO_FLUSH;
        m_zs.next_in = m_input.data();
        m_zs.avail_in = static_cast<uInt>(n);
        // A full output buffer may mean that more is waiting, so deflate is called until it leaves
        // room. By then the input is used up and m_input can be refilled.
        do {
            m_zs.next_out = m_buffer.data();
            m_zs.avail_out = static_cast<uInt>(m_buffer.size());
            const int zrc = deflate(&m_zs, flush);
            // Z_BUF_ERROR is let through: it comes when the last output exactly filled m_buffer
            // and nothing was left to do.
            if (zrc == Z_STREAM_ERROR) return EZipResult_DataError;
            const size_t produced = m_buffer.size() - m_zs.avail_out;
            const int rc = writeBytes(m_buffer.data(), produced);
            if (rc != EZipResult_Ok) return rc;
            compressed += produced;
        } while (m_zs.avail_out == 0);
    } while (flush != Z_FINISH);
    return EZipResult_Ok;
}

// Writes the local header, the data, and the header again with the final
// CRC and sizes.
int CZipWriter::writeEntry(SWriterEntry& e, FILE* source) {
    const std::vector<uint8_t> first = localHeader(e);
    if (m_position + first.size() > kMax32) return EZipResult_TooLarge;
    e.localOffset = static_cast<uint32_t>(m_position);
    int rc = writeBytes(first.data(), first.size());
    if (rc != EZipResult_Ok) return rc;
    uint64_t compressed = 0, read = 0;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    if (source != nullptr) {
        rc = e.method == 8 ? copyDeflated(source, compressed, read, crc) : copyStored(source, e, compressed, read, crc);
        if (rc != EZipResult_Ok) return rc;
    }
    // m_position also counts headers and earlier entries, so the archive can pass the limit with a
    // small file.
    if (compressed > kMax32 || read > kMax32 || m_position > kMax32) return EZipResult_TooLarge;
    e.crc = source != nullptr ? static_cast<uint32_t>(crc) : 0;
    e.compressedSize = static_cast<uint32_t>(compressed);
    e.uncompressedSize = static_cast<uint32_t>(read);
    // Replaces the provisional 8, which in ZIP says that CRC and sizes follow the data; from here
    // on the header itself holds them.
    e.flags = e.method == 8 ? 2 : 0;
    const std::vector<uint8_t> final = localHeader(e);
    const uint64_t end = m_position;
    if (fseeko(m_out, static_cast<off_t>(e.localOffset), SEEK_SET) != 0) return EZipResult_WriteError;
    // The name has not changed, so this header is as long as the first and touches no data. It
    // bypasses writeBytes, which would count its bytes a second time.
    if (std::fwrite(final.data(), 1, final.size(), m_out) != final.size()) return EZipResult_WriteError;
    // What is appended next must follow the data, not the rewritten header.
    if (fseeko(m_out, static_cast<off_t>(end), SEEK_SET) != 0) return EZipResult_WriteError;
    m_entries.push_back(e);
    return EZipResult_Ok;
}

int CZipWriter::addFile(const char* name, const char* sourcePath, const ZipSourceObserver* observer) {
    SWriterEntry e;
    int rc = beginEntry(name, e);
    if (rc != EZipResult_Ok) return rc;
    if (sourcePath == nullptr) return EZipResult_BadArgument;
    // The entry name decides, not the source path: app.tar.gz is stored with method 0, app.log is
    // deflated with 8.
    e.method = hasStoredSuffix(e.name.c_str()) ? 0 : 8;
    FILE* source = std::fopen(sourcePath, "rbe");
    if (source == nullptr) return EZipResult_OpenError;
    std::unique_ptr<FILE, int (*)(FILE*)> guard(source, std::fclose);
    struct stat st {};
    if (::fstat(fileno(source), &st) != 0) return EZipResult_OpenError;
    // Refuses before anything is written. The copy functions count again, because the file may
    // grow after fstat.
    if (static_cast<uint64_t>(st.st_size) > kMax32) return EZipResult_TooLarge;
    // Unix mode in the high half, DOS bits in the low one: 0x10 folder, 0x01 read-only. A plain
    // file of mode 0644 gives 0x81A40000, one of mode 0444 gives 0x81240001.
    e.externalAttr = (uint32_t(st.st_mode) << 16) | (S_ISDIR(st.st_mode) ? 0x10u : 0u) |
                     ((st.st_mode & S_IWUSR) ? 0u : 0x01u);
    e.mtime = static_cast<uint32_t>(st.st_mtime);
    e.atime = static_cast<uint32_t>(st.st_atime);
    e.ctime = static_cast<uint32_t>(st.st_ctime);
    e.dosTime = toDosTime(st.st_mtime);
    e.flags = 8;
    e.compressedSize = e.method == 0 ? static_cast<uint32_t>(st.st_size) : 0;
    e.uncompressedSize = static_cast<uint32_t>(st.st_size);
    m_observer = observer;
    rc = writeEntry(e, source);
    m_observer = nullptr;
    return rc;
}

int CZipWriter::addFolder(const char* name) {
    SWriterEntry e;
    int rc = beginEntry(name, e);
    if (rc != EZipResult_Ok) return rc;
    // beginEntry refuses an empty name, so back() has a character to read. The trailing slash
    // marks a folder in ZIP: logs becomes logs/.
    if (e.name.back() != '/') e.name += '/';
    const time_t now = std::time(nullptr);
    e.method = 0;
    e.externalAttr = (0x41C0u << 16) | 0x10u;
    e.mtime = e.atime = e.ctime = static_cast<uint32_t>(now);
    e.dosTime = toDosTime(now);
    e.flags = 8;
    // Without a source the CRC and both sizes end up 0.
    return writeEntry(e, nullptr);
}

// Flushes and closes the stream even after a write error, and returns the first error met.
int CZipWriter::close() {
    int rc = EZipResult_Ok;
    const uint64_t centralOffset = m_position;
    for (const SWriterEntry& e : m_entries) {
        const std::vector<uint8_t> h = centralHeader(e);
        rc = writeBytes(h.data(), h.size());
        if (rc != EZipResult_Ok) break;
    }
    const uint64_t centralSize = m_position - centralOffset;
    if (rc == EZipResult_Ok && (centralOffset > kMax32 || centralSize > kMax32)) rc = EZipResult_TooLarge;
    if (rc == EZipResult_Ok) {
        std::vector<uint8_t> end;
        put32(end, 0x06054b50u);
        put16(end, 0);
        put16(end, 0);
        put16(end, static_cast<uint32_t>(m_entries.size()));
        put16(end, static_cast<uint32_t>(m_entries.size()));
        put32(end, static_cast<uint32_t>(centralSize));
        put32(end, static_cast<uint32_t>(centralOffset));
        put16(end, 0);
        rc = writeBytes(end.data(), end.size());
    }
    m_entries.clear();
    // A full disk may only show at the flush or the close.
    if (std::fflush(m_out) != 0 && rc == EZipResult_Ok) rc = EZipResult_WriteError;
    TAMRIK_ASSERT_OFF_LOOP_THREAD("CZipWriter::close");
    // fsync covers what the kernel already holds, so the flush has to come first. EINVAL comes
    // from special files that cannot be synced and is not counted as a failure.
    if (::fsync(fileno(m_out)) != 0 && errno != EINVAL && rc == EZipResult_Ok) rc = EZipResult_WriteError;
    if (std::fclose(m_out) != 0 && rc == EZipResult_Ok) rc = EZipResult_WriteError;
    // The stream is gone even when fclose fails; the null keeps the destructor from closing it
    // again.
    m_out = nullptr;
    return rc;
}

// A null result means that rc holds the error to return. The kind is tested before the cast to
// CZipWriter.
CZipWriter* writerOf(SZipHandle* handle, int& rc) {
    if (handle == nullptr) {
        rc = EZipResult_BadArgument;
        return nullptr;
    }
    if (handle->kind != EZipHandleKind_Writer) {
        rc = EZipResult_WrongHandle;
        return nullptr;
    }
    rc = EZipResult_Ok;
    return static_cast<CZipWriter*>(handle->object);
}

}  // namespace

// Compares what follows the last dot, without regard to case: backup.tar.GZ matches,
// backup.zip.txt does not.
bool hasStoredSuffix(const char* name) {
    if (name == nullptr) return false;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return false;
    static const char* const kSuffixes[] = {"Z", "zip", "zoo", "arc", "lzh", "arj", "gz", "tgz"};
    for (const char* suffix : kSuffixes)
        if (strcasecmp(dot + 1, suffix) == 0) return true;
    return false;
}

SZipHandle* zipWriterCreate(const char* path) {
    if (path == nullptr) return nullptr;
    // The file is owned at each step: an allocation failing on the way
    // leaves no descriptor open.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path, "wbe"), &std::fclose);
    if (out == nullptr) return nullptr;
    auto writer = std::make_unique<CZipWriter>(out.get());
    // The writer's destructor closes the file from here on. Letting go before the next allocation
    // avoids a second fclose if that one throws.
    out.release();
    auto handle = std::make_unique<SZipHandle>(SZipHandle{EZipHandleKind_Writer, writer.get()});
    writer.release();
    return handle.release();
}

int zipWriterAddFile(SZipHandle* handle, const char* entryName, const char* sourcePath) {
    int rc = 0;
    CZipWriter* writer = writerOf(handle, rc);
    return writer == nullptr ? rc : writer->addFile(entryName, sourcePath, nullptr);
}

int zipWriterAddFileObserved(SZipHandle* handle, const char* entryName, const char* sourcePath,
                             const ZipSourceObserver& observer) {
    int rc = 0;
    CZipWriter* writer = writerOf(handle, rc);
    // An empty std::function would throw when called, so it is passed as null, which observe
    // skips.
    return writer == nullptr ? rc : writer->addFile(entryName, sourcePath, observer ? &observer : nullptr);
}

int zipWriterAddFolder(SZipHandle* handle, const char* entryName) {
    int rc = 0;
    CZipWriter* writer = writerOf(handle, rc);
    return writer == nullptr ? rc : writer->addFolder(entryName);
}

void zipWriterDiscard(SZipHandle* handle) noexcept {
    int rc = 0;
    delete writerOf(handle, rc);
    if (rc == EZipResult_Ok) delete handle;
}

int zipWriterClose(SZipHandle* handle) {
    int rc = 0;
    CZipWriter* writer = writerOf(handle, rc);
    if (writer == nullptr) return rc;
    // Freed on every way out: an allocation failing inside the close
    // would leave the writer, its buffers and its open file nobody's.
    const std::unique_ptr<SZipHandle> handleGoes(handle);
    // Declared after the handle's owner and so destroyed first. Both go even when the close fails,
    // so the caller must not use the handle again.
    const std::unique_ptr<CZipWriter> writerGoes(writer);
    return writer->close();
}
