#include <gtest/gtest.h>

#include "fpga/param_TestSupport.h"
#include "params/load/ParamInitWorker.h"

using namespace paramtest;
using std::chrono::milliseconds;

// The start-up job's FPGA writes: blanking, the start-up blocks, 3 s, then
// the enable pass, with the pauses on the worker and not on the loop.
TEST_F(ParamLinkTest, StartUpJobWritesThenEnablesTheScreens) {
    chassis.addNetportBoard(17, 10);
    grouptest::helper().addOutputGroup(0, 1, 1);
    CParamInitWorker worker;
    EXPECT_TRUE(worker.canHandle(std::make_shared<CBaseEvent>(1, nullptr)));
    worker.initFpgaParam();

    EXPECT_EQ(takePauses(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(50), milliseconds(20),
                                                       milliseconds(3000)}));
    const auto frames = drain();
    ASSERT_GT(frames.size(), 260u);
    EXPECT_EQ(frames.front()->debug, "setInvalidFrame");
    EXPECT_EQ(frames[256]->debug, "disableNetport_ex");
    // The enable pass closes the job: batch, screen enable, batch end, port disable.
    const size_t n = frames.size();
    EXPECT_EQ(frames[n - 4]->debug, "setBatchStart_ex");
    EXPECT_EQ(frames[n - 3]->debug, "enableScreen_ex");
    EXPECT_EQ(frames[n - 2]->debug, "setBatchEnd_ex");
    EXPECT_EQ(frames[n - 1]->debug, "setDisableOutputPort_ex");
}
