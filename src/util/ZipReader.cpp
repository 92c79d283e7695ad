/*
 * Opens a ZIP archive from a file or from memory, describes its entries and unpacks them with a
 * CRC check. The handle functions at the end check the handle and pass the call to CZipReader,
 * whose open() finds the end record and the central directory before anything else can work.
 * Central headers are parsed in order as they are asked for; getEntry checks the local header and
 * sets m_dataStart, from which readItem streams the data for every kind of extraction. Faults of
 * the archive's storage are kept by the source and faults of the unpacking side by the reader, so
 * a caller can tell them apart. The reader's cache, data position and buffer are shared by its
 * calls without a lock.
 */
#include "util/ZipReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "util/FileUtils.h"
#include "util/LocalTime.h"
#include "util/Wire.h"

namespace {

// The most compressed input read at once, and also the output piece when the caller gives no
// buffer of its own.
constexpr size_t kPieceSize = 16384;
// Counts the closing zero byte, so names and output paths hold at most 1023 bytes.
constexpr size_t kMaxPath = 1024;
// These three are the fixed parts of the records; names, extra fields and comments follow them
// with lengths of their own.
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
// The searched tail includes the end record itself, so the comment behind that record can be up to
// 65535 - 22 = 65513 bytes long.
constexpr uint64_t kEndSearchLimit = 65535;

// Every record is read whole (its size checked) before its fields.
using wire::load16;
using wire::load32;

// Random access to the archive bytes, from a file or from memory.
class IZipSource {
public:
    virtual ~IZipSource() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly len bytes at off; false when they are not all there.
    virtual bool readAt(uint64_t off, void* buf, size_t len) = 0;
    // The errno of the first read that failed for a fault of the storage
    // (not for bytes missing from the archive), or 0.
    virtual int readFault() const { return 0; }
};

// Owns the descriptor and closes it. The size is the one given at construction, and pread leaves
// the descriptor's file offset alone.
class CFileSource : public IZipSource {
public:
    CFileSource(int fd, uint64_t size, std::string path) : m_fd(fd), m_size(size), m_path(std::move(path)) {}
    ~CFileSource() override { ::close(m_fd); }
    uint64_t size() const override { return m_size; }
    int readFault() const override { return m_fault; }
    bool readAt(uint64_t off, void* buf, size_t len) override {
        // Compared in two steps because off + len could wrap; the subtraction cannot once off is
        // known to be within the size. With size 100 and off 90, a len of 11 fails.
        if (off > m_size || len > m_size - off) return false;
        // A storage fault a test injects fails the read as the disk would.
        if (const int injected = injectedFileFault(EFileStep::ReadBytes, m_path); injected != 0) {
            return failed(injected);
        }
        auto* out = static_cast<uint8_t*>(buf);
        // pread may return fewer bytes than asked for, so the loop moves on by what came until len
        // is used up.
        while (len > 0) {
            const ssize_t n = ::pread(m_fd, out, len, static_cast<off_t>(off));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed(errno);
            // The file has become shorter than m_size. That is missing data and not a storage
            // fault, so m_fault stays as it was.
            if (n == 0) return false;
            out += n;
            off += static_cast<uint64_t>(n);
            len -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    // m_fault keeps the first error for readFault, while errno takes the current one.
    bool failed(int error) {
        if (m_fault == 0) m_fault = error;
        errno = error;
        return false;
    }

    int m_fd;
    uint64_t m_size;
    std::string m_path;
    int m_fault = 0;
};

// Holds a copy of the bytes, so the caller's buffer need not outlive the constructor. readFault
// stays at the base's 0, as no storage is read.
class CMemorySource : public IZipSource {
public:
    CMemorySource(const uint8_t* data, size_t size) : m_bytes(data, data + size) {}
    uint64_t size() const override { return m_bytes.size(); }
    bool readAt(uint64_t off, void* buf, size_t len) override {
        if (off > m_bytes.size() || len > m_bytes.size() - off) return false;
        if (len > 0) std::memcpy(buf, m_bytes.data() + off, len);
        return true;
    }

private:
    std::vector<uint8_t> m_bytes;
};

// The fields of one central header that the reader uses. nameLength is the stored length even when
// name was cut, because the position of the data in the local record is counted with it.
struct SCentralEntry {
    uint16_t versionMadeBy = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosTime = 0;  // time in the low half, date in the high half
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    // How the bits are read depends on the host in the high byte of versionMadeBy; getEntry
    // decides.
    uint32_t externalAttr = 0;
    uint32_t localOffset = 0;
    std::string name;  // at most 1023 bytes
};

// Traditional PKWARE decryption keys (APPNOTE 6.1).
class CPkCrypt {
public:
    // The password only stirs the three keys. From then on each decrypted byte changes them again,
    // so bytes must pass through decrypt once and in stream order, the 12 header bytes first.
    explicit CPkCrypt(const std::string& password) {
        for (char c : password) updateKeys(static_cast<uint8_t>(c));
    }
    uint8_t decrypt(uint8_t b) {
        // temp is 32 bits wide and at most 0xFFFF, so the product is at most 65535 * 65534 =
        // 4294770690 and still fits.
        const uint32_t temp = (m_keys[2] | 2) & 0xFFFF;
        const uint8_t plain = b ^ static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
        updateKeys(plain);
        return plain;
    }

private:
    // zlib inverts the value on entry and on return. Inverting it here on both sides cancels that
    // and leaves the bare one-byte CRC step the cipher works with.
    static uint32_t crcByte(uint32_t crc, uint8_t b) {
        const Bytef byte = b;
        return ~static_cast<uint32_t>(::crc32(~crc & 0xFFFFFFFFul, &byte, 1));
    }
    void updateKeys(uint8_t c) {
        // The order matters: the second key takes the new first key, and the third takes the top
        // byte of the new second.
        m_keys[0] = crcByte(m_keys[0], c);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
        m_keys[2] = crcByte(m_keys[2], static_cast<uint8_t>(m_keys[1] >> 24));
    }
    uint32_t m_keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

bool isSeparator(char c) { return c == '/' || c == '\\'; }
// The first character is not examined, so "1:x" counts as a drive prefix just as "C:x" does.
bool hasDrivePrefix(const std::string& s) { return s.size() >= 2 && s[1] == ':'; }
bool isAbsoluteName(const std::string& s) { return (!s.empty() && isSeparator(s[0])) || hasDrivePrefix(s); }

// Compares whole components between separators of either kind: "a/../b" and "a\.." are found,
// "a..b" and "..." are not. The loop also runs with start at the end of the text, where the
// component is empty.
bool hasDotDotComponent(const std::string& s) {
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = start;
        while (end < s.size() && !isSeparator(s[end])) ++end;
        if (s.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// Strips drive prefixes, leading separators and everything up to a "..".
std::string applyNameSafetyRule(std::string name) {
    static const char* const kPatterns[] = {"\\..\\", "\\../", "/../", "/..\\"};
    bool changed = true;
    // Repeated because one erasure can expose another prefix. "C:/a/../b" loses "C:" and "/", then
    // everything through "/../", which leaves "b". A round that changes something shortens the
    // name, so the loop ends.
    while (changed) {
        changed = false;
        if (hasDrivePrefix(name)) {
            name.erase(0, 2);
            changed = true;
        }
        if (!name.empty() && isSeparator(name[0])) {
            name.erase(0, 1);
            changed = true;
        }
        for (const char* pattern : kPatterns) {
            const size_t pos = name.find(pattern);
            if (pos != std::string::npos) {
                // Each pattern is four characters long, hence the 4.
                name.erase(0, pos + 4);
                changed = true;
                break;
            }
        }
    }
    return name;
}

// Unpacks the bit fields: the low half 0x6DAF gives hour 13, minute 45 and 15 * 2 = 30 seconds.
// Seconds are stored halved, so odd ones cannot occur. The year field counts from 1980 and tm_year
// from 1900, hence the 80.
time_t dosToTime(uint32_t dos) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(((dos >> 25) & 0x7F) + 80);
    tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>((dos & 0x1F) * 2);
    // -1 leaves it to the conversion to find out whether daylight saving time applied.
    tm.tm_isdst = -1;
    return util::localMkTime(tm);
}

// Times of the extended-timestamp block ("U", "T") of a local extra field.
void readExtendedTimes(const std::vector<uint8_t>& extra, SZipEntry* entry) {
    const size_t len = extra.size();
    if (len <= 4) return;
    size_t pos = 0;
    // Each block starts with a two-byte tag and a two-byte size. pos grows by at least 4 a round,
    // so a block of size 0 cannot stall the loop.
    while (pos + 4 <= len) {
        const size_t blockSize = load16(&extra[pos + 2]);
        if (extra[pos] == 'U' && extra[pos + 1] == 'T' && pos + 4 < len) {
            const uint8_t flags = extra[pos + 4];
            size_t p = pos + 5;
            time_t* slots[3] = {&entry->mtime, &entry->atime, &entry->ctime};
            // Only the times whose flag bit is set are stored, packed in bit order. With flags 5
            // the modification time is at pos + 5 and the ctime value at pos + 9; atime keeps what
            // the caller put there.
            for (int bit = 0; bit < 3; ++bit) {
                if (!(flags & (1 << bit))) continue;
                if (p + 4 > len) break;
                *slots[bit] = static_cast<time_t>(load32(&extra[p]));
                p += 4;
            }
        }
        pos += 4 + blockSize;
    }
}

// State of one open archive. open() must succeed first, since until then m_entryCount is 0 and
// every entry index is refused. getEntry and readItem change shared members, so calls on one
// reader must not overlap.
class CZipReader {
public:
    explicit CZipReader(std::unique_ptr<IZipSource> source, const char* password)
        : m_source(std::move(source)) {
        if (password != nullptr) {
            m_password = password;
            m_hasPassword = true;
        }
        // Until setBaseDir is called from outside, relative targets go below the folder that was
        // current when the reader was made.
        char cwd[kMaxPath];
        setBaseDir(::getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "");
        std::memset(&m_cached, 0, sizeof(m_cached));
    }

    int open();
    // Keeps the rule that m_baseDir ends in a separator, which extract relies on when it joins the
    // base and a relative path by plain appending.
    void setBaseDir(const char* dir) {
        m_baseDir.assign(dir, strnlen(dir, kMaxPath - 1));
        if (m_baseDir.empty() || !isSeparator(m_baseDir.back())) m_baseDir += '/';
    }
    int getEntry(int index, SZipEntry* entry);
    // With into, the entry is unpacked to that buffer, inflated is asked for consent, and then the
    // file is written; without it, each piece is written as it comes and inflated is not called.
    // The observer sees the pieces either way.
    int extract(int index, const char* targetPath, const ZipDataSink* observer, uint8_t* into = nullptr,
                const std::function<bool()>* inflated = nullptr);
    int extractToMemory(int index, std::string& out, size_t maxSize);
    // into (when given) takes the whole data, the sink (when given) sees it
    // there piece by piece.
    int readItem(int index, const ZipDataSink& sink, uint8_t* into = nullptr);
    int readFault() const { return m_source->readFault(); }
    int unpackFault() const { return m_unpackFault; }

private:
    // The pointer handed out leads into m_entries, so a later call that parses more entries can
    // make it dangle.
    int centralEntry(int index, const SCentralEntry** out);
    int parseCentralEntry(uint64_t pos, SCentralEntry& entry, uint64_t& next);
    int ensureDirectory(bool underBase, const std::string& relativeDir);

    std::unique_ptr<IZipSource> m_source;
    std::string m_password;
    bool m_hasPassword = false;
    std::string m_baseDir;
    uint16_t m_entryCount = 0;
    uint64_t m_centralStart = 0;  // absolute position of the central directory
    uint64_t m_centralEnd = 0;    // absolute position of the end record
    uint64_t m_bytesBefore = 0;   // bytes in front of the archive (self-extractor stub)
    std::vector<SCentralEntry> m_entries;  // parsed so far, in order
    // Where the next unparsed central header begins; it moves on only after a successful parse.
    uint64_t m_nextCentral = 0;
    // The index m_cached belongs to, or -1 while nothing is cached.
    int m_cachedIndex = -1;
    SZipEntry m_cached;
    // Sized at the first readItem and kept for the later ones.
    std::vector<uint8_t> m_extractBuffer;
    // Per-entry data position, filled by getEntry.
    uint64_t m_dataStart = 0;
    // The errno of the first failure of the side that unpacks, or 0.
    int m_unpackFault = 0;
    // Notes a failure of the unpacking side (0 stands for an unknown error);
    // returns rc so that callers can return through it.
    int unpackFailed(int error, int rc) {
        // The first failure wins: a later one changes neither m_unpackFault nor the errno the
        // caller sees, which is set to the kept error.
        if (m_unpackFault == 0) m_unpackFault = error != 0 ? error : EIO;
        errno = m_unpackFault;
        return rc;
    }
};

int CZipReader::open() {
    const uint64_t fileSize = m_source->size();
    const uint64_t limit = std::min(fileSize, kEndSearchLimit);
    std::vector<uint8_t> tail(limit);
    // Under 22 bytes there is no room for an end record, and the subtraction that starts the scan
    // below would wrap.
    if (limit < kEndRecordSize || !m_source->readAt(fileSize - limit, tail.data(), limit)) return EZipResult_OpenError;
    // Last signature from the end that leaves room for a whole end record.
    int64_t found = -1;
    for (int64_t i = static_cast<int64_t>(limit - kEndRecordSize); i >= 0; --i) {
        if (tail[i] == 'P' && tail[i + 1] == 'K' && tail[i + 2] == 5 && tail[i + 3] == 6) {
            found = i;
            break;
        }
    }
    if (found < 0) return EZipResult_OpenError;
    const uint8_t* rec = &tail[static_cast<size_t>(found)];
    const uint64_t endPos = fileSize - limit + static_cast<uint64_t>(found);
    const uint16_t thisDisk = load16(rec + 4), centralDisk = load16(rec + 6);
    const uint16_t entriesHere = load16(rec + 8), entriesTotal = load16(rec + 10);
    const uint64_t centralSize = load32(rec + 12), centralOffset = load32(rec + 16);
    // Archives split over several disks are refused.
    if (thisDisk != 0 || centralDisk != 0 || entriesHere != entriesTotal) return EZipResult_OpenError;
    // Both values come from 32-bit fields, so their 64-bit sum cannot wrap. The check also keeps
    // the subtraction for m_bytesBefore from going below zero.
    if (endPos < centralOffset + centralSize) return EZipResult_OpenError;
    m_entryCount = entriesTotal;
    // The directory is taken to end right where the end record starts, and any surplus lies in
    // front of the archive. With the end record at 5000, offset 3000 and size 500, 1500 bytes come
    // before it and the directory starts at 4500.
    m_bytesBefore = endPos - (centralOffset + centralSize);
    m_centralStart = centralOffset + m_bytesBefore;
    m_centralEnd = endPos;
    m_nextCentral = m_centralStart;
    // An unreadable first entry still opens; the walk reports it later.
    const SCentralEntry* first = nullptr;
    if (m_entryCount > 0) centralEntry(0, &first);
    return EZipResult_Ok;
}

// Reads the central header at pos into e and sets next to the position behind it. next is set only
// on success, so centralEntry can retry from the same place.
int CZipReader::parseCentralEntry(uint64_t pos, SCentralEntry& e, uint64_t& next) {
    uint8_t h[kCentralHeaderSize];
    // No part of a header may reach into the end record. pos is compared first so that the
    // subtraction cannot wrap.
    if (pos > m_centralEnd || m_centralEnd - pos < kCentralHeaderSize || !m_source->readAt(pos, h, sizeof(h)))
        return EZipResult_ReadError;
    if (load32(h) != 0x02014b50u) return EZipResult_ReadError;
    e.versionMadeBy = load16(h + 4);
    e.flags = load16(h + 8);
    e.method = load16(h + 10);
    e.dosTime = load32(h + 12);
    e.crc = load32(h + 16);
    e.compressedSize = load32(h + 20);
    e.uncompressedSize = load32(h + 24);
    e.nameLength = load16(h + 28);
    const uint64_t extraLength = load16(h + 30), commentLength = load16(h + 32);
    e.externalAttr = load32(h + 38);
    e.localOffset = load32(h + 42);
    // A name of 8 bytes and an extra field of 24 make 46 + 32 = 78 bytes to the next header.
    const uint64_t total = kCentralHeaderSize + e.nameLength + extraLength + commentLength;
    if (m_centralEnd - pos < total) return EZipResult_ReadError;
    // A longer name is cut to 1023 bytes, but total still counts its full length, so the walk
    // stays in step.
    const size_t keep = std::min<size_t>(e.nameLength, kMaxPath - 1);
    e.name.assign(keep, '\0');
    if (keep > 0 && !m_source->readAt(pos + kCentralHeaderSize, e.name.data(), keep)) return EZipResult_ReadError;
    e.name.resize(strnlen(e.name.c_str(), keep));  // a zero byte ends the name
    next = pos + total;
    return EZipResult_Ok;
}

// Headers differ in length, so entry 5 can be reached only by way of entries 0 to 4; parsed ones
// are kept and not read again. index must not be negative, as the cast would turn it into a huge
// count; getEntry sees to that.
int CZipReader::centralEntry(int index, const SCentralEntry** out) {
    while (m_entries.size() <= static_cast<size_t>(index)) {
        if (m_entries.size() >= m_entryCount) return EZipResult_BadArgument;
        SCentralEntry e;
        uint64_t next = 0;
        const int rc = parseCentralEntry(m_nextCentral, e, next);
        if (rc != EZipResult_Ok) return rc;  // fail instead of waiting for an entry that never comes
        m_entries.push_back(std::move(e));
        m_nextCentral = next;
    }
    *out = &m_entries[static_cast<size_t>(index)];
    return EZipResult_Ok;
}

int CZipReader::getEntry(int index, SZipEntry* entry) {
    if (index < -1 || index >= static_cast<int>(m_entryCount)) return EZipResult_BadArgument;
    // Index -1 asks about the archive as a whole: the entry is zeroed and its index field carries
    // the number of entries.
    if (index == -1) {
        std::memset(entry, 0, sizeof(*entry));
        entry->index = m_entryCount;
        return EZipResult_Ok;
    }
    const SCentralEntry* ce = nullptr;
    int rc = centralEntry(index, &ce);
    if (rc != EZipResult_Ok) return rc;

    // Local header: must agree with the central directory and lie in the file.
    const uint64_t fileSize = m_source->size();
    // Stored offsets count from the start of the archive proper, so the bytes in front of it are
    // added.
    const uint64_t local = uint64_t(ce->localOffset) + m_bytesBefore;
    uint8_t h[kLocalHeaderSize];
    if (!m_source->readAt(local, h, sizeof(h))) return EZipResult_ReadError;
    const uint16_t localFlags = load16(h + 6), localMethod = load16(h + 8);
    // Flag 0x08 says that the CRC and sizes follow the data, so the local header need not hold
    // them. The comparison below is then left out and the central values are used.
    const bool descriptor = ((localFlags | ce->flags) & 0x08) != 0;
    // Method 0 is stored data and 8 is deflate; readItem handles no others.
    if (load32(h) != 0x04034b50u || localMethod != ce->method || (ce->method != 0 && ce->method != 8) ||
        load16(h + 26) != ce->nameLength)
        return EZipResult_HeaderMismatch;
    if (!descriptor && (load32(h + 14) != ce->crc || load32(h + 18) != ce->compressedSize ||
                        load32(h + 22) != ce->uncompressedSize))
        return EZipResult_HeaderMismatch;
    // The local extra field has its own length, which may differ from the central one, so the data
    // position must be worked out from this header.
    const uint64_t extraLength = load16(h + 28);
    std::vector<uint8_t> extra(extraLength);
    if (!m_source->readAt(local + kLocalHeaderSize + ce->nameLength, extra.data(), extraLength))
        return EZipResult_ReadError;
    m_dataStart = local + kLocalHeaderSize + ce->nameLength + extraLength;
    // The whole compressed data must lie within the source; checking m_dataStart first keeps the
    // subtraction from wrapping.
    if (m_dataStart > fileSize || fileSize - m_dataStart < ce->compressedSize) return EZipResult_ReadError;

    // Asked only now because m_dataStart has to be set for this index on every call. A call for
    // another entry may have moved it and then failed, leaving the cache unchanged.
    if (m_cachedIndex == index) {
        *entry = m_cached;
        return EZipResult_Ok;
    }
    SZipEntry e;
    std::memset(&e, 0, sizeof(e));
    e.index = index;
    // Judged on the raw name, since the safety rule below erases the very parts that make it
    // unsafe.
    e.bUnsafeName = isAbsoluteName(ce->name) || hasDotDotComponent(ce->name);
    const std::string safe = applyNameSafetyRule(ce->name);
    // No zero byte is copied; the zeroed struct supplies it. The rule only shortens a name, so at
    // most 1023 bytes are copied.
    std::memcpy(e.name, safe.data(), safe.size());
    const int host = ce->versionMadeBy >> 8;
    bool readOnly = false, directory = false;
    // For these hosts the low byte holds DOS attributes, 0x01 for read-only and 0x10 for a
    // directory. For the others the upper half is a Unix mode, where bit 23 is the owner's write
    // permission and bit 30 marks a directory.
    if (host == 0 || host == 7 || host == 11 || host == 14) {
        readOnly = (ce->externalAttr & 0x01) != 0;
        directory = (ce->externalAttr & 0x10) != 0;
    } else {
        readOnly = (ce->externalAttr & (1u << 23)) == 0;
        directory = (ce->externalAttr & (1u << 30)) != 0;
    }
    // Brings both kinds to one Unix-like mode. A DOS directory with attributes 0x10 becomes
    // 0x4000, and a Unix file with 0x81A40000 becomes 0x81A4, which is a regular file with mode
    // 0644.
    e.attr = ce->externalAttr >> 16;
    if (directory) e.attr |= 0x4000;
    if (readOnly) e.attr &= ~0x80u;
    // The DOS time serves for all three first; the extended block then replaces those it holds.
    e.atime = e.ctime = e.mtime = dosToTime(ce->dosTime);
    readExtendedTimes(extra, &e);
    e.compressedSize = ce->compressedSize;
    e.uncompressedSize = ce->uncompressedSize;
    e.crc = ce->crc;
    m_cached = e;
    m_cachedIndex = index;
    *entry = e;
    return EZipResult_Ok;
}

// Streams one entry's data to a sink, decrypting and inflating, and checks
// the CRC-32 at the end.
int CZipReader::readItem(int index, const ZipDataSink& sink, uint8_t* into) {
    SZipEntry entry;
    int rc = getEntry(index, &entry);  // also sets m_dataStart
    if (rc != EZipResult_Ok) return rc;
    const SCentralEntry& ce = m_entries[static_cast<size_t>(index)];
    uint64_t pos = m_dataStart;
    uint64_t compressedLeft = ce.compressedSize;
    uint64_t uncompressedLeft = ce.uncompressedSize;

    std::unique_ptr<CPkCrypt> crypt;
    // Encrypted data begins with a 12-byte header that counts in compressedSize. Decrypting it
    // also brings the keys to the state the data needs.
    if (ce.flags & 0x01) {
        uint8_t header[12];
        if (compressedLeft < sizeof(header) || !m_source->readAt(pos, header, sizeof(header))) return EZipResult_DataError;
        crypt = std::make_unique<CPkCrypt>(m_hasPassword ? m_password : std::string());
        for (uint8_t& b : header) b = crypt->decrypt(b);
        // The last header byte is compared with the high byte of the DOS time (0x6D for 0x6DAF)
        // when the CRC follows the data, and with the top byte of the CRC otherwise. One byte lets
        // about one wrong password in 256 through; those are left to the inflater and the final
        // CRC.
        const uint8_t check = (ce.flags & 0x08) ? static_cast<uint8_t>((ce.dosTime >> 8) & 0xFF)
                                                : static_cast<uint8_t>(ce.crc >> 24);
        if (header[11] != check) return EZipResult_BadPassword;
        pos += sizeof(header);
        compressedLeft -= sizeof(header);
    }

    std::vector<uint8_t> input(kPieceSize);
    if (m_extractBuffer.empty()) m_extractBuffer.resize(kPieceSize);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // Loads and decrypts the next piece of compressed data. got is 0 when none is left, which
    // counts as success; the caller decides whether that is an error.
    auto refill = [&](size_t& got) -> bool {
        got = static_cast<size_t>(std::min<uint64_t>(kPieceSize, compressedLeft));
        if (got > 0 && !m_source->readAt(pos, input.data(), got)) return false;
        if (crypt)
            for (size_t i = 0; i < got; ++i) input[i] = crypt->decrypt(input[i]);
        pos += got;
        compressedLeft -= got;
        return true;
    };
    // The write position follows from what is still missing: with 100000 bytes in all and 40000
    // left, the next byte goes to offset 60000. into must have room for the full uncompressedSize.
    uint8_t* const intoEnd = into != nullptr ? into + ce.uncompressedSize : nullptr;
    // Stored data arrives in the input buffer and is copied into place, while inflated data is
    // already there and the pointers match. The sink is called last, after the piece has been
    // counted and added to the CRC.
    auto deliver = [&](const uint8_t* data, size_t n) -> bool {
        if (into != nullptr && data != intoEnd - uncompressedLeft) {
            std::memcpy(intoEnd - uncompressedLeft, data, n);
            data = intoEnd - uncompressedLeft;
        }
        crc = ::crc32(crc, data, static_cast<uInt>(n));
        uncompressedLeft -= n;
        return !sink || sink(data, n);
    };
    // Straight into the caller's buffer, in pieces that stay in the cache
    // for the CRC.
    constexpr uint64_t kIntoPiece = 256 * 1024;

    if (ce.method == 0) {
        while (uncompressedLeft > 0) {
            size_t got = 0;
            if (!refill(got)) return EZipResult_DataError;
            if (got == 0) return EZipResult_DataError;  // data end before the declared size
            // Never takes more than the declared size, so surplus stored bytes are not delivered.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(got, uncompressedLeft));
            if (!deliver(input.data(), n)) return EZipResult_WriteError;
        }
    } else {
        // The negative window bits below select raw deflate, as ZIP data carries no zlib header or
        // trailer.
        z_stream zs{};
        // Only memory can fail the inflater's set-up: the reading side's.
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return unpackFailed(ENOMEM, EZipResult_DataError);
        // Frees the inflater's memory on each way out from here.
        std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
        while (uncompressedLeft > 0) {
            // Refilled only when the input is used up, because refill overwrites the buffer
            // next_in points into.
            if (zs.avail_in == 0 && compressedLeft > 0) {
                size_t got = 0;
                if (!refill(got)) return EZipResult_DataError;
                zs.next_in = input.data();
                zs.avail_in = static_cast<uInt>(got);
            }
            uint8_t* const out = into != nullptr ? intoEnd - uncompressedLeft : m_extractBuffer.data();
            zs.next_out = out;
            // Room is capped at what is still missing, so a stream that holds more than its
            // declared size cannot write past the caller's buffer.
            zs.avail_out = static_cast<uInt>(std::min<uint64_t>(into != nullptr ? kIntoPiece : kPieceSize, uncompressedLeft));
            const uInt before = zs.avail_out;
            const int zrc = inflate(&zs, Z_SYNC_FLUSH);
            const size_t produced = before - zs.avail_out;
            if (zrc == Z_MEM_ERROR) return unpackFailed(ENOMEM, EZipResult_DataError);
            // Z_BUF_ERROR only means that this call could make no progress; the next round may
            // bring more input, and the check further down ends the loop when there is none.
            if (zrc != Z_OK && zrc != Z_STREAM_END && zrc != Z_BUF_ERROR) return EZipResult_DataError;
            if (produced > 0 && !deliver(out, produced)) return EZipResult_WriteError;
            if (zrc == Z_STREAM_END) break;
            if (produced == 0 && zs.avail_in == 0 && compressedLeft == 0) return EZipResult_DataError;
        }
        // The stream ended before it gave the declared number of bytes.
        if (uncompressedLeft > 0) return EZipResult_DataError;
    }
    // Known only after the last piece, so a sink has by then received data that may turn out to be
    // bad; the result code decides whether it counts.
    if (static_cast<uint32_t>(crc) != ce.crc) return EZipResult_CrcError;
    return EZipResult_Ok;
}

// Creates the base directory (when used) and every level of relativeDir
// below it. A level that exists as a symbolic link is refused, so that an
// entry can never be written through a link out of the target.
int CZipReader::ensureDirectory(bool underBase, const std::string& relativeDir) {
    std::string path;
    if (underBase) {
        path = m_baseDir;
        if (path.size() > 1 && isSeparator(path.back())) path.pop_back();
        // stat follows links, so the base directory itself may be one; only the levels below it
        // are held to the stricter rule.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (const int injected = injectedFileFault(EFileStep::CreateDir, path); injected != 0) {
                return unpackFailed(injected, EZipResult_OpenError);
            }
            std::error_code ec;
            std::filesystem::create_directories(path, ec);
            if (ec) return unpackFailed(ec.value(), EZipResult_OpenError);
        }
        path += '/';
    }
    size_t start = 0;
    // One level a round: "a/b" makes "a" and then "a/b". Between doubled separators the level is
    // empty and only a slash is added.
    while (start < relativeDir.size()) {
        size_t end = start;
        while (end < relativeDir.size() && !isSeparator(relativeDir[end])) ++end;
        if (end > start) {
            path.append(relativeDir, start, end - start);
            if (path.size() >= kMaxPath) return EZipResult_BadArgument;
            // Whatever stops a level being made is the unpacking side's: the
            // caller checks that no two entries claim one path as a file and
            // a directory before anything is written.
            struct stat st {};
            // lstat shows the link itself and not its target. Links are refused below the base but
            // accepted in an absolute target. If the level appears between this look and the
            // mkdir, EEXIST lets the walk go on.
            if (::lstat(path.c_str(), &st) == 0) {
                if (underBase && S_ISLNK(st.st_mode)) return unpackFailed(ELOOP, EZipResult_UnsafePath);
                if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return unpackFailed(ENOTDIR, EZipResult_OpenError);
            } else if (const int injected = injectedFileFault(EFileStep::CreateDir, path); injected != 0) {
                return unpackFailed(injected, EZipResult_OpenError);
            } else if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                return unpackFailed(errno, EZipResult_OpenError);
            }
        }
        path += '/';
        start = end + 1;
    }
    return EZipResult_Ok;
}

// Unpacks one entry to targetPath, below the base directory or, for an absolute path, at that
// place. Parent folders are made first, then the file is opened and filled from readItem; a
// failure once it is open removes it again.
int CZipReader::extract(int index, const char* targetPath, const ZipDataSink* observer, uint8_t* into,
                        const std::function<bool()>* inflated) {
    if (index < 0 || index >= static_cast<int>(m_entryCount) || targetPath == nullptr) return EZipResult_BadArgument;
    SZipEntry entry;
    int rc = getEntry(index, &entry);
    if (rc != EZipResult_Ok) return rc;
    const std::string target(targetPath);
    const bool absolute = isAbsoluteName(target);
    // The entry's own name counts even when the caller chose another target, so an entry with an
    // unsafe name cannot be extracted at all.
    if (entry.bUnsafeName || hasDotDotComponent(target)) return EZipResult_UnsafePath;
    // 0xF000 masks the file type and 0x4000 is a directory, for which the folder is made and no
    // data is read.
    if ((entry.attr & 0xF000) == 0x4000) {
        if (absolute) return ensureDirectory(false, target);
        return ensureDirectory(true, target);
    }
    // "sub/x.txt" splits into "sub/" and "x.txt". A target that ends in a separator leaves no file
    // name and is refused.
    size_t cut = target.find_last_of("/\\");
    const std::string dirPart = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
    const std::string fileName = cut == std::string::npos ? target : target.substr(cut + 1);
    if (fileName.empty()) return EZipResult_BadArgument;
    const std::string outPath = absolute ? dirPart + fileName : m_baseDir + dirPart + fileName;
    if (outPath.size() >= kMaxPath) return EZipResult_BadArgument;
    rc = absolute ? ensureDirectory(false, dirPart) : ensureDirectory(true, dirPart);
    if (rc != EZipResult_Ok) return rc;
    // A storage fault a test injects fails the write as the disk would (errno set).
    if (const int injected = injectedFileFault(EFileStep::Write, outPath); injected != 0) {
        return unpackFailed(injected, EZipResult_WriteError);
    }
    // O_NOFOLLOW: an existing link at the file's place is never written through.
    const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return unpackFailed(errno, errno == ELOOP ? EZipResult_UnsafePath : EZipResult_OpenError);
    // A write that fails is the unpacking side's, told apart from a sink
    // that stops the read.
    const auto write = [this, fd](const uint8_t* data, size_t n) {
        // Cleared so that a failure which sets no errno is noted as EIO by unpackFailed and not as
        // some older error.
        errno = 0;
        if (writeAllToFd(fd, data, n)) return true;
        unpackFailed(errno, EZipResult_WriteError);
        return false;
    };
    if (into != nullptr) {
        // Whole and checked first; then the file is written in one go.
        rc = readItem(index, observer != nullptr ? *observer : ZipDataSink(), into);
        // Asked after the CRC has matched and before the first byte reaches the file; false gives
        // up the entry.
        if (rc == EZipResult_Ok && inflated != nullptr && !(*inflated)()) rc = EZipResult_WriteError;
        if (rc == EZipResult_Ok && !write(into, static_cast<size_t>(entry.uncompressedSize))) {
            rc = EZipResult_WriteError;
        }
    } else {
        // Each piece goes to the file before the observer sees it, and a false from either stops
        // the read.
        rc = readItem(index, [&write, observer](const uint8_t* data, size_t n) {
            return write(data, n) && (observer == nullptr || (*observer)(data, n));
        });
    }
    if (rc == EZipResult_Ok) {
        // Set after the last write, since writing would move the modification time again. A
        // failure here does not fail the extraction.
        const timespec times[2] = {{entry.atime, 0}, {entry.mtime, 0}};
        ::futimens(fd, times);
    }
    // close can report a write error the system had put off, so it counts, but only when no
    // earlier failure is to be reported.
    if (::close(fd) != 0 && rc == EZipResult_Ok) rc = unpackFailed(errno, EZipResult_WriteError);
    // A file whose data failed its check is not left looking like a good one.
    if (rc != EZipResult_Ok) ::unlink(outPath.c_str());
    return rc;
}

// out holds the whole checked data on success and is empty on failure.
int CZipReader::extractToMemory(int index, std::string& out, size_t maxSize) {
    out.clear();
    if (index < 0 || index >= static_cast<int>(m_entryCount)) return EZipResult_BadArgument;
    SZipEntry entry;
    int rc = getEntry(index, &entry);
    if (rc != EZipResult_Ok) return rc;
    // Tested on the declared size before the string grows, so maxSize bounds the allocation as
    // well.
    if (static_cast<uint64_t>(entry.uncompressedSize) > maxSize) return EZipResult_TooLarge;
    // Inflated straight into the string, as a tapped file is into its buffer.
    out.resize(static_cast<size_t>(entry.uncompressedSize));
    rc = readItem(index, ZipDataSink(), reinterpret_cast<uint8_t*>(out.data()));
    if (rc != EZipResult_Ok) out.clear();
    return rc;
}

// Readers and writers share one handle type, so kind must be checked before the cast. On null, rc
// tells a missing handle from one of the wrong kind.
CZipReader* readerOf(SZipHandle* handle, int& rc) {
    if (handle == nullptr) {
        rc = EZipResult_BadArgument;
        return nullptr;
    }
    if (handle->kind != EZipHandleKind_Reader) {
        rc = EZipResult_WrongHandle;
        return nullptr;
    }
    rc = EZipResult_Ok;
    return static_cast<CZipReader*>(handle->object);
}

// Takes over the source, which goes with the reader when open() fails. On success the handle owns
// the reader until zipReaderClose.
SZipHandle* openReader(std::unique_ptr<IZipSource> source, const char* password) {
    auto reader = std::make_unique<CZipReader>(std::move(source), password);
    if (reader->open() != EZipResult_Ok) {
        // errno tells a storage fault from an archive that is not one.
        const int fault = reader->readFault();
        // The fault is copied before this, because the reader takes its source with it and closing
        // the file could change errno. errno ends as 0 when the bytes were readable but are no
        // archive.
        reader.reset();
        errno = fault;
        return nullptr;
    }
    return new SZipHandle{EZipHandleKind_Reader, reader.release()};
}

}  // namespace

SZipHandle* zipReaderOpen(const char* path, const char* password) {
    if (path == nullptr) return nullptr;
    if (injectedFileFault(EFileStep::Read, path) != 0) return nullptr;
    // An archive is a regular file at its own path: a link there is not
    // followed out of its folder, and a FIFO does not hold the open.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Examines the open descriptor and not the path, so the file checked is the file read.
    const bool examined = ::fstat(fd, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        // A failed fstat is the storage's; anything but a regular file is no archive.
        const int error = examined ? 0 : errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    // From here the source owns the descriptor and closes it, also when opening the archive fails.
    return openReader(std::make_unique<CFileSource>(fd, static_cast<uint64_t>(st.st_size), path), password);
}

SZipHandle* zipReaderOpenMemory(const uint8_t* data, size_t size, const char* password) {
    // Null with size 0 passes here and then fails in open(), which finds no end record.
    if (data == nullptr && size > 0) return nullptr;
    return openReader(std::make_unique<CMemorySource>(data, size), password);
}

int zipReaderSetBaseDir(SZipHandle* handle, const char* dir) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    if (reader == nullptr) return rc;
    if (dir == nullptr) return EZipResult_BadArgument;
    reader->setBaseDir(dir);
    return EZipResult_Ok;
}

int zipReaderGetEntry(SZipHandle* handle, int index, SZipEntry* entry) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    if (reader == nullptr) return rc;
    if (entry == nullptr) return EZipResult_BadArgument;
    return reader->getEntry(index, entry);
}

int zipReaderExtract(SZipHandle* handle, int index, const char* targetPath) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    if (reader == nullptr) return rc;
    return reader->extract(index, targetPath, nullptr);
}

// An empty observer is passed on as null, so extract has a single test for none. An observer that
// returns false ends the call with a write error and the file is removed.
int zipReaderExtractObserved(SZipHandle* handle, int index, const char* targetPath, const ZipDataSink& observer) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    if (reader == nullptr) return rc;
    return reader->extract(index, targetPath, observer ? &observer : nullptr);
}

int zipReaderExtractVia(SZipHandle* handle, int index, const char* targetPath, uint8_t* into, size_t size,
                        const ZipDataSink& observer, const std::function<bool()>& inflated) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    if (reader == nullptr) return rc;
    SZipEntry entry;
    // A negative index is refused here because getEntry would answer -1 with the entry count and
    // report success.
    if (into == nullptr || index < 0) return EZipResult_BadArgument;
    rc = reader->getEntry(index, &entry);
    if (rc != EZipResult_Ok) return rc;
    // size must equal the declared size exactly, as readItem fills the buffer by that number. A
    // directory has no data to put there.
    if ((entry.attr & 0xF000) == 0x4000 || static_cast<uint64_t>(entry.uncompressedSize) != size) {
        return EZipResult_BadArgument;
    }
    return reader->extract(index, targetPath, observer ? &observer : nullptr, into, inflated ? &inflated : nullptr);
}

int zipReaderReadStream(SZipHandle* handle, int index, const ZipDataSink& sink) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    if (reader == nullptr) return rc;
    if (!sink || index < 0) return EZipResult_BadArgument;
    SZipEntry entry;
    rc = reader->getEntry(index, &entry);
    if (rc != EZipResult_Ok) return rc;
    if ((entry.attr & 0xF000) == 0x4000) return EZipResult_BadArgument;  // a directory holds no data
    return reader->readItem(index, sink);
}

int zipReaderExtractToMemory(SZipHandle* handle, int index, std::string& out, size_t maxSize) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    if (reader == nullptr) return rc;
    return reader->extractToMemory(index, out, maxSize);
}

// Returns 0 for a null or wrong handle as well as for no failure, and must be asked before the
// handle is closed.
int zipReaderUnpackFault(SZipHandle* handle) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    return reader != nullptr ? reader->unpackFault() : 0;
}

// Frees the reader, and with it the source, and then the handle, which must not be used again. A
// writer's handle is left alone and reported as the wrong kind.
int zipReaderClose(SZipHandle* handle) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    if (reader == nullptr) return rc;
    delete reader;
    delete handle;
    return EZipResult_Ok;
}

int zipReaderReadFault(SZipHandle* handle) {
    int rc = 0;
    CZipReader* reader = readerOf(handle, rc);
    return reader != nullptr ? reader->readFault() : 0;
}

bool isZipReader(const SZipHandle* handle) { return handle != nullptr && handle->kind == EZipHandleKind_Reader; }
