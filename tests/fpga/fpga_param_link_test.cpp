#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fpga/BatchFrames.h"
#include "fpga/BrightnessFrames.h"
#include "fpga/FlashAudioFrames.h"
#include "fpga/FpgaParamActions.h"
#include "fpga/FpgaParamIds.h"
#include "fpga/GroupPictureFrames.h"
#include "param_TestSupport.h"
#include "support/FakeModelServices.h"
#include "support/HandedLinks.h"
#include "support/LogCapture.h"
#include "support/FpgaBlockIds.h"
#include "model/DeviceModel.h"

using testsupport::blocksOf;

using namespace paramtest;
using std::chrono::milliseconds;

namespace {

// One write through the driver's entry, the groups by their indices.
void writeBlocks(CFpgaParamLink& driver, const FpgaParamBlockSet& ids, const std::vector<COutputGroup*>& groups,
                 uint32_t flags = 0) {
    SFpgaParamWrite write{ids, {}, flags};
    for (COutputGroup* g : groups) write.groups.push_back(g->identity().getGroupIdx());
    driver.write(write);
}

struct Case {
    const char* what;
    FpgaParamBlockSet ids;
    uint32_t flags;
    size_t groupCount;
    std::vector<std::string> labels;  // the frames sent (sorted: the output threads differ by link)
    std::vector<milliseconds> pauses;
    uint64_t missing;                 // rows without a builder yet, reported
};

}  // namespace

// The driver's edge cases over the recorded output: which frames go out, in
// which order, with which pauses, and which rows are reported as not built.
TEST_F(ParamLink, EdgeCases) {
    chassis.addInputBoard(1, {0});                    // EDIDs from the FPGA
    chassis.addInputBoard(2, {0}, 1920, 1080, 0x26);  // EDIDs from the microcontroller
    const Case cases[] = {
        {"EDIDs alone: no pause", blocksOf({51}), 0, 1, {"setInputVideoEDID2Fpga", "setInputVideoEDID2Mcu"}, {}, 0},
        {"EDIDs and fan: 50 ms after the EDIDs", blocksOf({51, 17}), 0, 1,
         {"setInputVideoEDID2Fpga", "setInputVideoEDID2Mcu"}, {milliseconds(50)}, 0},
        {"scaler modifier alone", blocksOf({14}), 0, 1, {}, {}, 0},
        {"fade-wait modifier alone", blocksOf({47}), 0, 1, {}, {}, 0},
        {"both fades: one pass", blocksOf({44, 46}), 0, 1,
         {"setBatchEnd_ex", "setBatchStart_ex", "setFadeInOut_ex"}, {}, 0},
        {"flag bit 0: no vsync, no preview source list", blocksOf({0, 54}), 1, 1, {}, {}, 0},
        {"no groups: no batch", blocksOf({29}), 0, 0, {}, {}, 0},
        {"screen enable of one group", blocksOf({29}), 0, 1,
         {"enableScreen_ex", "setBatchEnd_ex", "setBatchStart_ex"}, {}, 0},
        {"unknown id", blocksOf({34}), 0, 1, {}, {}, 0},
        {"silent ids", blocksOf({6, 8, 21, 43, 52, 53, 57, 62}), 0, 1, {}, {}, 0},
        {"gray range: 20 ms after it", blocksOf({56}), 0, 1,
         {"setGrayRangeExtend", "setGrayRangeExtend"}, {milliseconds(20)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        carryOutModelEffects(unwiredModelServiceDefaults(), model.clearOutputGroups());
        std::vector<COutputGroup*> groups;
        for (size_t i = 0; i < c.groupCount; ++i) {
            groups.push_back(model.addOutputGroup(static_cast<uint8_t>(i), 1, 1));
        }
        drain();
        takePauses();
        const uint64_t missing = driver.missingBuilderCount();
        writeBlocks(driver, c.ids, groups, c.flags);
        std::vector<std::string> got = labels(drain());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.labels);
        EXPECT_EQ(takePauses(), c.pauses);
        EXPECT_EQ(driver.missingBuilderCount() - missing, c.missing);
    }
}

// Without flag bit 0 the same ids send the vsync batch and the preview
// source list; with it, neither.
TEST_F(ParamLink, VsyncAndPreviewSourceWithoutTheFlag) {
    model.addOutputGroup(0, 1, 1);
    testsupport::FakeModelServices services;
    // The driver's lists go through the sender it was handed, here on to `services`.
    previews.to = &services;
    writeBlocks(driver, blocksOf({0, 54}), model.getOutputGroups(), 1);
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(services.previewLists.empty());
    const uint64_t missing = driver.missingBuilderCount();
    writeBlocks(driver, blocksOf({0, 54}), model.getOutputGroups());
    const auto frames = drain();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.front()->debug, "setBatchStart_ex");
    EXPECT_EQ(frames.back()->debug, "setBatchEnd_ex");
    EXPECT_EQ(batchNumber(frames.front()), batchNumber(frames.back()));
    EXPECT_EQ(driver.missingBuilderCount() - missing, 0u);
    EXPECT_EQ(services.previewLists, std::vector<EPreviewList>{EPreviewList::Sources});
}

// With HotBackupScaling (14) the splice group's scaler frames are left out unless the device
// works in mode 0.
TEST_F(ParamLink, ScalerModifierFollowsTheWorkingMode) {
    const std::vector<COutputGroup*> none;
    const auto selected = [this, &none](const FpgaParamBlockSet& ids) {
        std::vector<std::string> names;
        for (const SParamAction& a : fpgaParamActions()) {
            if (a.selectedBy(SParamCall{model, model, driver, ids, none, 0}) &&
                std::string(a.name).find("Scaler") != std::string::npos) {
                names.push_back(a.name);
            }
        }
        return names;
    };
    const std::vector<std::string> all{"setHotBackupDynamicScalerParam_ex", "setHotBackupScalerParam_ex",
                                       "setScalerParam_ex", "setDynamicScalerParam_ex"};
    EXPECT_EQ(selected(blocksOf({23, 14})), all);
    model.getDeviceParam().setDeviceMode(1);
    EXPECT_EQ((model.getDeviceParam().getMiscInfo() >> 16) & 0xFF, 1u);
    EXPECT_EQ(selected(blocksOf({23, 14})),
              (std::vector<std::string>{"setHotBackupDynamicScalerParam_ex", "setHotBackupScalerParam_ex"}));
    EXPECT_EQ(selected(blocksOf({23})), all);
    EXPECT_EQ(selected(blocksOf({50})), (std::vector<std::string>{"setScalerParam_ex", "setDynamicScalerParam_ex"}));
    model.getDeviceParam().setDeviceMode(0);
}

TEST_F(ParamLink, BothFadeIdsGiveTheCanvasSwitchForm) {
    COutputGroup* g = model.addOutputGroup(0, 1, 1);
    g->colour().setFadeInOutStatus(1);
    g->colour().setFadeInOutTime(500);
    const auto expected = buildFadeInOut_ex(model.outputGroupList(), {g}, 1);
    ASSERT_EQ(expected.size(), 1u);
    writeBlocks(driver, blocksOf({44, 46}), {g});
    const auto frames = drain();
    ASSERT_EQ(countOf(frames, "setFadeInOut_ex"), 1u);
    EXPECT_EQ(fpgaBytes(frames[1]), fpgaBytes(expected.front()));
    EXPECT_EQ(fpgaBytes(frames[0])[16], 0x48);
    EXPECT_EQ(fpgaBytes(frames[2])[16], 0x49);
}

TEST_F(ParamLink, UnknownIdsAreLoggedWithTheirValueSilentOnesNot) {
    model.addOutputGroup(0, 1, 1);
    testsupport::LogCapture log;
    const uint64_t unknown = driver.unknownIdCount();
    writeBlocks(driver, blocksOf({34, 6, 200, 43}), model.getOutputGroups());
    EXPECT_EQ(driver.unknownIdCount() - unknown, 2u);
    EXPECT_TRUE(log.contains("parameter block 34 selects nothing"));
    EXPECT_TRUE(log.contains("parameter block 200 selects nothing"));
    EXPECT_FALSE(log.contains("parameter block 6 "));
    EXPECT_FALSE(log.contains("parameter block 43 "));
    EXPECT_TRUE(log.contains("SetParamToFpga end"));
    EXPECT_TRUE(drain().empty());
}

// The preview lists go to the preview board's controller through the model
// services, in the table's order, each once per call.
TEST_F(ParamLink, PreviewListsGoToThePreviewController) {
    model.addOutputGroup(0, 1, 1);
    using L = std::vector<EPreviewList>;
    struct ListCase {
        FpgaParamBlockSet ids;
        L lists;
    };
    const ListCase cases[] = {
        {blocksOf({66, 68}), L{EPreviewList::Layers, EPreviewList::Inputs}},
        {blocksOf({67}), L{EPreviewList::Outputs}},
        {blocksOf({69, 4}), L{EPreviewList::Sources}},
        {blocksOf({66, 67, 68, 69}),
         L{EPreviewList::Layers, EPreviewList::Inputs, EPreviewList::Outputs, EPreviewList::Sources}},
    };
    for (const ListCase& c : cases) {
        testsupport::FakeModelServices services;
        // The driver's lists go through the sender it was handed, here on to `services`.
        previews.to = &services;
        const uint64_t missing = driver.missingBuilderCount();
        writeBlocks(driver, c.ids, model.getOutputGroups());
        drain();
        EXPECT_EQ(driver.missingBuilderCount() - missing, 0u);
        EXPECT_EQ(services.previewLists, c.lists);
    }
}

// Every id of every predefined set is known to the table; the table runs
// each row once per call.
TEST_F(ParamLink, PredefinedSetsHoldOnlyKnownIds) {
    EXPECT_EQ(getStartUpParamIds().size(), 49u);
    EXPECT_EQ(getAllParamIds().size(), 56u);
    EXPECT_EQ(getDeleteOGParamIds().size(), 16u);
    EXPECT_EQ(getOutputPortAreaParamIds(), blocksOf({19}));
    EXPECT_EQ(getPresetLoadParamIds(0), (blocksOf({15, 23, 44, 72})));
    EXPECT_EQ(getPresetLoadParamIds(1), (blocksOf({15, 23, 27, 28, 44, 45, 72})));
    EXPECT_EQ(getCanvasSwitchParamIds(0, 0), (blocksOf({0, 4, 15, 18, 23, 27, 28, 44, 45, 72})));
    EXPECT_EQ(getCanvasSwitchParamIds(1, 1), (blocksOf({0, 4, 15, 18, 23, 27, 28, 45, 46, 47, 72})));
    for (const FpgaParamBlockSet& set : {getStartUpParamIds(), getAllParamIds(), getDeleteOGParamIds(),
                                    getPresetLoadParamIds(1), getCanvasSwitchParamIds(1, 1)}) {
        for (EFpgaParamBlock block : set) EXPECT_TRUE(isKnownParamId(block)) << fpgaParamBlockText(block);
    }
    for (EFpgaParamBlock block : blocksOf({11, 34, 35, 48, 49, 55, 73, 255})) {
        EXPECT_FALSE(isKnownParamId(block)) << fpgaParamBlockText(block);
    }
}

// The group frames of one call sit between one batch start and end per
// group, the canvas-type-2 group first, both ends with one number.
TEST_F(ParamLink, GroupFramesTravelInOneBatch) {
    model.addOutputGroup(0, 1, 1);
    model.addOutputGroup(1, 1, 2);
    writeBlocks(driver, blocksOf({29, 24}), model.getOutputGroups());
    const auto frames = drain();
    const size_t n = frames.size();
    ASSERT_GT(n, 6u);
    const auto names = labels(frames);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"setBatchStart_ex", "setBatchStart_ex", "enableScreen_ex", "enableScreen_ex"}));
    for (size_t i = 4; i < n - 2; ++i) EXPECT_EQ(names[i], "setAlpha_ex");
    EXPECT_EQ(names[n - 2], "setBatchEnd_ex");
    EXPECT_EQ(names[n - 1], "setBatchEnd_ex");
    EXPECT_EQ(fpgaBytes(frames[0])[5], 1);  // the type-2 group first
    const uint16_t number = batchNumber(frames[0]);
    for (size_t i : {size_t{1}, n - 2, n - 1}) EXPECT_EQ(batchNumber(frames[i]), number);
}

// A write for every group names the groups the model has when it is taken:
// the same frames as the write that names them all.
TEST_F(ParamLink, AWriteForEveryGroupWritesTheModelsGroups) {
    model.addOutputGroup(0, 1, 1);
    model.addOutputGroup(1, 1, 2);
    writeBlocks(driver, blocksOf({29, 24}), model.getOutputGroups());
    const std::vector<std::string> named = labels(drain());
    driver.write(SFpgaParamWrite::ofEveryGroup(blocksOf({29, 24})));
    const std::vector<std::string> every = labels(drain());
    EXPECT_EQ(std::count(every.begin(), every.end(), "enableScreen_ex"), 2);
    EXPECT_EQ(every, named);
}

// A group deleted while the driver pauses is left out of the frames built
// after the pause; its pointer is never read again.
TEST_F(ParamLink, GroupDeletedDuringThePauseIsLeftOut) {
    chassis.addInputBoard(1, {0});
    model.addOutputGroup(0, 1, 1);
    model.addOutputGroup(1, 1, 1);
    onPause = [this] { carryOutModelEffects(unwiredModelServiceDefaults(), model.deleteOutputGroup(1)); };
    writeBlocks(driver, blocksOf({51, 29}), model.getOutputGroups());
    onPause = nullptr;
    const auto frames = drain();
    EXPECT_EQ(countOf(frames, "setBatchStart_ex"), 1u);
    EXPECT_EQ(countOf(frames, "setBatchEnd_ex"), 1u);
    EXPECT_EQ(countOf(frames, "enableScreen_ex"), 1u);
}

// The netport brightness and audio choice rows leave their result in the
// model: after a write the netports hold their groups' brightness and the
// device the audio source it applied, while the builders alone only read.
TEST_F(ParamLink, NetportBrightAndAudioChoiceLeaveTheirResultInTheModel) {
    CBasicData& basic = model.getDeviceParam();
    CBasicData saved;
    saved = basic;
    const grouptest::SNetportAudioScene scene = grouptest::netportAudioScene(chassis, model);
    ASSERT_EQ(scene.ports.size(), 2u);
    const auto& ports = scene.ports;
    COutputGroup* group = scene.group;

    EXPECT_EQ(buildNetportBright_ex(model.boardTree()).size(), 1u);
    const SAudioChoice choice =
        buildAudioChoice_ex(model.boardTree(), model.getDeviceParam(), model.getDisplayOutputGroups());
    ASSERT_EQ(int(choice.appliedType), 1);
    EXPECT_EQ(ports[1]->getBright(), 3000);
    EXPECT_EQ(int(basic.getAudioInfo().appliedType), 0);

    writeBlocks(driver, blocksOf({27, 15}), {group});
    const auto frames = drain();
    EXPECT_EQ(countOf(frames, "setNetportBright_ex"), 1u);
    EXPECT_EQ(countOf(frames, "setAuidoChoice_ex"), 1u);
    EXPECT_EQ(ports[0]->getBright(), 5000);
    EXPECT_EQ(ports[1]->getBright(), 2000);
    const SAudioInfo audio = basic.getAudioInfo();
    EXPECT_EQ(int(audio.appliedType), 1);
    EXPECT_EQ(audio.appliedSource, SVideoId::fromU64(choice.appliedSource));
    basic = saved;
}

// Batches built at the same time on two threads never share or split a
// number: each one's start and end carry the same, and no two batches the same.
TEST(ParamLinkBatch, ConcurrentBatchesKeepTheirOwnNumber) {
    testsupport::OwnModel own;
    std::vector<COutputGroup*> none{nullptr};
    std::vector<std::list<FrameWrapperPtr>> built[2];
    CFpgaBatchNumbers batchNumbers;
    auto work = [&own, &none, &batchNumbers](std::vector<std::list<FrameWrapperPtr>>& out) {
        for (int i = 0; i < 200; ++i) {
            out.push_back(wrapInBatch(batchNumbers, own.state.outputGroupList(), none, false, {}));
        }
    };
    std::thread a(work, std::ref(built[0]));
    std::thread b(work, std::ref(built[1]));
    a.join();
    b.join();
    std::set<uint16_t> numbers;
    for (const auto& lists : built) {
        for (const auto& batch : lists) {
            ASSERT_EQ(batch.size(), 2u);
            EXPECT_EQ(batchNumber(batch.front()), batchNumber(batch.back()));
            EXPECT_TRUE(numbers.insert(batchNumber(batch.front())).second);
        }
    }
}

// A driver is an object of its own: what one holds for a group's batch and
// the writes it takes are its own, whatever another driver in the process
// holds.
TEST(ParamLinkObject, TwoDriversKeepTheirOwnBatchesAndWrites) {
    struct Taken {
        FpgaParamBlockSet ids;
        std::vector<uint8_t> groups;
    };
    std::vector<Taken> takenA;
    std::vector<Taken> takenB;
    CFpgaParamLink a{{.writer = [&takenA](const SFpgaParamWrite& w) { takenA.push_back({w.ids, w.groups}); }}};
    CFpgaParamLink b{{.writer = [&takenB](const SFpgaParamWrite& w) { takenB.push_back({w.ids, w.groups}); }}};
    a.holdForBatch(2, blocksOf({28}));
    b.holdForBatch(2, blocksOf({2}));
    b.holdForBatch(3, blocksOf({24}));
    a.writeBatch(2);
    ASSERT_EQ(takenA.size(), 1u);
    EXPECT_EQ(takenA[0].ids, blocksOf({28}));
    EXPECT_EQ(takenA[0].groups, std::vector<uint8_t>{2});
    EXPECT_TRUE(a.heldForBatch(2).empty());
    EXPECT_TRUE(takenB.empty());
    EXPECT_EQ(b.heldForBatch(2), blocksOf({2}));
    b.dropAllBatches();
    EXPECT_TRUE(b.heldForBatch(3).empty());
}
