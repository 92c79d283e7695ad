// A host command's FPGA parameter write goes as one value from the command
// context straight to the parameter-block driver.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "commands/base/CommandContext.h"
#include "core/loop/LoopCall.h"
#include "support/FakeCoreServices.h"
#include "support/FakePostChangeServices.h"

TEST(FpgaParamWrite, TheContextHandsTheValueUnchangedToTheDriver) {
    testsupport::FakePostChangeServices post;  // takes the driver's requests
    commandContext().writeFpgaParams(
        SFpgaParamWrite{{EFpgaParamBlock::LayerAlpha, EFpgaParamBlock::BackgroundParam}, {2}, 1});
    using Write = testsupport::FakePostChangeServices::FpgaWrite;
    EXPECT_EQ(post.fpgaWrites(), (std::vector<Write>{{{24, 70}, {2}, 1}}));
}

// The groups travel by index and are looked up where their frames are
// built: a group-only block costs one call on the loop, not a lookup first.
TEST(FpgaParamWrite, AGroupBlockIsOneCallOnTheLoop) {
    testsupport::FakeCoreServices core;  // the frames are not the point here
    int calls = 0;
    CScopedLoopRunner runner([&calls](const std::function<void()>& work) {
        ++calls;
        work();
        return true;
    });
    commandContext().writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::LayerAlpha}, {0}, 0});
    EXPECT_EQ(calls, 1);
}
