/*
 * Pins the content of the predefined parameter block sets, calling each getter with fixed
 * arguments and comparing the result with a size and a list of plain numbers. A deliberate change
 * to a set therefore needs its row here changed as well.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fpga/FpgaParamIds.h"
#include "support/FpgaBlockIds.h"

// Each predefined set holds the ids written here as numbers: renaming a
// block in the list cannot change what a set writes.
TEST(FpgaParamSets, EachSetHoldsItsIds) {
    // The size is stated apart from the ids because std::set silently drops a number typed twice.
    struct Case {
        const char* what;
        FpgaParamBlockSet set;
        size_t size;
        std::set<uint8_t> ids;
    };
    // The rows with arguments show what each flag does: for a canvas switch, a nonzero first
    // argument puts 46 in place of 44, and a nonzero second adds 47. The 3, 3 row shows that
    // values other than 1 count as set too.
    const Case cases[] = {
        {"start-up", getStartUpParamIds(), 49,
         {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28,
          30, 31, 32, 40, 41, 42, 43, 44, 45, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65}},
        {"all", getAllParamIds(), 56,
         {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  12, 13, 15, 16, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32,
          37, 39, 40, 41, 42, 43, 44, 45, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70}},
        {"group deleted", getDeleteOGParamIds(), 16, {0, 1, 2, 4, 15, 19, 23, 27, 29, 30, 31, 32, 41, 42, 43, 44}},
        {"output-port areas", getOutputPortAreaParamIds(), 1, {19}},
        {"preview board", getPreviewBoardParamIds(), 4, {66, 67, 68, 69}},
        {"preset loaded", getPresetLoadParamIds(0), 4, {15, 23, 44, 72}},
        {"preset loaded, flag", getPresetLoadParamIds(1), 7, {15, 23, 27, 28, 44, 45, 72}},
        {"canvas switched", getCanvasSwitchParamIds(0, 0), 10, {0, 4, 15, 18, 23, 27, 28, 44, 45, 72}},
        {"canvas switched, fade", getCanvasSwitchParamIds(1, 0), 10, {0, 4, 15, 18, 23, 27, 28, 45, 46, 72}},
        {"canvas switched, wait", getCanvasSwitchParamIds(0, 1), 11, {0, 4, 15, 18, 23, 27, 28, 44, 45, 47, 72}},
        {"canvas switched, both", getCanvasSwitchParamIds(3, 3), 11, {0, 4, 15, 18, 23, 27, 28, 45, 46, 47, 72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT rather than ASSERT, so one wrong set doesn't hide the rows after it.
        EXPECT_EQ(c.set.size(), c.size);
        EXPECT_EQ(testsupport::idsOf(c.set), c.ids);
    }
}
