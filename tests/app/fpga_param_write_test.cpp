// A host command's FPGA parameter write goes as one value from the command
// context through the post-change service to the parameter-block driver.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "commands/base/CommandContext.h"
#include "core/LoopCall.h"
#include "support/FakeCoreServices.h"
#include "support/FakePostChangeServices.h"
#include "support/LogCapture.h"

TEST(FpgaParamWrite, IdsThatFitNoBlockAreRefusedAndLoggedTheOthersWritten) {
    testsupport::FakePostChangeServices post;
    testsupport::LogCapture log;
    ICommandContext& context = commandContext();
    context.writeFpgaParams(std::set<uint32_t>{24, 0x100, 0x1FF, 70}, {2}, 1);
    using Write = testsupport::FakePostChangeServices::FpgaWrite;
    EXPECT_EQ(post.fpgaWrites(), (std::vector<Write>{{{24, 70}, {2}, 1}}));
    EXPECT_EQ(log.count("does not fit one byte, refused"), 2u);
    EXPECT_TRUE(log.contains("parameter block 256 does not fit one byte, refused"));
    EXPECT_TRUE(log.contains("parameter block 511 does not fit one byte, refused"));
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
    commandContext().writeFpgaParams(std::set<uint32_t>{24}, {0}, 0);
    EXPECT_EQ(calls, 1);
}
