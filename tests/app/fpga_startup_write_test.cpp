// The parameter-block writes that need the composition root: the start-up
// job's, through the start-up services, and a command's, through the
// installed command context; recorded behind the service's own output
// threads with the FPGA tests' driver fixture.

#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "commands/base/HostCommand.h"
#include "core/loop/Libevent.h"
#include "fpga/output_TestSupport.h"
#include "fpga/param_TestSupport.h"
#include "params/load/ParamInitWorker.h"
#include "protocol/HostToArmBaseFrame.h"

namespace fpgatest {

COutputManager& outputManager() { return *getAppContext()->getOutputManager(); }

void restoreLinkSender() {
    outputManager().setSender([](const FrameWrapperPtr& f) { getLibevent()->sendData(f); });
}

}  // namespace fpgatest

using namespace paramtest;
using std::chrono::milliseconds;

namespace {

struct AppParamLink : ParamLinkTest {};

}  // namespace

// The start-up job's FPGA writes: blanking, the start-up blocks, 3 s, then
// the enable pass, with the pauses on the worker and not on the loop.
TEST_F(AppParamLink, StartUpJobWritesThenEnablesTheScreens) {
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

// Through the installed service a group's blocks reach the output at once,
// for that group alone.
TEST_F(AppParamLink, GroupParamsThroughTheServiceReachTheOutput) {
    grouptest::helper().addOutputGroup(0, 1, 1);
    COutputGroup* g = grouptest::helper().addOutputGroup(1, 1, 1);
    // As a class-0x10 command writes them, through the installed context.
    CHostToArmFrame10 frame("CHostToArmFrame10paramlink");
    std::vector<FrameWrapperPtr> answers;
    CCommandCall call(frame, commandContext(), {}, nullptr, answers);
    call.writeGroupParams(g, {29});
    const auto frames = drain();
    ASSERT_EQ(labels(frames), (std::vector<std::string>{"setBatchStart_ex", "enableScreen_ex", "setBatchEnd_ex"}));
    for (const auto& f : frames) EXPECT_EQ(fpgaBytes(f)[5], 1);
}
