// A host command's FPGA parameter write goes as one value from the command
// context straight to the parameter-block driver, which also holds what a
// group's open batch gathers.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "commands/base/CommandContext.h"
#include "fpga/FpgaParamLink.h"
#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "params/ParamInitServices.h"
#include "support/FakePostChangeServices.h"
#include "support/FpgaBlockIds.h"
#include "support/RunnerLoopDoor.h"

namespace {

// A driver of the test's own whose requests `post` takes; the service's
// context and services are built on it.
CFpgaParamLink::SLinks recordedBy(testsupport::FakePostChangeServices& post) {
    return {.model = &getAppContext()->model(),
            .reactions = &getAppContext()->model(),
            .writer = [&post](const SFpgaParamWrite& w) { post.writeFpgaParams(w); }};
}

}  // namespace

TEST(FpgaParamWrite, TheContextHandsTheValueUnchangedToTheDriver) {
    testsupport::FakePostChangeServices post;  // takes the driver's requests
    CFpgaParamLink driver{recordedBy(post)};
    CAppServices services(*getAppContext(), driver);
    const std::unique_ptr<ICommandContext> context =
        makeAppCommandContext(services.commandContextParts(*getAppContext()));
    context->writeFpgaParams(
        SFpgaParamWrite{{EFpgaParamBlock::LayerAlpha, EFpgaParamBlock::BackgroundParam}, {2}, 1});
    using Write = testsupport::FakePostChangeServices::FpgaWrite;
    EXPECT_EQ(post.fpgaWrites(), (std::vector<Write>{{{24, 70}, {2}, 1}}));
}

// The groups travel by index and are looked up where their frames are
// built: a group-only block costs one call on the loop, not a lookup first.
TEST(FpgaParamWrite, AGroupBlockIsOneCallOnTheLoop) {
    int calls = 0;
    testsupport::RunnerLoopDoor loop([&calls](const std::function<void()>& work) {
        ++calls;
        work();
        return true;
    });
    CFpgaParamLink driver{
        {.model = &getAppContext()->model(), .reactions = &getAppContext()->model(), .loop = &loop}};
    CAppServices services(*getAppContext(), driver, loop);
    const std::unique_ptr<ICommandContext> context =
        makeAppCommandContext(services.commandContextParts(*getAppContext()));
    context->writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::LayerAlpha}, {0}, 0});
    EXPECT_EQ(calls, 1);
}

// A group's open batch is the driver's: the context's holds join there,
// unwritten, until the close writes them as one value; a deleted group's
// batch is dropped.
TEST(FpgaParamWrite, AGroupsBatchIsHeldByTheDriverUntilItsClose) {
    testsupport::FakePostChangeServices post;  // takes the driver's requests
    CFpgaParamLink driver{recordedBy(post)};
    CAppServices services(*getAppContext(), driver);
    const std::unique_ptr<ICommandContext> context =
        makeAppCommandContext(services.commandContextParts(*getAppContext()));
    context->holdGroupParams(3, testsupport::blocksOf({1, 2}));
    context->holdGroupParams(3, testsupport::blocksOf({30, 2}));
    context->holdGroupParams(4, testsupport::blocksOf({7}));
    EXPECT_TRUE(post.fpgaWrites().empty());
    EXPECT_EQ(driver.heldForBatch(3), (testsupport::blocksOf({1, 2, 30})));
    context->writeHeldGroupParams(3);
    context->writeHeldGroupParams(3);  // taken: the empty set
    context->dropHeldGroupParams(4);
    context->writeHeldGroupParams(4);
    using Write = testsupport::FakePostChangeServices::FpgaWrite;
    EXPECT_EQ(post.fpgaWrites(), (std::vector<Write>{{{1, 2, 30}, {3}, 0}, {{}, {3}, 0}, {{}, {4}, 0}}));
}

// The command context, the model's services and the start-up's services
// offer one write operation, and each hands its value unchanged to the
// driver's one entry.
TEST(FpgaParamWrite, EveryDoorHandsTheSameValueToTheDriver) {
    using Write = testsupport::FakePostChangeServices::FpgaWrite;
    const SFpgaParamWrite value{{EFpgaParamBlock::Gamut, EFpgaParamBlock::LayerAlpha}, {1, 3}, 1};
    for (int door = 0; door < 3; ++door) {
        testsupport::FakePostChangeServices post;  // takes the driver's requests
        CFpgaParamLink driver{recordedBy(post)};
        CAppServices services(*getAppContext(), driver);
        const std::unique_ptr<ICommandContext> context =
            makeAppCommandContext(services.commandContextParts(*getAppContext()));
        IFpgaParamWrites* const doors[] = {context.get(), static_cast<IModelServices*>(&services),
                                           static_cast<IParamInitServices*>(&services)};
        doors[door]->writeFpgaParams(value);
        EXPECT_EQ(post.fpgaWrites(), (std::vector<Write>{{{24, 28}, {1, 3}, 1}}));
    }
}
