/*
 * Runs the archive reader mostly on zip images built by hand in memory, and checks result codes,
 * entry fields and extracted bytes. A typical test lists HandEntry records, turns them into bytes
 * with buildZip, opens these with openMem and leaves the closing to ReaderGuard. Entries are
 * addressed by their place in that list, so the tables of expected results must keep the same
 * order. Tests that extract to disk set a base folder first and then look at the files left there.
 */
#include "util/ZipReader.h"
#include "util/ZipWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/TempDataRoot.h"
#include "util/ZipTestSupport.h"

using namespace ziptest;

namespace {

// Closes the reader at the end of the scope, also when a failed ASSERT returns early. A null
// handle is accepted, so the guard can be filled straight from an open call and checked
// afterwards. Do not copy it: both copies would close the same handle.
struct ReaderGuard {
    SZipHandle* h;
    ~ReaderGuard() {
        if (h != nullptr) zipReaderClose(h);
    }
};

// Passes the size along with the pointer, so images with zero bytes inside are opened whole.
SZipHandle* openMem(const std::string& bytes, const char* password = nullptr) {
    return zipReaderOpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), password);
}

}  // namespace

TEST(ZipReader, NameSafetyRuleAndUnsafeMark) {
    struct Case {
        const char* stored;
        const char* name;
        bool unsafe;
    };
    // Shows the rule by example. A drive or leading slash is dropped, and so is everything up to
    // the last ".." that stands between separators of either kind: "a/b/../c" becomes "c", not
    // "a/c". A ".." at the very start stays in the name. All of these are marked unsafe, while
    // dots inside a longer component, as in "a..b", are ordinary.
    const Case cases[] = {
        {"D:\\dir\\a.txt", "dir\\a.txt", true},
        {"/etc/x", "etc/x", true},
        {"a/b/../c", "c", true},
        {"x\\..\\y/../z", "z", true},
        {"../evil", "../evil", true},
        {"plain/dir/f.txt", "plain/dir/f.txt", false},
        {"a..b/..c", "a..b/..c", false},
    };
    std::vector<HandEntry> entries;
    for (const auto& c : cases) entries.push_back({.name = c.stored, .data = "x"});
    const std::string zip = buildZip(entries);
    ReaderGuard r{openMem(zip)};
    ASSERT_NE(r.h, nullptr);
    // Index i is both the table row and the archive entry, since the entries were added in table
    // order.
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        SZipEntry e;
        ASSERT_EQ(zipReaderGetEntry(r.h, i, &e), EZipResult_Ok);
        EXPECT_STREQ(e.name, cases[i].name) << cases[i].stored;
        EXPECT_EQ(e.bUnsafeName, cases[i].unsafe) << cases[i].stored;
    }
}

TEST(ZipReader, OpenLimitsAndHandleKinds) {
    const std::string empty = buildZip({});
    // An archive without entries or comment is just the end record, whose fixed part is 22 bytes.
    ASSERT_EQ(empty.size(), 22u);
    {
        ReaderGuard r{openMem(empty)};
        ASSERT_NE(r.h, nullptr);
        SZipEntry e;
        ASSERT_EQ(zipReaderGetEntry(r.h, -1, &e), EZipResult_Ok);
        // For index -1 this field is the number of entries, so zero is the right answer for an
        // empty archive.
        EXPECT_EQ(e.index, 0);
        EXPECT_EQ(zipReaderGetEntry(r.h, 0, &e), EZipResult_BadArgument);
        // Only -1 has the special meaning; other negative indexes are refused.
        EXPECT_EQ(zipReaderGetEntry(r.h, -2, &e), EZipResult_BadArgument);
    }
    // A 60000-byte archive comment still lets the end record be found.
    {
        ReaderGuard r{openMem(buildZip({{.name = "a", .data = "1"}}, std::string(60000, 'c')))};
        EXPECT_NE(r.h, nullptr);
    }
    // An end record more than 65535 bytes from the end is not searched for.
    std::string far = buildZip({{.name = "a", .data = "1"}});
    // The comment length is a 16-bit field, so a valid end record starts at most 22 + 65535 bytes
    // before the end; 70000 extra bytes push it out of that range.
    far += std::string(70000, '\0');
    EXPECT_EQ(openMem(far), nullptr);
    // Garbage, a truncated end record, and offsets past the end are refused.
    EXPECT_EQ(openMem("not a zip at all"), nullptr);
    std::string cut = buildZip({{.name = "a", .data = "1"}});
    EXPECT_EQ(openMem(cut.substr(0, cut.size() - 5)), nullptr);
    EXPECT_EQ(openMem(cut.substr(cut.size() - 22)), nullptr);  // central directory claimed in front of it
    EXPECT_EQ(zipReaderOpen("/nonexistent/x.zip", nullptr), nullptr);

    SZipEntry e;
    EXPECT_EQ(zipReaderGetEntry(nullptr, -1, &e), EZipResult_BadArgument);
    EXPECT_EQ(zipReaderClose(nullptr), EZipResult_BadArgument);
    testsupport::TempDataRoot root;
    // Writer and reader handles share one type, so the compiler cannot catch a mix-up and the
    // reader calls must detect it at run time.
    SZipHandle* w = zipWriterCreate((root.path() + "/w.zip").c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(isZipReader(w));
    EXPECT_EQ(zipReaderGetEntry(w, -1, &e), EZipResult_WrongHandle);
    EXPECT_EQ(zipReaderExtract(w, 0, "x"), EZipResult_WrongHandle);
    // The refused close must leave the handle usable, because the writer still closes it on the
    // next line.
    EXPECT_EQ(zipReaderClose(w), EZipResult_WrongHandle);
    EXPECT_EQ(zipWriterClose(w), EZipResult_Ok);
}

TEST(ZipReader, EntryChecksAndData) {
    std::string big(100000, '\0');
    // The pattern repeats every 13 bytes, so it deflates well, while a shifted piece would still
    // show in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7) % 13 + 'a');
    // Each entry bends one thing. "descriptor.txt" has zero sizes in its local header, with flag
    // 0x08 saying that they follow the data, so the reader must take them from the central
    // directory. "namelen" makes the local name length disagree with the directory. "corrupt" is
    // not a valid deflate stream, and "short" holds three bytes where eight are declared.
    const std::vector<HandEntry> entries = {
        {.name = "stored.txt", .data = "hello"},
        {.name = "deflated.bin", .data = big, .method = 8},
        {.name = "descriptor.txt", .data = "dd", .flags = 0x08, .zeroLocalSizes = true},
        {.name = "empty-stored", .data = ""},
        {.name = "empty-deflated", .data = "", .method = 8},
        {.name = "method12", .data = "x", .method = 12},
        {.name = "namelen", .data = "x", .localNameLengthDelta = 1},
        {.name = "badcrc", .data = "abc", .badCrc = true},
        {.name = "corrupt", .data = "abcdefgh", .method = 8, .payloadOverride = "\xff\xff\xff\xff"},
        {.name = "short", .data = "abcdefgh", .payloadOverride = "abc"},
    };
    const std::string zip = buildZip(entries);
    ReaderGuard r{openMem(zip)};
    ASSERT_NE(r.h, nullptr);
    struct Want {
        int rc;
        std::string data;
    };
    // Row by row the results for the entries above. An unsupported method and a local header that
    // disagrees share one code, as do a broken stream and one that ends early.
    const Want wants[] = {{0, "hello"}, {0, big}, {0, "dd"}, {0, ""}, {0, ""},
                          {EZipResult_HeaderMismatch, ""}, {EZipResult_HeaderMismatch, ""},
                          {EZipResult_CrcError, ""}, {EZipResult_DataError, ""}, {EZipResult_DataError, ""}};
    for (size_t i = 0; i < std::size(wants); ++i) {
        std::string out;
        // The limit of 1 MiB lies well above the largest entry, so it plays no part in these
        // results.
        const int rc = zipReaderExtractToMemory(r.h, static_cast<int>(i), out, 1 << 20);
        EXPECT_EQ(rc, wants[i].rc) << entries[i].name;
        // What a failed extraction leaves in the output string is not part of the contract tested
        // here.
        if (wants[i].rc == 0) {
            EXPECT_EQ(out, wants[i].data) << entries[i].name;
        }
    }
    // A size over the caller's limit is refused before anything is inflated.
    std::string out;
    EXPECT_EQ(zipReaderExtractToMemory(r.h, 1, out, 10), EZipResult_TooLarge);
}

TEST(ZipReader, CentralDirectoryWalkFailsInsteadOfLooping) {
    // The end record promises three entries, the directory holds one.
    const std::string zip = buildZip({{.name = "only", .data = "1"}}, "", 3);
    ReaderGuard r{openMem(zip)};
    // Opening succeeds although the entry count is wrong; the error comes only when the walk runs
    // past the one real entry.
    ASSERT_NE(r.h, nullptr);
    SZipEntry e;
    EXPECT_EQ(zipReaderGetEntry(r.h, 0, &e), EZipResult_Ok);
    EXPECT_EQ(zipReaderGetEntry(r.h, 1, &e), EZipResult_ReadError);
    EXPECT_EQ(zipReaderGetEntry(r.h, 2, &e), EZipResult_ReadError);
}

TEST(ZipReader, AttributesAndTimes) {
    // Local extra: one unrelated block, then "UT" with mtime only.
    std::string extra = "XY";
    put16(extra, 2);
    extra += "zz";
    extra += "UT";
    put16(extra, 5);
    extra.push_back(1);
    put32(extra, 1700000000u);
    // Unix modes sit in the upper 16 bits of the attributes. "dosdir/" has a zero host byte in
    // versionMadeBy, meaning DOS, where bit 0x10 of the low byte marks a folder.
    const std::vector<HandEntry> entries = {
        {.name = "plain", .data = "1"},
        {.name = "ut", .data = "1", .localExtra = extra},
        {.name = "dir/", .data = "", .externalAttr = (040755u << 16)},
        {.name = "dosdir/", .data = "", .versionMadeBy = 0x0014, .externalAttr = 0x10},
        {.name = "ro", .data = "1", .externalAttr = (0100444u << 16)},
    };
    ReaderGuard r{openMem(buildZip(entries))};
    ASSERT_NE(r.h, nullptr);
    SZipEntry e;
    ASSERT_EQ(zipReaderGetEntry(r.h, 0, &e), EZipResult_Ok);
    std::tm tm{};
    // DOS times carry no time zone and are read as local time, so the check converts back the same
    // way and passes in any zone. tm_year counts from 1900 and tm_mon from 0, and the format
    // stores seconds in steps of two.
    localtime_r(&e.mtime, &tm);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 10);
    EXPECT_EQ(tm.tm_min, 30);
    EXPECT_EQ(tm.tm_sec, 58);
    EXPECT_EQ(e.atime, e.mtime);
    // Kept for the next entry, whose extra block replaces the modification time but leaves the
    // access time at the DOS value.
    const time_t dosTime = e.mtime;
    ASSERT_EQ(zipReaderGetEntry(r.h, 1, &e), EZipResult_Ok);
    EXPECT_EQ(e.mtime, 1700000000);
    EXPECT_EQ(e.atime, dosTime);
    ASSERT_EQ(zipReaderGetEntry(r.h, 2, &e), EZipResult_Ok);
    // 0xF000 masks the file type of a Unix mode, and 0x4000 is a folder. The DOS entry after this
    // one must be translated to the same value.
    EXPECT_EQ(e.attr & 0xF000, 0x4000u);
    ASSERT_EQ(zipReaderGetEntry(r.h, 3, &e), EZipResult_Ok);
    EXPECT_EQ(e.attr & 0xF000, 0x4000u);
    ASSERT_EQ(zipReaderGetEntry(r.h, 4, &e), EZipResult_Ok);
    // 0x80 is the owner's write bit, absent from mode 0444.
    EXPECT_EQ(e.attr & 0x80, 0u);
}

TEST(ZipReader, ExtractCreatesDirectoriesAndRefusesEscapes) {
    testsupport::TempDataRoot root;
    const std::string base = root.path() + "/out";
    const std::string outside = root.path() + "/outside";
    fs::create_directories(outside);
    const std::string zip = buildZip({{.name = "sub/dir/f.bin", .data = "payload"},
                                      {.name = "../escape.txt", .data = "bad"},
                                      {.name = "link/x.txt", .data = "bad"},
                                      {.name = "target.txt", .data = "bad"}});
    ReaderGuard r{openMem(zip)};
    ASSERT_NE(r.h, nullptr);
    ASSERT_EQ(zipReaderSetBaseDir(r.h, base.c_str()), EZipResult_Ok);
    // The test does not create the base folder itself. It must exist after this step, or placing
    // the links below would throw.
    EXPECT_EQ(zipReaderExtract(r.h, 0, "sub/dir/f.bin"), EZipResult_Ok);
    EXPECT_EQ(readFile(base + "/sub/dir/f.bin"), "payload");
    SZipEntry e;
    ASSERT_EQ(zipReaderGetEntry(r.h, 1, &e), EZipResult_Ok);
    // Passes the entry's own name on, as a simple caller would. Joined to the base it would land
    // in the root folder, where the check further down looks for it.
    EXPECT_EQ(zipReaderExtract(r.h, 1, e.name), EZipResult_UnsafePath);
    // Links inside the target that lead out of it are not written through.
    fs::create_directory_symlink(outside, base + "/link");
    fs::create_symlink(outside + "/t.txt", base + "/target.txt");
    EXPECT_EQ(zipReaderExtract(r.h, 2, "link/x.txt"), EZipResult_UnsafePath);
    // Here the link is the last part of the path and its target does not exist yet, so opening it
    // for writing would create a file outside.
    EXPECT_EQ(zipReaderExtract(r.h, 3, "target.txt"), EZipResult_UnsafePath);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(root.path() + "/escape.txt"));
    EXPECT_EQ(zipReaderExtract(r.h, 9, "x"), EZipResult_BadArgument);
}

TEST(ZipReader, TraditionalEncryptionFromZipTool) {
    testsupport::TempDataRoot root;
    writeFile(root.path() + "/a.txt", "secret text\n");
    // zip -P applies the traditional password encryption of the format.
    const std::string cmd = "cd '" + root.path() + "' && zip -q -P pass enc.zip a.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string zip = root.path() + "/enc.zip";
    {
        ReaderGuard r{zipReaderOpen(zip.c_str(), "pass")};
        ASSERT_NE(r.h, nullptr);
        std::string out;
        EXPECT_EQ(zipReaderExtractToMemory(r.h, 0, out, 1024), EZipResult_Ok);
        EXPECT_EQ(out, "secret text\n");
    }
    ReaderGuard wrong{zipReaderOpen(zip.c_str(), "nope")};
    // A wrong password does not show on opening, only when an entry is extracted.
    ASSERT_NE(wrong.h, nullptr);
    std::string out;
    const int rc = zipReaderExtractToMemory(wrong.h, 0, out, 1024);
    // The check byte catches all but 1 in 256 wrong passwords; then the CRC does.
    EXPECT_TRUE(rc == EZipResult_BadPassword || rc == EZipResult_CrcError || rc == EZipResult_DataError) << rc;
}

// Streaming: pieces of at most 16 KiB that add up to the entry, a stopping
// sink, a data CRC that fails only at the end, and the observed extraction
// and packing seeing exactly the bytes they write or read.
TEST(ZipReader, StreamsAnEntryInBoundedPieces) {
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 23);
    HandEntry deflated{"big.json", big, 8};
    HandEntry bad{"bad.txt", "checked at the end", 0};
    bad.badCrc = true;
    // The high byte 3 of 0x031E means Unix, so the shifted value is read as a folder mode.
    const std::string zip = buildZip({deflated, bad, HandEntry{"dir/", "", 0, 0, 0x031E, 040755u << 16}});
    ReaderGuard g{openMem(zip)};
    ASSERT_NE(g.h, nullptr);
    SZipEntry e{};
    ASSERT_EQ(zipReaderGetEntry(g.h, 0, &e), EZipResult_Ok);
    // The directory's CRC covers the unpacked bytes, so it is known before anything is inflated.
    EXPECT_EQ(e.crc, crcOf(big));
    std::string got;
    size_t largest = 0;
    ASSERT_EQ(zipReaderReadStream(g.h, 0,
                                  [&](const uint8_t* d, size_t n) {
                                      largest = std::max(largest, n);
                                      got.append(reinterpret_cast<const char*>(d), n);
                                      return true;
                                  }),
              EZipResult_Ok);
    EXPECT_EQ(got, big);
    EXPECT_LE(largest, 16384u);
    // A sink that returns false stops the stream, and the caller sees this as a write error.
    EXPECT_EQ(zipReaderReadStream(g.h, 0, [](const uint8_t*, size_t) { return false; }), EZipResult_WriteError);
    // The sink has already received the data when the CRC fails, so a caller must not act on the
    // pieces before the call returns Ok.
    EXPECT_EQ(zipReaderReadStream(g.h, 1, [](const uint8_t*, size_t) { return true; }), EZipResult_CrcError);
    // A folder has no data to stream, and in this call -1 is just a bad index.
    EXPECT_EQ(zipReaderReadStream(g.h, 2, [](const uint8_t*, size_t) { return true; }), EZipResult_BadArgument);
    EXPECT_EQ(zipReaderReadStream(g.h, -1, [](const uint8_t*, size_t) { return true; }), EZipResult_BadArgument);

    testsupport::TempDataRoot root;
    ASSERT_EQ(zipReaderSetBaseDir(g.h, root.path().c_str()), EZipResult_Ok);
    std::string seen;
    ASSERT_EQ(zipReaderExtractObserved(g.h, 0, "out/big.json",
                                       [&](const uint8_t* d, size_t n) {
                                           seen.append(reinterpret_cast<const char*>(d), n);
                                           return true;
                                       }),
              EZipResult_Ok);
    EXPECT_EQ(seen, big);
    EXPECT_EQ(readFile(root.path() + "/out/big.json"), big);

    // Packing shows the source's bytes as they are read.
    writeFile(root.path() + "/src.json", big);
    SZipHandle* w = zipWriterCreate((root.path() + "/packed.zip").c_str());
    ASSERT_NE(w, nullptr);
    std::string read;
    // This observer returns nothing and so cannot stop the packing, unlike the sinks used for
    // reading.
    EXPECT_EQ(zipWriterAddFileObserved(w, "src.json", (root.path() + "/src.json").c_str(),
                                       [&](const uint8_t* d, size_t n) { read.append(reinterpret_cast<const char*>(d), n); }),
              EZipResult_Ok);
    EXPECT_EQ(zipWriterClose(w), EZipResult_Ok);
    EXPECT_EQ(read, big);
}

// zipReaderExtractVia unpacks into a buffer owned by the caller and shows the pieces to the first
// callback. The second is called once the data have passed their checks, and its answer decides
// whether the file is kept.
TEST(ZipReader, ExtractsThroughTheCallersBufferCheckedBeforeHandingOn) {
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 11) % 19);
    HandEntry badCrc{"bad.json", big, 8};
    badCrc.badCrc = true;
    HandEntry shortData{"short.json", "abcdefgh", 0};
    shortData.payloadOverride = "abc";
    const std::vector<HandEntry> entries = {{"big.json", big, 8}, {"stored.json", "stored", 0}, badCrc, shortData};
    const std::string zip = buildZip(entries);
    ReaderGuard g{openMem(zip)};
    ASSERT_NE(g.h, nullptr);
    testsupport::TempDataRoot root;
    ASSERT_EQ(zipReaderSetBaseDir(g.h, root.path().c_str()), EZipResult_Ok);
    struct Case {
        int index;
        size_t size;
        bool handOn;  // what inflated() answers
        int rc;
    };
    // The index picks from the entries above, so the first entry appears three times: once
    // accepted, once with a buffer one byte too small and once stopped by the taker. In the fourth
    // row the buffer has the declared size of 8 while only 3 bytes are stored.
    const Case cases[] = {
        {0, big.size(), true, EZipResult_Ok},
        {1, 6, true, EZipResult_Ok},
        {2, big.size(), true, EZipResult_CrcError},      // never handed on, no file left
        {3, 8, true, EZipResult_DataError},              // ends before its declared size
        {0, big.size() - 1, true, EZipResult_BadArgument},  // a buffer of another size
        {0, big.size(), false, EZipResult_WriteError},   // the taker stops it: no file left
    };
    for (const Case& c : cases) {
        const std::string name = entries[static_cast<size_t>(c.index)].name;
        SCOPED_TRACE(name + " size " + std::to_string(c.size));
        // Several cases write big.json, so the file of an earlier success is removed first;
        // otherwise the check that a failure leaves no file would fail.
        const std::string path = root.path() + "/" + name;
        ::unlink(path.c_str());
        std::vector<uint8_t> buffer(c.size);
        std::string seen;
        bool inside = true;
        int handedOn = 0;
        const int rc = zipReaderExtractVia(
            g.h, c.index, name.c_str(), buffer.data(), buffer.size(),
            [&](const uint8_t* d, size_t n) {
                // The pieces must point into the caller's own buffer, not into some other working
                // memory.
                inside = inside && d >= buffer.data() && d + n <= buffer.data() + buffer.size();
                seen.append(reinterpret_cast<const char*>(d), n);
                return true;
            },
            [&] {
                ++handedOn;
                return c.handOn;
            });
        EXPECT_EQ(rc, c.rc);
        EXPECT_TRUE(inside);
        // Both Ok and WriteError get as far as the second callback, exactly once. The other codes
        // fail before it, so unchecked data are never handed on.
        EXPECT_EQ(handedOn, c.rc == EZipResult_Ok || c.rc == EZipResult_WriteError ? 1 : 0);
        if (c.rc == EZipResult_Ok) {
            const std::string data = entries[static_cast<size_t>(c.index)].data;
            // The pieces seen, the buffer and the file must agree, which shows that nothing was
            // skipped, repeated or reordered.
            EXPECT_EQ(seen, data);
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), data);
            EXPECT_EQ(readFile(path), data);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}
