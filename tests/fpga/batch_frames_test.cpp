/*
 * Checks the frames that open and close a batch of output groups: their order, the number they
 * share and the wait before a start. The tests build them with buildBatchStart_ex and
 * buildBatchEnd_ex and compare the bytes, or the wrapper's interval, with expected values. Both
 * builders work on a CFpgaBatchNumbers that the test owns, so a start has to be followed by its
 * end before the next batch gets a new number.
 */
#include <gtest/gtest.h>

#include "color_TestSupport.h"
#include "fpga/BatchFrames.h"
#include "model/group_TestSupport.h"
#include "model/DeviceModel.h"

using colortest::fpgaFrames;
using colortest::header;
using colortest::hexBytes;

namespace {

// A batch frame: header, command, two zero bytes, the number, three zeros.
colortest::Bytes batchFrame(int flag, int group, uint8_t command, uint16_t number) {
    // The number goes low byte first: 1 becomes "0100". Command, zeros, number and zeros add up to
    // the 8 bytes given to header().
    char text[64];
    std::snprintf(text, sizeof(text), " %02x 0000 %02x%02x 000000", command, number & 0xFF, number >> 8);
    return hexBytes(header(flag, group, 8) + text);
}

namespace {

class BatchFrames : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(BatchFrames, TypeTwoFirstAndOneNumberPerBatch) {
    // The last argument decides the order: a and c, with 2, come before b, with 0, and the null
    // entry is skipped. A frame with flag 0 and group 0 closes this batch of several groups.
    COutputGroup a{3, 1, 2}, b{4, 1, 0}, c{5, 1, 2};
    const std::vector<COutputGroup*> groups{&a, &b, nullptr, &c};
    // The test's own numbers, as a driver owns them: they start at 0.
    CFpgaBatchNumbers numbers;

    const uint16_t n = static_cast<uint16_t>(numbers.current());
    ASSERT_EQ(n, 0u);
    const auto start = buildBatchStart_ex(numbers, model().outputGroupList(), groups);
    const auto end = buildBatchEnd_ex(numbers, groups);
    const std::vector<colortest::Bytes> expectStart{batchFrame(1, 3, 0x48, n), batchFrame(1, 5, 0x48, n),
                                                    batchFrame(1, 4, 0x48, n), batchFrame(0, 0, 0x48, n)};
    EXPECT_EQ(fpgaFrames(start), expectStart);
    std::vector<colortest::Bytes> expectEnd = expectStart;
    // Byte 16 is the command, the first byte after the header; start and end differ in nothing
    // else.
    for (auto& f : expectEnd) f[16] = 0x49;
    EXPECT_EQ(fpgaFrames(end), expectEnd);
    for (const auto& w : start) EXPECT_EQ(w->interval, 0u);

    const auto next = fpgaFrames(buildBatchStart_ex(numbers, model().outputGroupList(), {&b}));
    // A batch of one group has no closing frame for group 0.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], batchFrame(1, 4, 0x48, static_cast<uint16_t>(n + 1)));
    buildBatchEnd_ex(numbers, {&b});
    // Two batches have used 0 and 1, so 2 is next.
    EXPECT_EQ(numbers.current(), n + 2u);
}

TEST_F(BatchFrames, SwitchedCanvasWaitsForItsFade) {
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    COutputGroup* partner = model().newOutputGroup(1, 1);
    COutputGroup* mapped = model().newOutputGroup(1, 2);
    ASSERT_TRUE(partner && mapped);
    // The two fade times differ, so the wait shows which one was used: 350 is 50 more than the
    // mapped group's 300, and 750 is 50 more than the partner's 700.
    partner->colour().setFadeInOutTime(700);
    mapped->colour().setFadeInOutTime(300);
    CFpgaBatchNumbers numbers;

    struct Case {
        uint8_t valid, mode;
        int32_t wait;
    } cases[] = {{0, 0, 0}, {1, 1, 350}, {1, 0, 750}};
    for (const auto& c : cases) {
        mapped->ports().setDoubleCanvasValid(c.valid);  // resets the record
        // Partner and mode must be set after the valid flag, whose setter would wipe them.
        mapped->ports().setDoubleCanvasMapCanvas(partner->identity().getGroupIdx());
        mapped->ports().setDoubleCanvasMode(c.mode);
        const auto paced = buildBatchStart_ex(numbers, model().outputGroupList(), {mapped}, true);
        ASSERT_EQ(paced.size(), 1u);
        EXPECT_EQ(paced.front()->interval, static_cast<uint32_t>(c.wait)) << int(c.valid) << "/" << int(c.mode);
        // With the last argument false the same group gets no wait, whatever the case.
        EXPECT_EQ(buildBatchStart_ex(numbers, model().outputGroupList(), {mapped}, false).front()->interval, 0u);
    }
    // The mapped canvas is gone: no wait.
    mapped->ports().setDoubleCanvasValid(1);
    mapped->ports().setDoubleCanvasMapCanvas(200);
    EXPECT_EQ(buildBatchStart_ex(numbers, model().outputGroupList(), {mapped}, true).front()->interval, 0u);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

}  // namespace
