// The upgrade package reader: checks, block walk, slot states, hostile files.

#include <gtest/gtest.h>

#include <sstream>

#include "UpgradeTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "upgrade/FwFileUnpack.h"
#include "upgrade/UpgradeFwInfo.h"

using upgradetest::PackageBuilder;
using upgradetest::SProgramSpec;

namespace fwpackagetest {

// One board of each kind the tests ask about.
std::map<uint16_t, SFwChipOfSlot> chassis(uint8_t boardType, int chipType, uint8_t chipIdx) {
    // The reader calls this with the device's chip type, not the package's code, so package code 0
    // arrives here as 2 and code 2 as 3 (see chipTypeParse below). A combination that is not
    // listed gives an empty map, and the program then has no slot states.
    std::map<uint16_t, SFwChipOfSlot> out;
    if (boardType == 0xF0 && chipType == 2 && chipIdx == 0) out[0xFF00] = {0, 0};
    if (boardType == 0x21 && chipType == 3 && chipIdx == 0) {
        out[3] = {0, 0};
        out[5] = {0, 7};  // another kind of chip
    }
    if (boardType == 0x21 && chipType == 1 && chipIdx == 0) out[3] = {600, 0};  // version is the data length
    if (boardType == 0x21 && chipType == 2 && chipIdx == 0) out[4] = {0, 0};
    return out;
}

std::set<uint8_t> chipGroup(uint8_t boardType, uint8_t chipType, uint8_t chipIdx) {
    // One program for chip type 2 on these boards stands for all four chips of the group, so
    // buildUpgradeFwInfo turns it into four records. Other chips form a group of one.
    if (boardType >= 0x20 && boardType <= 0x22 && chipType == 2 && chipIdx < 4) return {0, 1, 2, 3};
    return {chipIdx};
}

// The result is empty when the reader refuses a file without giving a code, which differs from
// result 0.
struct Parsed {
    std::optional<uint8_t> result;
    std::vector<SFwChipProgram> programs;
};

// Writes the bytes to disk, reads them back through the reader, and copies each program out of its
// pointer, so the outcome does not depend on what a later parse does with the reader's own list.
Parsed parse(CFwFileUnpack& reader, const std::vector<uint8_t>& bytes, const std::string& path) {
    PackageBuilder::writeBytes(path, bytes);
    Parsed out;
    out.result = reader.unpackFw(path);
    for (SFwChipProgram* p : reader.getPrograms()) out.programs.push_back(*p);
    return out;
}

// GoogleTest builds a new fixture for each test, so no programs or files carry over from one test
// to the next.
class FwPackageTest : public ::testing::Test {
protected:
    testsupport::TempDataRoot root;
    CFwFileUnpack reader{chassis};
    std::string path() const { return root.path() + "/a.fw"; }
};

TEST_F(FwPackageTest, ParsesProgramsIntroductionAndSlotStates) {
    PackageBuilder b;
    b.intro("hello")
        .program({.boardType = 0xF0, .chipType = 0, .chipIndex = 0, .data = std::vector<uint8_t>(100, 1)})
        .program({.boardType = 0xF0, .chipType = 2, .chipIndex = 2, .data = {1, 2}})
        .program({.boardType = 0x21, .chipType = 2, .chipIndex = 0, .data = {9}})
        .program({.boardType = 0x21, .chipType = 1, .chipIndex = 0, .data = std::vector<uint8_t>(599, 0)});
    const Parsed p = parse(reader, b.bytes(), path());
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.programs.size(), 4u);
    // The sum follows the layout: 304 bytes before the first block, the introduction block of 268
    // bytes plus the 5 of "hello", then this program's own 572-byte header. That puts the data at
    // 1149, with the exclusive end at 1249.
    EXPECT_EQ(p.programs[0].dataStart, 304u + 268 + 5 + 572);
    EXPECT_EQ(p.programs[0].dataEnd, p.programs[0].dataStart + 100);
    EXPECT_EQ(p.programs[0].path, path());
    EXPECT_EQ(p.programs[0].slotStatus, (std::map<uint16_t, int32_t>{{0xFF00, 0}}));
    // A main-board program for the third chip of type 3 is the preview board's.
    EXPECT_EQ(p.programs[1].boardType(), 0xC0);
    // The chassis table has no entry for board 0xC0, so the program is kept but matches no slot.
    EXPECT_TRUE(p.programs[1].slotStatus.empty());
    // Slot 5 holds a chip of kind 7, which this program does not fit, so it gets state 6 while
    // slot 3 stays at 0.
    EXPECT_EQ(p.programs[2].slotStatus, (std::map<uint16_t, int32_t>{{3, 0}, {5, 6}}));
    // The data is 599 bytes long against the 600 recorded for slot 3, and that gives state 4.
    EXPECT_EQ(p.programs[3].slotStatus, (std::map<uint16_t, int32_t>{{3, 4}}));
}

TEST_F(FwPackageTest, HostileFilesGetTheirResults) {
    testsupport::LogCapture log;
    EXPECT_EQ(parse(reader, std::vector<uint8_t>(4, 0), path()).result, 5);
    // Three bytes cannot even hold the 4-byte trailer, and the result is the same 2 that a failed
    // CRC gives.
    EXPECT_EQ(parse(reader, {1, 2, 3}, path()).result, 2);

    std::vector<uint8_t> flipped = PackageBuilder().program({.data = {1}}).bytes();
    // The last byte belongs to the trailer, so the body stays intact and just the stored check
    // value is wrong.
    flipped.back() ^= 0x01;
    EXPECT_EQ(parse(reader, flipped, path()).result, 2);
    EXPECT_TRUE(log.contains("CrcCheck failed, crc:"));

    EXPECT_EQ(parse(reader, PackageBuilder(0x21).program({.data = {1}}).bytes(), path()).result, 5);
    EXPECT_TRUE(log.contains("Upgrade file not for this type of processor 33"));

    // Upper-case extension: refused, no result.
    const std::string upper = root.path() + "/b.FW";
    // The file really exists, so the refusal comes from the extension and not from a failed open,
    // which gives 1 below.
    PackageBuilder().write(upper);
    EXPECT_EQ(reader.unpackFw(upper), std::nullopt);
    EXPECT_TRUE(log.contains("Bad extension of upgrade file: " + upper));

    EXPECT_EQ(reader.unpackFw(root.path() + "/missing.fw"), 1);
}

TEST_F(FwPackageTest, CorruptBlocksEndTheWalkKeepingEarlierPrograms) {
    // The block is 575 bytes long: a 572-byte header and 3 data bytes. The edits below overwrite
    // its block length at offset 0 and its data length at offset 156.
    const std::vector<uint8_t> good = PackageBuilder::programBlock({.data = {1, 2, 3}});
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;  // on the second block
    };
    // The wrapping case matters because 572 + 0xFFFFFFF0 is 556 in 32 bits, which would look as if
    // it lay inside the 575-byte block. A data length of 4 is the smallest that overruns, by one
    // byte.
    const Case cases[] = {
        {"length past the end", [](std::vector<uint8_t>& b) { wire::store32(b.data(), 0x7FFFFFFF); }},
        {"length below the header", [](std::vector<uint8_t>& b) { wire::store32(b.data(), 100); }},
        {"data length wraps", [](std::vector<uint8_t>& b) { wire::store32(&b[156], 0xFFFFFFF0); }},
        {"data past the block", [](std::vector<uint8_t>& b) { wire::store32(&b[156], 4); }},
        {"text length huge",
         [](std::vector<uint8_t>& b) {
             // Turns the program block into a text block, whose length is then read from offset
             // 24.
             b[5] = 2;
             wire::store32(&b[24], 0xFFFFFFF0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> second = good;
        c.edit(second);
        testsupport::LogCapture log;
        // The corrupt block sits between two good ones, so a count of 1 shows that the walk stops
        // there instead of skipping ahead to the third. The result is still 0, because the package
        // check covers the bytes as edited.
        const Parsed p = parse(reader, PackageBuilder().raw(good).raw(second).raw(good).bytes(), path());
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.programs.size(), 1u);
        EXPECT_TRUE(log.contains("Upgrade file corrupted"));
    }
}

TEST_F(FwPackageTest, NoProgramReachesTheTrailer) {
    // The block claims the 4 trailer bytes as its data.
    std::vector<uint8_t> bytes = PackageBuilder().program({.data = {}}).bytes();
    // Both lengths agree with each other (572 + 4 = 576), so the block looks sound on its own. It
    // ends at 304 + 576 = 880, the end of the file, while blocks must end before the trailer at
    // 876.
    wire::store32(&bytes[304], 576);
    wire::store32(&bytes[304 + 156], 4);
    // Without a new check value the edits would fail the CRC, and the block walk would never be
    // reached.
    upgradetest::resealPackage(bytes);
    testsupport::LogCapture log;
    const Parsed p = parse(reader, bytes, path());
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(p.programs.empty());
    EXPECT_TRUE(log.contains("Upgrade file corrupted"));

    // Only an introduction: result 0, no programs.
    EXPECT_EQ(parse(reader, PackageBuilder().intro("x").bytes(), path()).programs.size(), 0u);
}

TEST_F(FwPackageTest, ChipTypeCodingAndFwInfo) {
    // Maps the package's chip code to the device's chip type. The two numberings agree just for 1,
    // so mixing them up selects another chip.
    EXPECT_EQ(chipTypeParse(0), 2);
    EXPECT_EQ(chipTypeParse(1), 1);
    EXPECT_EQ(chipTypeParse(2), 3);
    EXPECT_EQ(chipTypeParse(3), 0);

    PackageBuilder b;
    // Same slot, chip type and index: the kind mismatch loses to the fitting one.
    b.program({.boardType = 0x21, .chipType = 2, .chipIndex = 0, .kind = 1, .versionMajor = 7, .data = {1}})
        .program({.boardType = 0x21, .chipType = 2, .chipIndex = 0, .versionMajor = 8, .data = {1}})
        .program({.boardType = 0x21, .chipType = 0, .chipIndex = 0, .svn = 0x1234, .data = {1}});
    ASSERT_EQ(parse(reader, b.bytes(), path()).result, 0);
    // The first two programs compete for slots 3 and 5, and one record per chip remains. The third
    // reaches slot 4 and is spread over its group, giving 1 + 4 + 1 records.
    const std::vector<SUpgradeFwRecord> info = buildUpgradeFwInfo(reader.getPrograms(), chipGroup);
    // Slot 3 type 3 (fits), slot 4 type 2 four times, slot 5 type 3 (kind differs).
    ASSERT_EQ(info.size(), 6u);
    // The unary plus promotes byte-sized fields to int, so a failure prints a number instead of a
    // character.
    EXPECT_EQ(+info[0].entryId, 3);
    EXPECT_EQ(+info[0].versionMajor, 8);
    EXPECT_EQ(+info[0].upgradeStatus, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(+info[1 + i].entryId, 4);
        EXPECT_EQ(+info[1 + i].chipType, 2);
        EXPECT_EQ(+info[1 + i].chipIdx, i);
        // The package names chip index 0 alone, yet all four records carry the svn of that one
        // program.
        EXPECT_EQ(+info[1 + i].build, 0x1234);
    }
    EXPECT_EQ(+info[5].entryId, 5);
    // No program fits kind 7, so the slot keeps a record that shows the mismatch instead of being
    // dropped.
    EXPECT_EQ(+info[5].upgradeStatus, 6);
}

TEST_F(FwPackageTest, StreamParseNeedsNoFile) {
    const std::vector<uint8_t> bytes = PackageBuilder().program({.data = {1}}).bytes();
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(reader.parseStream(in), 0);
    EXPECT_EQ(reader.getPrograms().size(), 1u);
}

}  // namespace fwpackagetest
