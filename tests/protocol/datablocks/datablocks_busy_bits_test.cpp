// The busy word of the basic-information block: a kind that a job's creator
// picks (17, the picture OSD jobs) shows up as its bit.

#include <gtest/gtest.h>

#include "datablocks_TestSupport.h"

using namespace blocktest;

TEST_F(DataBlocks, BasicInfoCarriesTheBusyBitOfEveryReportedKind) {
    FakeAnswer answer{model()};
    CDeviceSimulatorHelper& helper = model();
    constexpr size_t kBusyWord = 248;
    struct Case {
        int32_t kind;
        uint32_t bit;  // 0: not reported
    };
    const Case cases[] = {{EDeviceWorkStatus_PictureOsd, 1u << 17},
                          {EDeviceWorkStatus_Startup, 1u << 1},
                          {4, 1u << 4},
                          {EDeviceWorkStatus_CanvasSwitch, 1u << 22},
                          {EDeviceWorkStatus_ImageLibImport, 0}};
    for (const Case& c : cases) {
        helper.setDeviceWorkStatus(c.kind, true);
        EXPECT_EQ(le32(answer.build(DB_ProcessorBasicInfo), kBusyWord), c.bit) << c.kind;
        helper.setDeviceWorkStatus(c.kind, false);
    }
    EXPECT_EQ(le32(answer.build(DB_ProcessorBasicInfo), kBusyWord), 0u);
}
