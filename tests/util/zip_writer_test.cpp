/*
 * Checks the zip writer from three sides: the raw bytes of the finished archive, the zip reader's
 * view of the same file, and the result codes of calls that must be refused. Each archive test
 * builds its inputs and output under its own TempDataRoot, and an archive is read only after
 * zipWriterClose has succeeded. The raw bytes are parsed here without the reader, so a mistake
 * shared by writer and reader would still show. The last test repeats a whole write with
 * allocations failing and watches the process's open descriptors.
 */
#include "util/ZipReader.h"
#include "util/ZipWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <new>
#include <utility>

#include "support/FailingAlloc.h"
#include "support/TempDataRoot.h"
#include "util/DirListing.h"
#include "util/ZipTestSupport.h"

using namespace ziptest;

namespace {

// The members stand in the order in which centralRecords fills them by position, so reordering
// them here would silently mix up values there.
struct CentralRecord {
    uint16_t versionMadeBy, flags, method;
    uint32_t dosTime, crc, compressedSize, uncompressedSize, externalAttr, localOffset;
};

// Central-directory records by name, read straight from the archive bytes.
std::map<std::string, CentralRecord> centralRecords(const std::string& zip) {
    std::map<std::string, CentralRecord> out;
    // The end record is 22 bytes only when the archive has no trailing comment, so this offset is
    // right just for such archives, and zip must hold at least 22 bytes.
    const size_t end = zip.size() - 22;
    size_t pos = get32(zip, end + 16);
    const uint16_t count = get16(zip, end + 10);
    for (uint16_t i = 0; i < count; ++i) {
        CentralRecord r{get16(zip, pos + 4), get16(zip, pos + 8), get16(zip, pos + 10), get32(zip, pos + 12),
                        get32(zip, pos + 16), get32(zip, pos + 20), get32(zip, pos + 24), get32(zip, pos + 38),
                        get32(zip, pos + 42)};
        const uint16_t nameLen = get16(zip, pos + 28);
        // Keyed by name, so two entries with the same name would collapse into the later one and
        // the map would be smaller than the stored count.
        out[zip.substr(pos + 46, nameLen)] = r;
        // A record is 46 fixed bytes followed by name, extra field and comment, each of variable
        // length. Leaving one out would misplace every later record.
        pos += 46 + nameLen + get16(zip, pos + 30) + get16(zip, pos + 32);
    }
    return out;
}

}  // namespace

TEST(ZipWriter, StoredSuffixes) {
    // Matching ignores case, and a name that is nothing but the suffix, such as ".gz", counts too.
    for (const char* name : {"pack.ZIP", "a.tar.gz", "old.Z", ".gz", "b.TGZ", "x.zoo", "y.arc", "z.lzh", "w.ARJ"})
        EXPECT_TRUE(hasStoredSuffix(name)) << name;
    // The dot is required ("zip" fails), and the suffix must end the name: "a.gz.txt" and "a.z7"
    // contain a known one but go on after it.
    for (const char* name : {"data.JSON", "readme", "zip", "a.gz.txt", "a.z7"}) EXPECT_FALSE(hasStoredSuffix(name)) << name;
}

TEST(ZipWriter, HeadersMethodsTimesAndReadBack) {
    testsupport::TempDataRoot root;
    const std::string src = root.path() + "/src";
    std::string json;
    for (int i = 0; i < 2000; ++i) json += "{\"key" + std::to_string(i) + "\": " + std::to_string(i * 3) + "},\n";
    writeFile(src + "/data.JSON", json);
    writeFile(src + "/pack.ZIP", "already packed");
    writeFile(src + "/empty.txt", "");
    // 2024-03-05 14:07:09 UTC
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    const time_t mtime = timegm(&tm);
    // The first element is the access time, the second the modification time. Keeping them 100
    // seconds apart exposes a swap of the two when they are read back.
    const timespec times[2] = {{mtime - 100, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (src + "/data.JSON").c_str(), times, 0), 0);
    chmod((src + "/pack.ZIP").c_str(), 0444);

    const std::string zipPath = root.path() + "/out.zip";
    SZipHandle* w = zipWriterCreate(zipPath.c_str());
    ASSERT_NE(w, nullptr);
    // The backslash is deliberate: the entry is looked up below as "dir/data.JSON", so the writer
    // has to convert separators.
    EXPECT_EQ(zipWriterAddFile(w, "dir\\data.JSON", (src + "/data.JSON").c_str()), EZipResult_Ok);
    EXPECT_EQ(zipWriterAddFile(w, "pack.ZIP", (src + "/pack.ZIP").c_str()), EZipResult_Ok);
    EXPECT_EQ(zipWriterAddFile(w, "empty.txt", (src + "/empty.txt").c_str()), EZipResult_Ok);
    EXPECT_EQ(zipWriterAddFolder(w, "cfg"), EZipResult_Ok);
    EXPECT_EQ(zipWriterAddFile(w, "", (src + "/empty.txt").c_str()), EZipResult_BadArgument);
    EXPECT_EQ(zipWriterAddFile(w, "missing", (src + "/missing").c_str()), EZipResult_OpenError);
    EXPECT_EQ(zipWriterAddFolder(nullptr, "x"), EZipResult_BadArgument);
    ASSERT_EQ(zipWriterClose(w), EZipResult_Ok);

    const std::string zip = readFile(zipPath);
    auto recs = centralRecords(zip);
    // Three files and one folder. The adds refused for an empty name and a missing source must
    // leave no record behind, and must not stop the close from succeeding.
    ASSERT_EQ(recs.size(), 4u);
    const auto& d = recs.at("dir/data.JSON");
    EXPECT_EQ(d.method, 8);
    EXPECT_EQ(d.flags, 2);
    EXPECT_EQ(d.versionMadeBy, 0x0B17);
    EXPECT_EQ(d.uncompressedSize, json.size());
    EXPECT_LT(d.compressedSize, json.size());
    EXPECT_EQ(d.crc, crcOf(json));
    // DOS date in the high half, time in the low: 2024 is 44 years after 1980, and seconds are
    // kept in steps of two, so 9 is stored as 4. The odd second survives only in the "UT" block
    // checked further down.
    EXPECT_EQ(d.dosTime, ((44u * 512 + 3 * 32 + 5) << 16) | (14u * 2048 + 7 * 32 + 4));
    // The local header carries the same final values.
    EXPECT_EQ(get16(zip, d.localOffset + 6), 2);
    EXPECT_EQ(get32(zip, d.localOffset + 14), d.crc);
    EXPECT_EQ(get32(zip, d.localOffset + 18), d.compressedSize);
    const auto& p = recs.at("pack.ZIP");
    EXPECT_EQ(p.method, 0);
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.externalAttr & 0x01, 0x01u);  // owner-write clear
    EXPECT_EQ(p.externalAttr >> 16, 0100444u);
    // Even an empty file gets method 8: here the name's suffix decides on storing, not the size.
    EXPECT_EQ(recs.at("empty.txt").method, 8);
    EXPECT_EQ(recs.at("empty.txt").uncompressedSize, 0u);
    const auto& c = recs.at("cfg/");
    EXPECT_EQ(c.method, 0);
    EXPECT_EQ(c.flags, 0);
    EXPECT_EQ(c.crc, 0u);
    EXPECT_EQ(c.uncompressedSize, 0u);
    // The upper half is the Unix mode, 0x41C0 being a directory with 0700; 0x10 is the DOS
    // directory bit.
    EXPECT_EQ(c.externalAttr, (0x41C0u << 16) | 0x10u);

    // Read back: names, sizes, data and exact times through the "UT" block.
    struct stat st {};
    // A change time can't be set by utimensat, so the expected value has to come from the file
    // itself. The access time is not taken from here, since reading the source may have moved it.
    ASSERT_EQ(stat((src + "/data.JSON").c_str(), &st), 0);
    SZipHandle* r = zipReaderOpen(zipPath.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    SZipEntry e;
    ASSERT_EQ(zipReaderGetEntry(r, 0, &e), EZipResult_Ok);
    EXPECT_STREQ(e.name, "dir/data.JSON");
    EXPECT_EQ(e.mtime, mtime);
    EXPECT_EQ(e.atime, mtime - 100);
    EXPECT_EQ(e.ctime, st.st_ctime);
    std::string out;
    EXPECT_EQ(zipReaderExtractToMemory(r, 0, out, 1 << 20), EZipResult_Ok);
    EXPECT_EQ(out, json);
    // Index 3 is the folder because entries keep the order in which they were added.
    ASSERT_EQ(zipReaderGetEntry(r, 3, &e), EZipResult_Ok);
    EXPECT_STREQ(e.name, "cfg/");
    EXPECT_EQ(e.attr & 0xF000, 0x4000u);
    EXPECT_EQ(zipReaderClose(r), EZipResult_Ok);
}

TEST(ZipWriter, EmptyArchiveAndHandleKinds) {
    testsupport::TempDataRoot root;
    const std::string zipPath = root.path() + "/empty.zip";
    SZipHandle* w = zipWriterCreate(zipPath.c_str());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(zipWriterClose(w), EZipResult_Ok);
    const std::string zip = readFile(zipPath);
    ASSERT_EQ(zip.size(), 22u);
    EXPECT_EQ(get32(zip, 0), 0x06054b50u);
    EXPECT_EQ(get16(zip, 10), 0);

    SZipHandle* r = zipReaderOpen(zipPath.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(zipWriterAddFolder(r, "x"), EZipResult_WrongHandle);
    // The refused close must leave the reader handle usable, as the proper close on the next line
    // still has to succeed.
    EXPECT_EQ(zipWriterClose(r), EZipResult_WrongHandle);
    EXPECT_EQ(zipReaderClose(r), EZipResult_Ok);
    EXPECT_EQ(zipWriterCreate((root.path() + "/no/such/dir/x.zip").c_str()), nullptr);
}

TEST(ZipWriter, FormatLimitsAreErrors) {
    testsupport::TempDataRoot root;
    const std::string zipPath = root.path() + "/many.zip";
    SZipHandle* w = zipWriterCreate(zipPath.c_str());
    ASSERT_NE(w, nullptr);
    // The end record counts entries in 16 bits, so 65535 is the most it can express. Folders "0"
    // to "65534" fill it exactly.
    for (int i = 0; i < 65535; ++i) ASSERT_EQ(zipWriterAddFolder(w, std::to_string(i).c_str()), EZipResult_Ok) << i;
    EXPECT_EQ(zipWriterAddFolder(w, "one-too-many"), EZipResult_TooLarge);
    // Hitting the limit refuses just the extra entry; the archive can still be finished and
    // opened.
    EXPECT_EQ(zipWriterClose(w), EZipResult_Ok);
    SZipHandle* r = zipReaderOpen(zipPath.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    SZipEntry e;
    // Index -1 asks for the archive's totals instead of an entry, with the entry count in e.index.
    ASSERT_EQ(zipReaderGetEntry(r, -1, &e), EZipResult_Ok);
    EXPECT_EQ(e.index, 65535);
    zipReaderClose(r);

    // A file of 4 GiB or more has no room in the 32-bit size fields (sparse, no disk used).
    const std::string huge = root.path() + "/huge.bin";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 0x100000000 is one more than the largest 32-bit value, 0xFFFFFFFF, so this is the smallest
    // size that can't be recorded.
    ASSERT_EQ(::ftruncate(fd, 0x100000000LL), 0);
    ::close(fd);
    w = zipWriterCreate((root.path() + "/huge.zip").c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(zipWriterAddFile(w, "huge.bin", huge.c_str()), EZipResult_TooLarge);
    EXPECT_EQ(zipWriterClose(w), EZipResult_Ok);
}

// Each allocation of writing an archive failing in turn, the close's too:
// the call throws, the archive is discarded or closed, and neither the
// writer nor its open file is left behind (a close that threw kept both).
TEST(ZipWriter, EachAllocationOfWritingAnArchiveFailingLeavesNoFileOpen) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    testsupport::TempDataRoot root;
    const std::string source = root.path() + "/a.txt";
    writeFile(source, std::string(3000, 'a'));
    const std::string zipPath = root.path() + "/out.zip";
    // Listing the directory may itself hold a descriptor open, but that adds equally to the
    // baseline and to later counts, so comparing them stays valid.
    const auto openDescriptors = [] { return dirEntries("/proc/self/fd").size(); };
    const size_t descriptors = openDescriptors();
    int rc = -1;
    const testalloc::SSweep swept = testalloc::sweep(
        testalloc::EScope::ThisThread,
        [&] {
            // Reset for each run, so that a result left by an earlier run can't pass for this
            // one's.
            rc = -1;
            SZipHandle* zip = nullptr;
            try {
                zip = zipWriterCreate(zipPath.c_str());
                if (zip == nullptr) return;
                zipWriterAddFolder(zip, "dir/");
                zipWriterAddFile(zip, "dir/a.txt", source.c_str());
                zipWriterAddFile(zip, "b.txt", source.c_str());
                // The handle is cleared before the close is entered. If the close throws, the
                // handler sees null and doesn't discard a writer that the close has already
                // released.
                rc = zipWriterClose(std::exchange(zip, nullptr));
            } catch (const std::bad_alloc&) {
                // Reached with a live handle only when an add threw; when zipWriterCreate itself
                // throws, zip is still null and there is nothing to discard.
                if (zip != nullptr) zipWriterDiscard(zip);
            }
        },
        [&](const testalloc::SStep& step) {
            SCOPED_TRACE(step.n);
            EXPECT_EQ(openDescriptors(), descriptors);
            // The descriptor count must match after every run, but a successful close is demanded
            // only of a run in which no allocation failed.
            if (!step.failed) {
                EXPECT_EQ(rc, EZipResult_Ok);
            }
        });
    testalloc::print("zip write", swept);
    EXPECT_TRUE(swept.completed);
    // Without at least one failed run the sweep would have passed without testing any failure.
    EXPECT_GT(swept.failedRuns, 0u);
}
