// The parameter-block writes that need the composition root: the start-up
// job's, through the start-up services, and a command's, through the
// service's command context; recorded behind the service's own output
// threads with the FPGA tests' driver fixture.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "commands/base/HostCommand.h"
#include "core/mainloop/Libevent.h"
#include "core/router/FrameRouter.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/ModeFrames.h"
#include "fpga/output_TestSupport.h"
#include "fpga/param_TestSupport.h"
#include "params/load/ParamInitWorker.h"
#include "protocol/HostToArmBaseFrame.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/DataBlockList.h"
#include "support/Bytes.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace fpgatest {

COutputManager& outputManager() { return *getAppContext()->getOutputManager(); }

CLibevent& linkLoop() { return getAppContext()->loop(); }

IFrameOutput& router() { return *getAppContext()->getFrameRouter(); }

void restoreLinkSender() {
    outputManager().setSender([loop = &linkLoop()](const FrameWrapperPtr& f) { loop->sendData(f); });
}

}  // namespace fpgatest

using namespace paramtest;
using std::chrono::milliseconds;

namespace {

// The model the application context installed, which its services and
// command context read.
CDeviceSimulatorHelper& serviceModel() { return getAppContext()->model(); }

// The driver fixture on the installed model, with the service's services and
// command context on the fixture's driver and its loop door (at once, on the
// test's thread), for the writes that go through the loop; the application
// context's own command context's door is the main loop, which no case runs.
struct AppParamLink : ParamLinkFixture {
    AppParamLink() : ParamLinkFixture(serviceModel(), getAppContext()->model().boardTree()) {}
    CAppServices services{*getAppContext(), driver, loop};
    const std::unique_ptr<ICommandContext> context = makeAppCommandContext(services.commandContextParts(*getAppContext()));
};

// The netport and audio scene in the installed model, whose device record
// is put back as it was when the case ends.
struct InstalledNetportAudioScene {
    explicit InstalledNetportAudioScene(grouptest::Chassis& chassis) {
        saved = basic;
        scene = grouptest::netportAudioScene(chassis, serviceModel());
    }
    ~InstalledNetportAudioScene() { basic = saved; }
    InstalledNetportAudioScene(const InstalledNetportAudioScene&) = delete;
    InstalledNetportAudioScene& operator=(const InstalledNetportAudioScene&) = delete;

    CBasicData& basic = serviceModel().getDeviceParam();
    CBasicData saved;
    grouptest::SNetportAudioScene scene;
};

// The netports' brightness as a host reads it in DB_SimplyDetectNetport (the
// 16-bit value at 2 of each 20-byte entry), from the installed model.
std::multiset<uint16_t> netportBrightsAHostReads() {
    std::vector<uint8_t> payload(26, 0);
    payload[6] = static_cast<uint8_t>(DB_SimplyDetectNetport);
    payload[7] = static_cast<uint8_t>(DB_SimplyDetectNetport >> 8);
    CBlockRequest request(DB_SimplyDetectNetport, std::move(payload));
    request.setModel(serviceModel());
    std::vector<uint8_t> block(kDataBlockReadCapacity, 0);
    const uint32_t length = CArmToHostAnswer::buildDataBlock(request, block.data(), kDataBlockReadCapacity);
    std::multiset<uint16_t> brights;
    for (uint32_t at = kDataBlockHeaderLen; at + 20 <= length; at += 20)
        brights.insert(testsupport::le16(block, at + 2));
    return brights;
}

}  // namespace

// The start-up job's FPGA writes: blanking, the start-up blocks, 3 s, then
// the enable pass, with the pauses on the worker and not on the loop.
TEST_F(AppParamLink, StartUpJobWritesThenEnablesTheScreens) {
    chassis.addNetportBoard(17, 10);
    serviceModel().addOutputGroup(0, 1, 1);
    CParamInitWorker worker(getAppContext()->model(), getAppContext()->model().wholeStateLane(), &loop);
    // The service's start-up steps on the fixture's driver, whose pauses are recorded.
    worker.setServices(std::make_shared<CAppServices>(*getAppContext(), driver, loop));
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

// Through the service's context a group's blocks reach the output at once,
// for that group alone.
TEST_F(AppParamLink, GroupParamsThroughTheServiceReachTheOutput) {
    serviceModel().addOutputGroup(0, 1, 1);
    COutputGroup* g = serviceModel().addOutputGroup(1, 1, 1);
    // As a class-0x10 command writes them, through the service's context.
    CHostToArmFrame10 frame("CHostToArmFrame10paramlink");
    std::vector<FrameWrapperPtr> answers;
    CCommandCall call(frame, *context, {}, nullptr, answers);
    call.writeGroupParams(g, {EFpgaParamBlock::ScreenEnable});
    const auto frames = drain();
    ASSERT_EQ(labels(frames), (std::vector<std::string>{"setBatchStart_ex", "enableScreen_ex", "setBatchEnd_ex"}));
    for (const auto& f : frames) EXPECT_EQ(fpgaBytes(f)[5], 1);
}

// batch, for that group alone.
TEST_F(AppParamLink, AGroupsOpenBatchIsHeldByTheDriverUntilItsClose) {
    driver.dropAllBatches();
    serviceModel().addOutputGroup(0, 1, 1);
    COutputGroup* g = serviceModel().addOutputGroup(1, 1, 1);
    CHostToArmFrame10 frame("CHostToArmFrame10paramlink");
    std::vector<FrameWrapperPtr> answers;
    CCommandCall call(frame, *context, {}, nullptr, answers);
    g->setBatchMode(1);
    call.writeGroupParams(g, {EFpgaParamBlock::ScreenEnable});
    const auto held = drain();
    EXPECT_EQ(driver.heldForBatch(1), (FpgaParamBlockSet{EFpgaParamBlock::ScreenEnable}));
    g->setBatchMode(0);
    call.writePendingGroupParams(g);
    const auto closed = drain();
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(driver.heldForBatch(1).empty());
    ASSERT_EQ(labels(closed), (std::vector<std::string>{"setBatchStart_ex", "enableScreen_ex", "setBatchEnd_ex"}));
    for (const auto& f : closed) EXPECT_EQ(fpgaBytes(f)[5], 1);
}

// operation as the builder makes it; a gamma query sends nothing.
TEST_F(AppParamLink, TheContextsVsyncFlashAndGammaAreTheBuildersFrames) {
    serviceModel().addOutputGroup(0, 1, 1);
    serviceModel().addOutputGroup(1, 1, 1);
    getAppContext()->commandContext().sendVsyncFrames({0, 1, 9}, false);  // no group 9: left out
    const auto vsync = drain();

    const std::vector<uint8_t> data = {0xA0, 0xA1, 0xA2};
    A2FOpFlashAllSpeed(fpgatest::router(), serviceModel().boardTree(), 0xFFFF, 0x84, 5, 0x21, 1, 2, 3,
                       static_cast<uint16_t>(data.size()), data.data());
    const auto direct = drain();
    getAppContext()->commandContext().flashOperation(SFlashOperation{.slot = 0xFFFF,
                                                    .boardType = 0x84,
                                                    .operation = 5,
                                                    .operand = 0x21,
                                                    .values = {1, 2, 3},
                                                    .data = data});
    const auto viaContext = drain();
    getAppContext()->commandContext().readGammaFromCards(0);
    const auto gamma = drain();

    ASSERT_EQ(labels(vsync), (std::vector<std::string>{"setBatchStart_ex", "setBatchStart_ex", "setVsync_ex",
                                                       "setVsync_ex", "setBatchEnd_ex", "setBatchEnd_ex"}));
    EXPECT_EQ(batchNumber(vsync.front()), batchNumber(vsync.back()));
    EXPECT_EQ(fpgaBytes(vsync[2])[5], 0);
    EXPECT_EQ(fpgaBytes(vsync[3])[5], 1);
    ASSERT_EQ(labels(viaContext), (std::vector<std::string>{"A2FOpFlashAllSpeed"}));
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(fpgaBytes(viaContext[0]), fpgaBytes(direct[0]));
    EXPECT_TRUE(gamma.empty());
}

// The command context's netport brightness and audio choice frames leave
// their result in the model: the netports hold their groups' brightness and
// the device the audio source it applied.
TEST_F(AppParamLink, TheContextsNetportBrightAndAudioChoiceLeaveTheirResultInTheModel) {
    const InstalledNetportAudioScene installed(chassis);
    ASSERT_EQ(installed.scene.ports.size(), 2u);
    const auto& ports = installed.scene.ports;

    getAppContext()->commandContext().sendDeviceFrames(EDeviceFrames::NetportBright);
    getAppContext()->commandContext().sendDeviceFrames(EDeviceFrames::AudioChoice);
    const auto frames = drain();
    EXPECT_EQ(countOf(frames, "setNetportBright_ex"), 1u);
    EXPECT_EQ(countOf(frames, "setAuidoChoice_ex"), 1u);
    EXPECT_EQ(ports[1]->getBright(), 2000);
    SVideoId expected;
    expected.boardSlot = 5;
    expected.boardType = 0x11;
    expected.boardIdx = 4;  // input position 4: the first input slot is 1
    expected.videoType = 0x11;
    const SAudioInfo audio = installed.basic.getAudioInfo();
    EXPECT_EQ(int(audio.appliedType), 1);
    EXPECT_EQ(audio.appliedSource, expected);
}

// A host reads a netport group's brightness on its netports from the write
// that applies it on, never before: with a group changed and nothing written
// yet (as a load leaves it) the block answers the value last written; the
// writes that carry the netport brightness change it, the others keep it.
TEST_F(AppParamLink, AHostReadsTheNetportGroupsBrightnessOnlyFromTheWriteThatAppliesIt) {
    const InstalledNetportAudioScene installed(chassis);
    ASSERT_EQ(installed.scene.ports.size(), 2u);
    CNetportSimulator& grouped = *installed.scene.ports[1];  // its group says 2000
    const auto blocks = [](FpgaParamBlockSet ids) {
        return [ids](ICommandContext& c) { c.writeFpgaParams(SFpgaParamWrite{ids, {0}, 0}); };
    };
    struct Case {
        const char* write;
        std::function<void(ICommandContext&)> run;
        uint16_t after;
    };
    const Case cases[] = {
        {"the netport group commands' frames",
         [](ICommandContext& c) { c.sendDeviceFrames(EDeviceFrames::NetportBright); }, 2000},
        {"the netport brightness block", blocks({EFpgaParamBlock::NetportBright}), 2000},
        {"the gamut block", blocks({EFpgaParamBlock::Gamut}), 2000},
        {"the picture adjustment block", blocks({EFpgaParamBlock::PictureAdjust}), 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        grouped.setBright(3000);  // the value last written
        const std::multiset<uint16_t> before = netportBrightsAHostReads();
        EXPECT_EQ(before.count(3000), 1u);
        EXPECT_EQ(before.count(2000), 0u);
        c.run(*context);
        drain();
        const std::multiset<uint16_t> after = netportBrightsAHostReads();
        EXPECT_EQ(after.count(c.after), 1u);
        EXPECT_EQ(after.count(5000), 1u);  // named by no group: kept
    }
}
