// Input-video and output-board commands beyond what their golden sessions
// show: the values stored in the model, the EDID job of each command (its
// own board, also when refused as busy), and the host counts and sizes that
// must not overflow or be read past their bytes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/admin_TestSupport.h"
#include "jobs/ProcessInfoHandle.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceWorkStatus.h"
#include "params/save/SaveRequest.h"
#include "platform/SimulatedChassis.h"
#include "platform/Sleep.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "support/FakePostChangeServices.h"
#include "support/LogCapture.h"
#include "support/UploadedBlocks.h"
#include "support/HandedLinks.h"

namespace {


// V: video 0 of the 0x11 input board in slot 17.
const std::vector<uint8_t> kVideoV = {0x11, 0x00, 0x11, 0x00, 0x11, 0x00};

class InputOutputCommands : public ::testing::Test {
protected:
    void SetUp() override {
        harness.useContext(context);
        // Netports are found by the current fibre mode, which the main
        // board reports into the model: copper (0) here.
        tree = cmdtest::makeDefaultChassisTree();
        ASSERT_NE(tree, nullptr);
        context.tree = tree.get();
        model().getDeviceParam().setCurFiberMode(0);
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        model().setDeviceWorkStatus(EDeviceWorkStatus_EdidSet, false);
    }
    // The groups go while the chassis tree, which goes before the context's
    // model, is still there: its ports let go of them first.
    void TearDown() override {
        if (tree) {
            for (COutputGroup* g : model().getOutputGroups()) tree->unbindOutputGroup(g);
        }
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        context.tree = nullptr;
    }

    CDeviceSimulatorHelper& model() { return context.model(); }

    std::vector<FrameWrapperPtr> send(uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload) {
        context.lines.clear();
        return harness.send(admintest::frame(mainType, sub, payload, 0));
    }
    std::vector<uint8_t> videoPayload(std::initializer_list<uint8_t> value, size_t size = 0) const {
        std::vector<uint8_t> p = kVideoV;
        p.insert(p.end(), value.begin(), value.end());
        if (p.size() < size) p.resize(size, 0);
        return p;
    }
    CVideoSource& videoV() { return *tree->getInputPortSimulator(17, 0x11, 0, true)->getVideoSource(); }

    testsupport::TempDataRoot root;
    readstest::ParserHarness harness;
    cmdtest::CRecordingContext context;
    std::unique_ptr<CDeviceSimulator> tree;
};

std::vector<uint8_t> edidPayload(const std::vector<uint8_t>& video, uint8_t fill) {
    std::vector<uint8_t> p = video;
    const std::vector<uint8_t> head = {0x70, 0x17, 0x80, 0x07, 0x38, 0x04, 0x00, 0x00, 0xAA, 0xBB};
    p.insert(p.end(), head.begin(), head.end());
    p.resize(272, fill);
    return p;
}

// Runs a job the recording context kept, with its waits cut to nothing, its
// saves and uploads handed to the case's recorder and its uploads, where the
// case hands them, to a reader of their blocks in between.
void runEdidJob(CDeviceSimulatorHelper& model, const std::shared_ptr<CBaseEvent>& job,
                testsupport::FakePostChangeServices& post, IUploadRequests* uploads = nullptr) {
    auto handle = std::dynamic_pointer_cast<CProcessInfoHandle>(job);
    ASSERT_NE(handle, nullptr);
    platform::ScopedWaitPercent instant(0);
    CInlineLoopDoor loop;
    SJobLinks links = post.handedTo(testsupport::withHandedLinksOnModel<SJobLinks>({}, model, loop));
    if (uploads != nullptr) links.uploads = uploads;
    handle->setLinks(links);  // as its worker does
    handle->run();
}

}  // namespace

TEST_F(InputOutputCommands, SettingsAreStoredAsTheModelKeepsThem) {
    // A name shorter than its field is kept up to its zero byte.
    std::vector<uint8_t> name = videoPayload({'C', 'a', 'm', ' ', '1', 0, 'x', 'y'}, 70);
    send(0x0401, 0x00, name);
    EXPECT_EQ(videoV().getName(), "Cam 1");
    const char* field = videoV().getNameField();
    EXPECT_EQ(field[6], 0);

    struct Case {
        uint16_t mainType;
        std::vector<uint8_t> value;
        std::string logged;
    };
    const Case cases[] = {
        {0x0446, {0x01, 0x78}, "hue excceed limit hue=30721"},
        {0x0447, {0xFF, 0xFF}, "saturation excceed limit saturation=65535"},
        {0x0449, {0xFF, 0xFF}, "contrast excceed limit contrast=-1"},
        {0x0448, {0xE1, 0xFF}, "brightCompensation excceed limit brightCompensation=-31"},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        std::vector<uint8_t> p = kVideoV;
        p.insert(p.end(), c.value.begin(), c.value.end());
        send(c.mainType, 0x00, p);
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }
    const SVideoPictureAdjust adjust = videoV().getPictureAdjust();
    EXPECT_EQ(int32_t{adjust.hue}, 30720);
    EXPECT_EQ(uint16_t{adjust.saturation}, 19920);
    EXPECT_EQ(uint16_t{adjust.contrast}, 0);
    EXPECT_EQ(int16_t{adjust.brightCompensation}, -30);

    // The bounds themselves pass without a line.
    {
        testsupport::LogCapture log;
        send(0x0446, 0x00, videoPayload({0x00, 0x88}));  // -30720
        EXPECT_FALSE(log.contains("excceed"));
        EXPECT_EQ(int32_t{videoV().getPictureAdjust().hue}, -30720);
    }

    send(0x044a, 0x00, videoPayload({1, 2, 3}));
    EXPECT_EQ(videoV().getBalance(), 0x030201u);  // bst, de, cov

    send(0x0480, 0x01, videoPayload({2}));
    EXPECT_EQ(videoV().getFreeze(), 2);
}

TEST_F(InputOutputCommands, EachEdidJobSavesAndReportsTheBoardOfItsOwnVideo) {
    // A second HDMI input board, in slot 18.
    std::string description = platform::SimulatedChassis::defaultDescription();
    const std::string first = "\"name\": \"RJ45x10Netport\"";
    const size_t at = description.find(first);
    ASSERT_NE(at, std::string::npos);
    description.insert(description.rfind('{', at),
                       "{\"name\": \"second input\", \"slot\": 18, \"boardType\": 17, \"fpgaSlot\": 18, "
                       "\"inputs\": [{\"videoType\": 17, \"videoIdx\": 0}]},\n");
    tree = cmdtest::makeChassisTree(description);
    ASSERT_NE(tree, nullptr);
    context.tree = tree.get();
    ASSERT_NE(tree->getInputPortSimulator(18, 0x11, 0, true), nullptr);

    send(0x0404, 0x00, edidPayload(kVideoV, 0x01));
    EXPECT_EQ(uint16_t{videoV().getEdid().OGEDIDInfo_width}, 1920);
    EXPECT_EQ(videoV().getEdid().reserved[0], 0);  // payload bytes 14 and 15 are not taken
    // The second command, for the other board, before the first job ends:
    // both EDIDs are written at once; the device's target is the second.
    const std::vector<uint8_t> other = {0x12, 0x00, 0x11, 0x00, 0x11, 0x00};
    send(0x0404, 0x00, edidPayload(other, 0x02));
    EXPECT_EQ(context.lines, (std::vector<std::string>{"job 8", "frames edid 18/17 video 0"}));
    ASSERT_EQ(context.jobs.size(), 2u);

    // Each progress upload as the hosts receive it: the block's entry of
    // kind 12 with its record and the video whose EDID is being set.
    testsupport::FakePostChangeServices post;
    CInlineLoopDoor loop;
    testsupport::WorkProgressUploads uploads{post, model(), loop};
    runEdidJob(model(), context.jobs[0], post, &uploads);
    std::vector<uint32_t> expected;
    for (uint32_t step = 0; step < 12; ++step) expected.push_back(((step * 800) << 16) | 255);
    expected.push_back(10000u << 16);
    EXPECT_EQ(uploads.values(), expected);
    EXPECT_EQ(uploads.kinds(), std::vector<uint8_t>(13, EDeviceWorkStatus_EdidSet));
    for (const testsupport::WorkProgressEntry& e : uploads.entries()) {
        EXPECT_EQ(std::vector<uint8_t>(e.extra.begin(), e.extra.begin() + 6), other) << "the device's target video";
    }
    EXPECT_EQ(post.lines(), (std::vector<std::string>{"upload input board 1114129 4", "save input 17/17"}));
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_EdidSet));

    // The second job while another EDID job runs: no progress, but its own
    // board is still reported and saved.
    post.clear();
    model().setDeviceWorkStatus(EDeviceWorkStatus_EdidSet, true);
    testsupport::LogCapture log;
    runEdidJob(model(), context.jobs[1], post);
    EXPECT_TRUE(log.contains("The device is undergoing Set Edid operations"));
    EXPECT_EQ(post.lines(), (std::vector<std::string>{"upload input board 1114130 4", "save input 18/17"}));
    EXPECT_TRUE(model().getDeviceWorkStatus(EDeviceWorkStatus_EdidSet));
}

TEST_F(InputOutputCommands, AnEdidJobThePoolRefusesLeavesTheEdidSaved) {
    context.acceptJobs = false;
    send(0x0404, 0x00, edidPayload(kVideoV, 0x05));
    EXPECT_EQ(context.lines, (std::vector<std::string>{"job 8", "save input 17/17", "upload input board 1114129 4",
                                                       "frames edid 17/17 video 0"}));
}

TEST_F(InputOutputCommands, SimpleLayoutAreasAreTheProductsOfCardsAndCounts) {
    COutputGroup* group = model().addOutputGroup(0, 1, 0);
    ASSERT_NE(group, nullptr);
    CNetportSimulator* netport = tree->findNetportById(0, true);
    ASSERT_NE(netport, nullptr);
    netport->setOutputGroup(group);
    struct Case {
        uint16_t size;
        uint16_t count;
        int32_t stored;
    };
    // 65535 x 65535 does not fit an int: the entry keeps the 32 bits.
    const Case cases[] = {{128, 2, 256}, {0xFFFF, 0xFFFF, static_cast<int32_t>(0xFFFE0001u)}, {0, 60, 0}};
    for (const Case& c : cases) {
        const uint8_t lo = static_cast<uint8_t>(c.size);
        const uint8_t hi = static_cast<uint8_t>(c.size >> 8);
        const uint8_t cl = static_cast<uint8_t>(c.count);
        const uint8_t ch = static_cast<uint8_t>(c.count >> 8);
        send(0x0b32, 0x00, {0x00, 0x00, 0x00, 0x05, 0x00, 0x07, 0x00, lo, hi, lo, hi, cl, ch, cl, ch});
        SOGOutputPortInfo entry;
        ASSERT_TRUE(group->ports().getOutputPortInfo(0, entry));
        // Packed fields are copied before they are compared.
        const int32_t width = entry.width;
        const int32_t height = entry.height;
        const int32_t x = entry.x;
        const int32_t y = entry.y;
        EXPECT_EQ(width, c.stored) << c.size << " x " << c.count;
        EXPECT_EQ(height, c.stored);
        EXPECT_EQ(x, 7);  // x is at offset 5, y at offset 3
        EXPECT_EQ(y, 5);
    }
    EXPECT_EQ(group->ports().getOutputPorts().size(), 1u);
}

TEST_F(InputOutputCommands, LayoutAndBitmapCountsNeverReachPastTheirBytes) {
    CNetportSimulator* netport = tree->findNetportById(0, true);
    ASSERT_NE(netport, nullptr);
    const SRcvCardLayout before = netport->getLayout();
    // 65535 cards announced in a frame of three: refused, nothing stored.
    std::vector<uint8_t> complex = {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00};
    complex.resize(40, 0x07);
    testsupport::LogCapture log;
    send(0x0b33, 0x00, complex);
    EXPECT_TRUE(log.contains("CHostToArmFrame0b3300  bChange:0"));
    EXPECT_EQ(uint16_t{netport->getLayout().count}, uint16_t{before.count});
    EXPECT_EQ(context.lines, std::vector<std::string>{});

    // Cards the frame does not carry read as zeros.
    std::vector<uint8_t> shortCards = {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
    shortCards.resize(15, 0x09);
    send(0x0b33, 0x00, shortCards);
    const SRcvCardLayout after = netport->getLayout();
    EXPECT_EQ(uint16_t{after.count}, 2);
    EXPECT_EQ(after.cards[4], 0x09);
    EXPECT_EQ(after.cards[5], 0x00);
    EXPECT_EQ(after.cards[19], 0x00);

    // A bitmap count above 40 walks ids 0 to 39 only.
    send(0x0b34, 0x03, {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(netport->getDisable(), 1);
    EXPECT_EQ(tree->findNetportById(1, true)->getDisable(), 0);
    EXPECT_EQ(context.lines, std::vector<std::string>{"frames port disable"});
}

// Neither a device that is not ready nor a firmware upgrade holds these
// commands back, and none answers, asked or not.
TEST_F(InputOutputCommands, NeitherReadinessNorUpgradesGateTheCommands) {
    const bool wasReady = model().isDeviceParamReady();
    model().setDeviceParamReady(false);
    model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, true);
    const std::vector<FrameWrapperPtr> answers =
        harness.send(admintest::frame(0x0440, 0x00, videoPayload({0x88, 0x13}), 0x04));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(context.lines, (std::vector<std::string>{"frames video bright 17/17", "save input 17/17",
                                                       "upload input board 1114129 7"}));
    context.lines.clear();
    EXPECT_TRUE(harness.send(admintest::frame(0x0b34, 0x01, {1}, 0x04)).empty());
    EXPECT_EQ(context.lines,
              (std::vector<std::string>{"frames port disable", "save basic", "upload blocks 96"}));
    for (uint16_t id = 0; id < 10; ++id) EXPECT_EQ(tree->findNetportById(id, true)->getDisable(), 1) << id;
    model().getDeviceParam().setOutputPortsDisabled(0);
    model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, false);
    model().setDeviceParamReady(wasReady);
}

// With the configured fibre mode 1, the fibre netport 20 above netport 0
// takes netport 0's cards in reverse order.
TEST_F(InputOutputCommands, TheFiberTwinOfASimpleLayoutTakesItsCardsReversedInFiberMode1) {
    std::string description = platform::SimulatedChassis::defaultDescription();
    const size_t at = description.find("\"name\": \"preview board\"");
    ASSERT_NE(at, std::string::npos);
    description.insert(description.rfind('{', at),
                       "{\"name\": \"fibre\", \"slot\": 26, \"boardType\": 135, \"fpgaSlot\": 26, "
                       "\"fibers\": {\"netportsPerFiber\": 10, \"ports\": [{\"link\": 1, \"netportLinkMask\": 1023}, "
                       "{\"link\": 1, \"netportLinkMask\": 1023}, {\"link\": 1, \"netportLinkMask\": 1023}]}},\n");
    tree = cmdtest::makeChassisTree(description);
    ASSERT_NE(tree, nullptr);
    context.tree = tree.get();
    CNetportSimulator* fiber = tree->findFiberNetportById(20);
    ASSERT_NE(fiber, nullptr);
    CNetportSimulator* netport = tree->findNetportById(0, true);
    ASSERT_NE(netport, nullptr);
    model().getDeviceParam().setFiberMode(1);
    // Connection 0, 3 x 2 cards of 64 x 32.
    send(0x0b32, 0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x20, 0x00, 0x03, 0x00, 0x02, 0x00});
    const SRcvCardLayout source = netport->getLayout();
    const SRcvCardLayout copy = fiber->getLayout();
    ASSERT_EQ(uint16_t{copy.count}, uint16_t{source.count});
    const size_t count = std::min<size_t>(source.count, 60);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(std::memcmp(copy.cards + i * 10, source.cards + (count - 1 - i) * 10, 10), 0) << i;
    }
    // The six built cards differ; the block repeats the first after them.
    EXPECT_EQ(count, 60u);
    EXPECT_NE(std::memcmp(source.cards + 5 * 10, source.cards, 10), 0);
}
