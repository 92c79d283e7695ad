// The upgrader base: result translation, status reports, work units, shell steps.

#include <gtest/gtest.h>

#include "UpgradeTestSupport.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/UpgradeFileManager.h"
#include "support/FakeModelServices.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/HandedLinks.h"
#include "upgrade/FwFileUnpack.h"
#include "upgrade/FwUpgradeBase.h"

namespace upgradebasetest {

// Exercises the upgrader base by calling its methods directly, with the two overrides left empty.
// A case builds an upgrader from chip keys, an optional program and a request id, then hands it an
// upload sink and a model before using it; one case leaves the model out on purpose. The report
// cases read the outcome from the model's status map and the recorded upload requests. The
// workload and shell cases read it from the upgrader itself and pass a null sink.
class TestUpgrader : public CFwUpgradeBase {
public:
    using CFwUpgradeBase::CFwUpgradeBase;
    void upgrade() override {}
    void lockIO(bool) override {}
};

// Fills in just the header fields these cases need: the board type, the chip type in the package's
// own coding, and the data length at offset 156.
SFwChipProgram program(uint8_t boardType, uint8_t packageChipType, uint32_t length) {
    SFwChipProgram p;
    p.header[552] = boardType;
    p.header[554] = packageChipType;
    wire::store32(&p.header[156], length);
    return p;
}

// The device's model, of the case's own.
class UpgradeBase : public ::testing::Test {
protected:
    CUpgradeFileManager& state() { return device.state.getUpgradeFileManager(); }

    testsupport::OwnModel device;
};

TEST_F(UpgradeBase, ReportsTranslatedResultsPerChip) {
    testsupport::TempDataRoot root;
    testsupport::FakeModelServices services;
    state().clearUpgradeStatus();
    const UpgradeChipKey key{3, 0x21, 0, 2, 1};
    TestUpgrader u({key}, nullptr, 9, SFrameRoute{}, nullptr);
    u.setUploads(&services);
    u.setModel(&device.state);
    struct Case {
        uint16_t progress;
        uint8_t result;
        uint32_t entry;
    };
    // Progress is in hundredths of a percent and is cut down to whole percent, so 9999 becomes 99.
    // The entry holds the translated result in its upper 16 bits: 255 while result 0 has not yet
    // reached 10000, then 0. Result 2 stays 2, and the unknown 7 becomes 3 with a log line.
    const Case cases[] = {
        {9999, 0, (255u << 16) | 99}, {10000, 0, 100}, {5000, 2, (2u << 16) | 50}, {5000, 7, (3u << 16) | 50}};
    testsupport::LogCapture log;
    for (const Case& c : cases) {
        // Combines both inputs, because two cases share progress 5000: they show up as 5000002 and
        // 5000007.
        SCOPED_TRACE(c.progress * 1000 + c.result);
        u.setUpgradePercent(c.progress);
        u.setUpgradeResult(c.result);
        u.reportUpgradeStatus();
        EXPECT_EQ(state().getChipUpgradeStatus().at(key), c.entry);
    }
    EXPECT_TRUE(log.contains("tranUpgradeResult upgrade fail, result=7"));
    // Each report asks for one upload, so the four cases leave four requests.
    ASSERT_EQ(services.requests.size(), 4u);
    EXPECT_EQ(services.requests[0].codes, (std::vector<uint16_t>{96, 109}));
    // The id given to the constructor comes back in the request.
    EXPECT_EQ(services.requests[0].reply.requestId, 9);

    // No chips: the all-zero key.
    TestUpgrader none({}, nullptr, 0, SFrameRoute{}, nullptr);
    none.setUploads(&services);
    none.setModel(&device.state);
    none.reportUpgradeStatus();
    EXPECT_EQ(state().getChipUpgradeStatus().count(UpgradeChipKey{}), 1u);
}

TEST_F(UpgradeBase, ReportsIntoTheModelItIsHanded) {
    testsupport::TempDataRoot root;
    testsupport::FakeModelServices services;
    state().clearUpgradeStatus();
    const UpgradeChipKey key{5, 0x21, 0, 2, 0};
    // A second model beside the fixture's, so a report that went to the wrong one would show.
    CDeviceSimulatorHelper own;
    TestUpgrader handed({key}, nullptr, 0, SFrameRoute{}, nullptr);
    handed.setUploads(&services);
    handed.setModel(&own);
    handed.setUpgradePercent(10000);
    handed.reportUpgradeStatus();
    // No result was set, so the upper half is 0 and the entry is the bare percentage.
    EXPECT_EQ(own.getUpgradeFileManager().getChipUpgradeStatus().at(key), 100u);
    EXPECT_EQ(state().getChipUpgradeStatus().count(key), 0u);

    // Unwired: a blank model takes the report, logged; the device's stays as it was.
    testsupport::LogCapture log;
    TestUpgrader unwired({key}, nullptr, 0, SFrameRoute{}, nullptr);
    unwired.setUploads(&services);
    unwired.reportUpgradeStatus();
    EXPECT_TRUE(log.contains("upgrade: no model handed in, a blank one is used"));
    EXPECT_EQ(state().getChipUpgradeStatus().count(key), 0u);
    EXPECT_EQ(own.getUpgradeFileManager().getChipUpgradeStatus().at(key), 100u);
}

TEST_F(UpgradeBase, WorkloadFollowsProgramAndBoard) {
    // 65537 is one byte more than 65536, which shows how a partial sector and a partial page are
    // counted.
    const SFwChipProgram analog = program(0x21, 0, 65537);   // device chip type 2
    const SFwChipProgram fpga = program(0x21, 1, 65537);     // device chip type 1
    TestUpgrader a({{3, 0x21, 0, 2, 0}}, &analog, 0, SFrameRoute{}, nullptr);
    a.setUploads(nullptr);
    a.setModel(&device.state);
    a.calcUpgradeWorkload(65537);
    // The extra byte costs a whole sector and a whole page here: 65536 / 256 is 256 pages, plus
    // one.
    EXPECT_EQ(a.sectors(), 2);
    EXPECT_EQ(a.pages(), 257);
    EXPECT_EQ(a.pageWeight(), 6);
    // This is the 6000 expected with nothing to write, plus 257 pages at weight 6 (1542) and 600
    // more.
    EXPECT_EQ(a.workExpected(), 8142);
    // 4071 is half of 8142, so the returned progress is 5000 in hundredths of a percent.
    EXPECT_EQ(a.addWorkDone(4071), 5000);

    TestUpgrader f({{3, 0x21, 0, 1, 0}}, &fpga, 0, SFrameRoute{}, nullptr);

    f.setUploads(nullptr);
    f.setModel(&device.state);
    f.calcUpgradeWorkload(65537);
    // For the same length, device chip type 1 counts neither a sector nor a page for the extra
    // byte.
    EXPECT_EQ(f.sectors(), 1);
    EXPECT_EQ(f.pages(), 256);

    TestUpgrader none({}, nullptr, 0, SFrameRoute{}, nullptr);

    none.setUploads(nullptr);
    none.setModel(&device.state);
    none.calcUpgradeWorkload(0);
    // A null program and a length of 0 are accepted, and the expected work stays above zero.
    EXPECT_EQ(none.workExpected(), 6000);
    EXPECT_EQ(none.pageWeight(), 10);
}

TEST_F(UpgradeBase, ShellStepsSetTheResult) {
    testsupport::TempDataRoot root;
    // Gives the named command exit code 1; "fine" is not listed and succeeds.
    root.writeFile("/shell-exit-codes.txt", "1 failing-step\n");
    TestUpgrader u({}, nullptr, 0, SFrameRoute{}, nullptr);
    u.setUploads(nullptr);
    u.setModel(&device.state);
    // The flag picks the outcome: a failure sets 3 without it and 2 with it.
    EXPECT_FALSE(u.runShellCommand("failing-step", false));
    EXPECT_EQ(u.result(), 3);
    EXPECT_FALSE(u.runShellCommand("failing-step", true));
    EXPECT_EQ(u.result(), 2);
    EXPECT_TRUE(u.runShellCommand("fine", false));
    // Success without the flag leaves the earlier result alone, so the 2 from the failed step
    // remains. Success with the flag resets it to 0, which is why the order of these calls
    // matters.
    EXPECT_EQ(u.result(), 2);
    EXPECT_TRUE(u.runShellCommand("fine", true));
    EXPECT_EQ(u.result(), 0);
}

}  // namespace upgradebasetest
