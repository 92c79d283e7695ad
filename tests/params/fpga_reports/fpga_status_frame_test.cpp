#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstring>

#include "core/workers/Worker.h"
#include "fpga/FpgaParamLink.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/fpga_reports/FpgaBoardInfoProcessor.h"
#include "params/fpga_reports/FpgaStatusFrame.h"
#include "core/loop/LoopDoor.h"
#include "core/workers/JobLane.h"
#include "params/fpga_reports/BoardPlugReactions.h"
#include "support/FakeCoreServices.h"
#include "support/FakeFrameOutput.h"
#include "support/FakeModelServices.h"
#include "support/FakeParamsServices.h"
#include "support/FakeProtocolServices.h"
#include "support/LogCapture.h"
#include "support/HandedLinks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A source record as the FPGA sends it: length, slot, valid, type, chip.
Bytes source(uint8_t type, uint16_t slot, size_t length, bool valid = true, uint8_t fill = 0) {
    Bytes r(length, fill);
    std::fill(r.begin(), r.begin() + std::min<size_t>(32, length), 0);
    r[0] = static_cast<uint8_t>(length);
    r[1] = static_cast<uint8_t>(length >> 8);
    r[2] = static_cast<uint8_t>(slot);
    r[3] = static_cast<uint8_t>(slot >> 8);
    r[4] = valid ? 1 : 0;
    r[8] = type;
    return r;
}

// A main-board source record with input slots 16-19 and output slots 24-27.
Bytes mainSource() {
    Bytes r = source(0xF0, 0xF0, 1003);
    const uint16_t words[] = {6, 3, 16, 18, 4, 24, 27};
    for (size_t i = 0; i < 7; ++i) {
        r[34 + 2 * i - 2] = static_cast<uint8_t>(words[i]);
        r[34 + 2 * i - 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return r;
}

FrameWrapperPtr part(const std::vector<Bytes>& records, uint8_t count, uint8_t index) {
    size_t length = 0;
    for (const Bytes& r : records) length += r.size();
    Bytes f(24 + length, 0);
    f[0] = 0x02;
    f[1] = 0xF0;
    f[6] = 0xF0;
    f[16] = 0x0A;
    f[17] = count;
    f[18] = index;
    f[22] = static_cast<uint8_t>(length);
    f[23] = static_cast<uint8_t>(length >> 8);
    size_t at = 24;
    for (const Bytes& r : records) {
        std::memcpy(f.data() + at, r.data(), r.size());
        at += r.size();
    }
    auto w = std::make_shared<_stFrameWrapper>(false);
    w->setData(f.data(), static_cast<int64_t>(f.size()));
    w->channelType = FrameChannelType_ATF_SPI;
    return w;
}

CFpgaBoardInfoProcessor::Records split(const std::vector<Bytes>& records) {
    const FrameWrapperPtr p = part(records, 1, 0);
    return CFpgaBoardInfoProcessor::splitBoardRecords(p->data, static_cast<size_t>(p->bufferSize));
}

// Feeds parts in order; how many times a complete report was processed.
// The reports read the model the params services hand: the case's, as the fake hands it.
int feed(CFpgaToArmFrame0a& frame, const std::vector<FrameWrapperPtr>& parts) {
    int processed = 0;
    for (const auto& p : parts) {
        frame.setFrame(p);
        if (frame.isComplete()) {
            frame.process();
            ++processed;
        }
    }
    return processed;
}

size_t plugReactionJobs(const testsupport::FakeCoreServices& core) {
    return static_cast<size_t>(std::count_if(core.jobs.begin(), core.jobs.end(),
                                             [](const auto& job) { return job->m_type == CTaskEvent::kType; }));
}

}  // namespace

TEST(StatusFrame, PartSequences) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    testsupport::FakeCoreServices core;
    params.core = &core;
    const Bytes rec = source(0x99, 0x30, 32);
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint8_t>> parts;  // (count, index)
        int processed;
    };
    const Case cases[] = {
        {"three parts in order", {{3, 0}, {3, 1}, {3, 2}}, 1},
        {"part 1 lost", {{3, 0}, {3, 2}}, 0},
        {"single part", {{1, 0}}, 1},
        {"a stale report then a fresh one", {{3, 0}, {3, 1}, {2, 0}, {2, 1}}, 1},
        {"count 0 refused", {{0, 0}}, 0},
        {"index at the count refused", {{2, 2}}, 0},
        {"a refused first part leaves the report being collected", {{2, 0}, {0, 0}, {2, 1}}, 1},
    };
    for (const Case& c : cases) {
        CFpgaToArmFrame0a frame("CFpgaToArmFrame0a");
        frame.handServices(params);
        frame.handModelServices(model);
        std::vector<FrameWrapperPtr> parts;
        for (auto [count, index] : c.parts) parts.push_back(part({rec}, count, index));
        EXPECT_EQ(feed(frame, parts), c.processed) << c.name;
        EXPECT_LE(frame.pendingParts(), 3u) << c.name;
    }
}

TEST(StatusFrame, MalformedPartsAreRefusedWithTheirLines) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    testsupport::FakeCoreServices core;
    params.core = &core;
    testsupport::LogCapture log;
    CFpgaToArmFrame0a frame("CFpgaToArmFrame0a");
    frame.handServices(params);
    frame.handModelServices(model);

    // 56 bytes, records length 32, one record of 32: accepted.
    frame.setFrame(part({source(0x99, 0x30, 32)}, 1, 0));
    EXPECT_EQ(frame.pendingParts(), 1u);
    EXPECT_TRUE(frame.isComplete());
    frame.process();

    struct Case {
        const char* name;
        std::function<void(FrameWrapperPtr&)> spoil;
        const char* line;
    };
    const Case cases[] = {
        {"records length 3433", [](FrameWrapperPtr& f) { f->data[22] = 0x69; f->data[23] = 0x0D; },
         "Fpga Frame len over, len = 3433"},
        {"records length past the bytes held", [](FrameWrapperPtr& f) { f->data[22] = 33; },
         "Fpga Frame len over, len = 33"},
        {"record length 0", [](FrameWrapperPtr& f) { f->data[24] = 0; }, "Fpga Frame each board len error, len = 0"},
        {"record length 3457", [](FrameWrapperPtr& f) { f->data[24] = 0x81; f->data[25] = 0x0D; },
         "Fpga Frame each board len over, len = 3457"},
        {"record shorter than the records", [](FrameWrapperPtr& f) { f->data[24] = 16; },
         "Fpga Frame each board len error, len = 0, analysed = 16"},
        {"short frame", [](FrameWrapperPtr& f) { f->bufferSize = 55; }, "bufferSize error, fw->bufferSize = 55"},
    };
    for (const Case& c : cases) {
        FrameWrapperPtr f = part({source(0x99, 0x30, 32)}, 1, 0);
        c.spoil(f);
        frame.setFrame(f);
        EXPECT_EQ(frame.pendingParts(), 0u) << c.name;
        EXPECT_EQ(log.count(c.line), 1u) << c.name;
    }
}

TEST(BoardInfoProcessor, SourceRecordsMapOntoTheFixedRecords) {
    {
        const auto r = split({mainSource()});
        EXPECT_EQ(r[0].slot(), 0xF0);
        EXPECT_EQ(r[0].boardType(), 0xF0);
        EXPECT_EQ(r[0].u16(36), 16);
        EXPECT_EQ(r[1].slot(), 24);
        EXPECT_EQ(r[1].boardType(), 0x87);
        EXPECT_EQ(r[1].extendedFlag(), 1u);
        EXPECT_EQ(r[1].extendedIndex(), 0xF0);
        EXPECT_EQ(r[2].slot(), 16);
        EXPECT_EQ(r[2].boardType(), 0x18);
        for (size_t i = 3; i < 8; ++i) EXPECT_EQ(r[i].boardType(), 0) << i;
    }
    {
        const auto r = split({source(0x11, 0x11, 128), source(0x26, 0x11, 128), source(0x26, 0x12, 128),
                              source(0x26, 0x13, 128)});
        EXPECT_EQ(r[3].slot(), 16);
        EXPECT_EQ(r[4].slot(), 17);
        EXPECT_EQ(r[5].slot(), 18);
        EXPECT_EQ(r[5].fpgaSlot(), 0x12);
        EXPECT_EQ(r[4].versionPresent(), 1u);
    }
    {
        const auto r = split({mainSource(), source(0x81, 0x18, 64, true, 0xA1), source(0x81, 0x19, 64, true, 0xB2)});
        EXPECT_EQ(r[6].slot(), 25);
        EXPECT_EQ(r[6].boardType(), 0x84);
        EXPECT_EQ(r[6].chipIdx(), 0);
        EXPECT_EQ(r[7].slot(), 25);
        EXPECT_EQ(r[7].chipIdx(), 1);
        EXPECT_EQ(r[7].extendedIndex(), 0x19);
        EXPECT_EQ(r[6].u8(40), 0xA1);
        EXPECT_EQ(r[6].u8(70), 0xB2);
        EXPECT_EQ(r[7].u8(40), 0);
    }
    {
        // A record shorter than its head is skipped and moves no counter.
        const auto r = split({source(0x11, 0x11, 20), source(0x11, 0x11, 128)});
        EXPECT_EQ(r[3].slot(), 16);
    }
}

TEST(BoardInfoProcessor, WholeBoardChangeHidesTheOtherUploads) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    testsupport::FakeProtocolServices clients;  // no preview client: the lists go nowhere
    testsupport::FakeFrameOutput frames;
    CFpgaBoardInfoProcessor processor;
    processor.recordChange(0x30, 0x11, 0x0D);
    processor.recordChange(0x31, 0x11, 0x03);
    processor.recordChange(0x32, 0x11, 0x100);  // no low bits: nothing
    processor.dispatchChanges(own.tree, own.state.isDeviceParamReady(), params, clients, frames);
    using U = std::tuple<std::string, uint16_t, uint8_t, uint16_t>;
    EXPECT_EQ(model.boardUploads, (std::vector<U>{U{"board", 0x30, 0x11, 0}, U{"blocks", 0x31, 0x11, 0xF1},
                                                  U{"blocks", 0x31, 0x11, 0xF0}}));
    EXPECT_TRUE(processor.changes().empty());
}

TEST(StatusFrame, StartupJobAndReactions) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    testsupport::FakeCoreServices core;
    params.core = &core;
    testsupport::LogCapture log;
    CDeviceSimulatorHelper* helper = &own.state;
    auto now = std::chrono::steady_clock::time_point{};
    // A chassis the model has not seen.
    helper->setParamLoaded(false);
    helper->getDeviceParam().getImageLibInfo().setCapacityValid(1);
    CFpgaToArmFrame0a frame("CFpgaToArmFrame0a", SteadyClock([&now] { return now; }));
    frame.handServices(params);
    frame.handModelServices(model);

    // Before 2 s: the model is updated, no job.
    now += std::chrono::milliseconds(1900);
    EXPECT_EQ(feed(frame, {part({mainSource()}, 1, 0)}), 1);
    EXPECT_TRUE(core.jobs.empty());
    EXPECT_NE(own.tree.findSubBoard(16, 0x18, true), nullptr);

    now += std::chrono::milliseconds(200);
    feed(frame, {part({mainSource()}, 1, 0)});
    ASSERT_EQ(core.jobs.size(), 1u);
    EXPECT_EQ(core.jobs[0]->m_type, 1);
    EXPECT_TRUE(core.jobs[0]->m_creator.expired());
    EXPECT_EQ(log.count("CFpgaToArmFrame0a: nSecond = 2."), 1u);
    // (The main board publishes its own fibre-mode changes.)
    const size_t published = model.boardChanges.size();

    // Parameters not loaded: no reactions yet, nothing published for an
    // output board.
    feed(frame, {part({mainSource(), source(0x11, 0x11, 128), source(0x81, 0x18, 64, false)}, 1, 0)});
    EXPECT_TRUE(model.inputLoads.empty());
    EXPECT_EQ(model.boardChanges.size(), published);

    // Loaded: an inserted input board loads its parameters and brings the
    // groups and the FPGA up to date; an output board change is published.
    helper->setParamLoaded(true);
    model.paramDir = "/tmp/params";
    CInlineLoopDoor loop;
    frame.handLoop(loop);
    feed(frame, {part({mainSource(), source(0x11, 0x11, 128, false), source(0x81, 0x18, 64)}, 1, 0)});
    feed(frame, {part({mainSource(), source(0x11, 0x11, 128), source(0x81, 0x18, 64)}, 1, 0)});
    // The plug work waits for a worker: both reports in one reaction.
    EXPECT_TRUE(model.inputLoads.empty());
    EXPECT_EQ(core.runTaskJobs(), 1u);
    using Load = testsupport::FakeModelServices::Load;
    EXPECT_EQ(model.inputLoads, (std::vector<Load>{Load{"/tmp/params", 17, 0x11}}));
    EXPECT_EQ(model.outputLoads, (std::vector<Load>{Load{"/tmp/params", 25, 0x84}}));
    ASSERT_EQ(model.boardChanges.size(), published + 1);
    EXPECT_EQ(model.boardChanges.back(), std::make_tuple(uint8_t{1}, uint8_t{0}, uint8_t{0}));
    EXPECT_EQ(model.cycling, (std::vector<std::string>{"pause", "resume"}));
    ASSERT_GE(model.fpgaParams.size(), 2u);
    EXPECT_EQ(model.fpgaParams[model.fpgaParams.size() - 2], (std::set<uint8_t>{23, 28}));
    EXPECT_EQ(model.fpgaParams.back().size(), 18u);
    EXPECT_EQ(core.jobs.size(), 1u);
}

// The HDMI input board flips 200 times while a reaction waits for its
// worker: nothing of the plug work runs on the thread of the reports (the
// loop), one reaction is left for a worker, and it applies the board's
// final state once. (Before, each report loaded the board's files and wrote
// the FPGA, with its pauses, on the loop.)
TEST(StatusFrame, AFlappingBoardLeavesOneReactionWithItsFinalStateForAWorker) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    testsupport::FakeCoreServices core;
    params.core = &core;
    CInlineLoopDoor loop;
    CDeviceSimulatorHelper* helper = &own.state;
    auto now = std::chrono::steady_clock::time_point{};
    helper->setParamLoaded(false);
    helper->getDeviceParam().getImageLibInfo().setCapacityValid(1);
    CFpgaToArmFrame0a frame("CFpgaToArmFrame0a", SteadyClock([&now] { return now; }));
    frame.handServices(params);
    frame.handModelServices(model);
    frame.handLoop(loop);
    now += std::chrono::seconds(3);
    feed(frame, {part({mainSource(), source(0x11, 0x11, 128)}, 1, 0)});
    ASSERT_EQ(core.jobs.size(), 1u);  // the start-up job
    helper->setParamLoaded(true);
    model.paramDir = "/tmp/params";

    for (int i = 0; i < 200; ++i) {
        const bool valid = i % 2 == 1;  // pulled first, plugged last
        feed(frame, {part({mainSource(), source(0x11, 0x11, 128, valid)}, 1, 0)});
    }
    EXPECT_TRUE(model.inputLoads.empty());
    EXPECT_TRUE(model.fpgaParams.empty());
    EXPECT_TRUE(model.cycling.empty());
    EXPECT_EQ(plugReactionJobs(core), 1u);
    EXPECT_EQ(frame.plugReactions().reportsMerged(), 199u);

    EXPECT_EQ(core.runTaskJobs(), 1u);
    using Load = testsupport::FakeModelServices::Load;
    EXPECT_EQ(model.inputLoads, (std::vector<Load>{Load{"/tmp/params", 17, 0x11}}));
    ASSERT_EQ(model.fpgaParams.size(), 2u);
    EXPECT_EQ(model.fpgaParams[0], (std::set<uint8_t>{23, 28}));
    EXPECT_EQ(model.fpgaParams[1].size(), 18u);
    EXPECT_EQ(model.cycling, (std::vector<std::string>{"pause", "resume"}));
    EXPECT_NE(own.tree.findSubBoard(17, 0x11, true), nullptr);
    EXPECT_FALSE(frame.plugReactions().busy());
}

// Broken status frames at full speed write a few lines a second for each
// refusal, then one line with the count.
TEST(StatusFrame, RefusalLinesAreBudgetedPerSite) {
    testsupport::FakeCoreServices core;
    testsupport::LogCapture log;
    auto now = std::chrono::steady_clock::now() + std::chrono::hours(2);
    CFpgaToArmFrame0a frame("CFpgaToArmFrame0a", SteadyClock([&now] { return now; }));
    // A record claiming 3457 bytes (over the limit), and a short frame.
    FrameWrapperPtr over = part({source(0x11, 0x11, 128)}, 1, 0);
    over->data[24] = 0x81;
    over->data[25] = 0x0D;
    auto shortFrame = std::make_shared<_stFrameWrapper>(false);
    const Bytes fifty(50, 0);
    shortFrame->setData(fifty.data(), 50);
    for (int i = 0; i < 1000; ++i) {
        frame.setFrame(over);
        frame.setFrame(shortFrame);
    }
    const size_t few = CLogBudget::kNoiseLinesPerSecond;
    EXPECT_EQ(log.count("Fpga Frame each board len over, len = 3457"), few);
    EXPECT_EQ(log.count("bufferSize error, fw->bufferSize = 50"), few);
    now += std::chrono::seconds(1);
    frame.setFrame(over);
    EXPECT_EQ(log.count("Fpga Frame each board len over, len = 3457"), few + 1);
    EXPECT_EQ(log.count(std::to_string(1000 - few) + " more lines like the next not logged"), 1u);
    EXPECT_EQ(frame.pendingParts(), 0u);
}

TEST(StatusFrame, WithoutTheImageLibraryTheJobWaitsEightSeconds) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    testsupport::FakeCoreServices core;
    params.core = &core;
    testsupport::LogCapture log;
    auto now = std::chrono::steady_clock::time_point{};
    // No library.
    SImageLibInfo& imageLib = own.state.getDeviceParam().getImageLibInfo();
    imageLib.setCapacityValid(0);
    CFpgaToArmFrame0a frame("CFpgaToArmFrame0a", SteadyClock([&now] { return now; }));
    frame.handServices(params);
    frame.handModelServices(model);
    now += std::chrono::seconds(5);
    feed(frame, {part({source(0x99, 0x30, 32)}, 1, 0)});
    EXPECT_TRUE(core.jobs.empty());
    now += std::chrono::seconds(3);
    feed(frame, {part({source(0x99, 0x30, 32)}, 1, 0)});
    feed(frame, {part({source(0x99, 0x30, 32)}, 1, 0)});
    EXPECT_EQ(core.jobs.size(), 1u);
    EXPECT_EQ(log.count("CFpgaToArmFrame0a: nSecond = 8."), 1u);
}

TEST(BoardInfoProcessor, OnlyInputBoardVideoChangesRefreshThePreviewSources) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    testsupport::FakeParamsServices params;  // the reports' uploads and board changes reach `model`
    params.models = &model;
    params.reportModel = &own.state;
    CDeviceSimulatorHelper* helper = &own.state;
    testsupport::FakeProtocolServices clients;  // no preview client: the lists go nowhere
    testsupport::FakeFrameOutput frames;
    CFpgaBoardInfoProcessor processor;
    // A main board with input slots 16 to 19.
    const FrameWrapperPtr mainPart = part({mainSource()}, 1, 0);
    processor.processPart(own.tree, model, *mainPart);
    processor.reset();
    helper->setDeviceParamReady(true);

    processor.recordChange(0x30, 0x11, 0x04);
    processor.dispatchChanges(own.tree, own.state.isDeviceParamReady(), params, clients, frames);
    EXPECT_TRUE(model.uploads.empty());

    processor.recordChange(17, 0x11, 0x04);
    processor.dispatchChanges(own.tree, own.state.isDeviceParamReady(), params, clients, frames);
    EXPECT_EQ(model.uploads, (std::vector<std::vector<uint16_t>>{{0x10CB}, {0x03CB}}));
}

// Each part hands the count of its report's parts on to the FPGA driver's
// detection (through the params services), so its requests cycle through them.
TEST(StatusFrame, EachPartHandsItsReportsPartCountToTheDetection) {
    testsupport::OwnModel own;
    testsupport::FakeModelServices model;
    struct Params : testsupport::FakeParamsServices {
        std::vector<int32_t> counts;
        void reportBoardInfoPartCount(int32_t count) override { counts.push_back(count); }
    } params;
    params.models = &model;
    params.reportModel = &own.state;
    testsupport::FakeCoreServices core;
    params.core = &core;
    const Bytes rec = source(0x99, 0x30, 32);
    CFpgaToArmFrame0a frame("CFpgaToArmFrame0a");
    frame.handServices(params);
    frame.handModelServices(model);
    EXPECT_EQ(feed(frame, {part({rec}, 3, 0), part({rec}, 3, 1), part({rec}, 2, 0)}), 0);
    EXPECT_EQ(params.counts, (std::vector<int32_t>{3, 3, 2}));
}
