// The preset-scene load job: the progress estimate on a controllable clock,
// the direct and the linked load as the FPGA and the hosts see them, the
// give-up paths, and a group removed while its load runs. Every model step
// runs through one serialising loop door; the device-only settle waits
// take no time.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/output/OutputFrame.h"
#include "jobs/LoadPresetSceneWorker.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "params/save/SaveRequest.h"
#include "platform/Sleep.h"
#include "support/SentFrames.h"
#include "support/FakeCoreServices.h"
#include "support/FakeModelServices.h"
#include "support/FakePostChangeServices.h"
#include "support/LibraryPictureScene.h"
#include "support/LogCapture.h"
#include "support/LoopThreadStandIn.h"
#include "support/RunnerLoopDoor.h"
#include "support/PictureDecodes.h"
#include "support/OwnModel.h"
#include "support/TempDataRoot.h"
#include "support/UploadedBlocks.h"
#include "support/HandedLinks.h"

using namespace std::chrono_literals;
using L = std::vector<std::string>;

namespace {

// Virtual time: a wait for the done flag ends at the limit or at the moment
// the load is done, whichever comes first.
struct VirtualLoad {
    int64_t now = 0;
    int64_t doneAt = 0;  // < 0: never
    std::vector<std::pair<int64_t, uint16_t>> reports;

    presetload::SProgressClock clock() {
        return {[this](std::chrono::milliseconds limit) {
                    const bool doneInTime =
                        doneAt >= 0 && (limit == presetload::kForever || doneAt <= now + limit.count());
                    if (doneInTime) {
                        now = std::max(now, doneAt);
                        return true;
                    }
                    if (limit == presetload::kForever) {
                        ADD_FAILURE() << "waits for a load that never ends";
                        return true;
                    }
                    now += limit.count();
                    return false;
                },
                [this](std::chrono::milliseconds pause) { now += pause.count(); }};
    }
    std::vector<uint16_t> values() const {
        std::vector<uint16_t> out;
        for (const auto& r : reports) out.push_back(r.second);
        return out;
    }
};

std::vector<uint16_t> progressSteps(uint16_t from, uint16_t step, size_t count) {
    std::vector<uint16_t> out;
    for (size_t i = 1; i <= count; ++i) out.push_back(static_cast<uint16_t>(from + step * i));
    return out;
}

}  // namespace

TEST(PresetLoadProgress, EstimateFollowsTheLoadersDoneFlag) {
    struct Case {
        const char* name;
        uint16_t fadeMs;
        int64_t doneAt;
        std::vector<uint16_t> values;
    };
    std::vector<uint16_t> fadeAfterTwoSeconds = {450, 900};
    for (uint16_t v : progressSteps(900, 700, 12)) fadeAfterTwoSeconds.push_back(v);
    const Case cases[] = {
        {"done before the first look", 0, 0, {3333, 6666}},
        {"done in the first second", 0, 400, {450, 3633, 6816}},
        {"fade 1000, done at 900", 1000, 1500, fadeAfterTwoSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualLoad load;
        load.doneAt = c.doneAt;
        presetload::runProgress(c.fadeMs, load.clock(),
                                [&](uint16_t p) { load.reports.emplace_back(load.now, p); });
        EXPECT_EQ(load.values(), c.values);
    }
}

// A load that outlasts the estimate holds 9990, running, until the loader
// is done; only then does the rest follow.
TEST(PresetLoadProgress, ALongLoadHoldsItsProgressUntilDone) {
    VirtualLoad load;
    load.doneAt = 300000;
    presetload::runProgress(0, load.clock(), [&](uint16_t p) { load.reports.emplace_back(load.now, p); });
    std::vector<uint16_t> expected = progressSteps(0, 450, 20);
    for (uint16_t v : progressSteps(9000, 10, 99)) expected.push_back(v);
    expected.push_back(9993);
    expected.push_back(9996);
    EXPECT_EQ(load.values(), expected);
    const auto held = std::find_if(load.reports.begin(), load.reports.end(), [](auto& r) { return r.second == 9990; });
    ASSERT_NE(held, load.reports.end());
    EXPECT_EQ(held->first, 119000);
    EXPECT_EQ((held + 1)->first, 300100) << "nothing is reported while the progress is held";
}

namespace {

// The loop: one step at a time, whichever thread asks.
std::recursive_mutex g_presetLoopMutex;
bool serialisedLoop(const std::function<void()>& work) {
    std::lock_guard<std::recursive_mutex> lock(g_presetLoopMutex);
    work();
    return true;
}

// Pausing cycling is where a test removes a group, as a host command
// could while the load runs.
struct PresetCyclingModel : testsupport::FakeModelServices {
    std::function<void()> onPause;
    void pausePresetCycling() override {
        FakeModelServices::pausePresetCycling();
        if (onPause) serialisedLoop(onPause);
    }
};

// The loads on a model of the case's own.
struct PresetLoadJob : ::testing::Test {
    CDeviceSimulatorHelper& loadModel() { return own.state; }

    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
    testsupport::FakePostChangeServices post;
    // The progress blocks as the hosts get them; every upload goes on to post.
    // The load's loop.
    testsupport::RunnerLoopDoor loop{serialisedLoop};
    testsupport::WorkProgressUploads progress{post, own.state, loop};
    PresetCyclingModel services;
    ILoopDoor* loadLoop = &loop;
    IFrameOutput* loadOutput = nullptr;  // where the load's frames go (none: the unwired default)
    platform::ScopedWaitPercent noWaits{0};
    testsupport::LogCapture log;

    // A group whose preset 5 holds a captured scene.
    COutputGroup* group(uint8_t index, uint8_t canvasType) {
        COutputGroup* g = loadModel().addOutputGroup(index, 1, canvasType);
        g->initDefaultLayout();
        g->replacePresetScene(5);
        return g;
    }
    // Groups 0 (shown) and 1 (hidden) as a double canvas in canvas mode 0.
    void doubleCanvas(uint16_t fadeMs) {
        COutputGroup* a = group(0, 1);
        COutputGroup* b = group(1, 2);
        for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
            x->ports().setDoubleCanvasValid(1);
            x->ports().setDoubleCanvasMapCanvas(y->identity().getGroupIdx());
            x->ports().setDoubleCanvasMode(0);
        }
        a->colour().setFadeInOutStatus(1);
        a->colour().setFadeInOutTime(fadeMs);
    }

    // Runs a load as the pool would, kind 19 marked busy first as the
    // commands do. The progress sees the load done at once.
    void load(uint8_t groupIdx, uint16_t presetId, bool previewFlag = false) {
        loadModel().setDeviceWorkStatus(EDeviceWorkStatus_PresetLoad, true);
        SReplyTarget origin;
        origin.requestId = 0x07B3;
        auto job = std::make_shared<CLoadPresetSceneEvent>(groupIdx, presetId, origin, previewFlag);
        CLoadPresetSceneEvent* raw = job.get();
        job->setProgressClock({[raw](std::chrono::milliseconds) { return raw->waitDone(presetload::kForever); },
                               [](std::chrono::milliseconds) {}});
        SJobLinks links = post.handedTo(testsupport::withHandedLinksOnModel<SJobLinks>({.model = &services}, own.state, *loadLoop));
        links.uploads = &progress;
        links.output = loadOutput;
        CLoadPresetSceneWorker(links).process(job);
    }

    // The trace: saves, uploads and FPGA writes. The progress uploads are
    // read from their blocks (progress).
    L effects() const { return post.trace(); }
    // Every progress block of the load names work kind 19.
    bool progressOfKind19() const {
        const std::vector<uint8_t> kinds = progress.kinds();
        return !kinds.empty() && std::all_of(kinds.begin(), kinds.end(), [](uint8_t k) { return k == 19; });
    }
    bool busy() { return loadModel().getDeviceWorkStatus(EDeviceWorkStatus_PresetLoad); }
    uint32_t record() {
        tagSDeviceWorkProcessInfo info;
        loadModel().getDeviceParam().getDeviceWorkProcessInfo(EDeviceWorkStatus_PresetLoad, info);
        return info.toU32();
    }
};

}  // namespace

TEST_F(PresetLoadJob, DirectLoadWritesThePresetBlocksAndReportsDone) {
    group(0, 0);
    load(0, 5);
    const L lines = effects();
    EXPECT_EQ(progress.values(), (std::vector<uint32_t>{3333u << 16 | 255, 6666u << 16 | 255, 10000u << 16}))
        << "3333, 6666, then the final record";
    EXPECT_TRUE(progressOfKind19());
    // The loader's write and the progress thread's reports run side by side.
    L reports;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(reports), [](auto& l) { return l.rfind("fpga", 0); });
    EXPECT_EQ(reports, (L{"upload blocks 96", "upload blocks 96,113", "save output boards", "save group 0",
                          "upload content 0", "save preview", "upload other board 12583104 156,4299,971"}));
    EXPECT_EQ(lines.size() - reports.size(), 1u);
    EXPECT_EQ(post.fpgaWrites().at(0).ids, (std::set<uint8_t>{15, 23, 44, 72}));
    EXPECT_FALSE(busy());
    EXPECT_EQ(record(), 10000u << 16);
    EXPECT_EQ(services.cycling, (std::vector<std::string>{"pause", "resume"}));
    EXPECT_TRUE(log.contains("load preset end"));
    for (const SReplyTarget& o : post.origins()) EXPECT_EQ(o.requestId, 0x07B3);
}

// The preview flag writes the preview output (67) for no group once a load
// is over. A load that gives up still writes it, and saves and reports the
// preview board: the port's new display is kept whether or not the scene
// was loaded.
TEST_F(PresetLoadJob, PreviewFlagWritesThePreviewOutputWhetherOrNotTheLoadSucceeds) {
    group(0, 0);
    load(0, 5, true);
    ASSERT_EQ(post.fpgaWrites().size(), 2u);
    EXPECT_EQ(post.fpgaWrites()[1], (testsupport::FakePostChangeServices::FpgaWrite{{67}, {}, 0}));
    struct Case {
        const char* name;
        uint8_t groupIdx;
        uint16_t presetId;
        bool partnerGone;
    };
    const Case cases[] = {
        {"an empty preset", 0, 6, false},
        {"no such preset", 0, 300, false},
        {"no such group", 7, 5, false},
        {"the hidden canvas gone", 0, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carryOutModelEffects(services, loadModel().clearOutputGroups());
        doubleCanvas(0);
        if (c.partnerGone) carryOutModelEffects(services, loadModel().deleteOutputGroup(1));
        post.clear();
        load(c.groupIdx, c.presetId, true);
        EXPECT_EQ(effects(), (L{"fpga 67", "save preview", "upload other board 12583104 156,971"}));
        EXPECT_FALSE(busy());
    }
}

// A double canvas mapped onto its own group has no hidden canvas to fill.
TEST_F(PresetLoadJob, ADoubleCanvasMappedOntoItselfLoadsDirectly) {
    COutputGroup* g = group(0, 1);
    g->ports().setDoubleCanvasValid(1);
    g->ports().setDoubleCanvasMapCanvas(0);
    g->ports().setDoubleCanvasMode(0);
    load(0, 5);
    ASSERT_EQ(post.fpgaWrites().size(), 1u);
    EXPECT_EQ(post.fpgaWrites()[0], (testsupport::FakePostChangeServices::FpgaWrite{{15, 23, 44, 72}, {0}, 0}));
    EXPECT_FALSE(busy());
}

// The hidden canvas takes the scene, then the canvases switch: unfreeze
// both, the preset blocks for the hidden group without vsync, the switch
// blocks while switched, then with the fade wait and the preview output.
TEST_F(PresetLoadJob, LinkedLoadFillsTheHiddenCanvasThenSwitches) {
    doubleCanvas(1000);
    load(0, 5);
    std::vector<std::string> writes;
    for (const auto& w : post.fpgaWrites()) {
        std::string text;
        for (uint8_t id : w.ids) text += std::to_string(id) + " ";
        text += "g";
        for (uint8_t g : w.groups) text += std::to_string(g);
        text += " f" + std::to_string(w.flags);
        writes.push_back(text);
    }
    EXPECT_EQ(writes, (L{"30 65 g01 f0", "15 23 44 72 g1 f1", "0 4 15 18 23 27 28 44 45 72 g01 f1",
                         "0 4 15 18 23 27 28 44 45 47 67 72 g01 f1"}));
    EXPECT_EQ(progress.entries().size(), 13u) << "12 of the 13 steps over the 1000 ms fade, then the final record";
    EXPECT_TRUE(progressOfKind19());
    EXPECT_EQ(progress.values().back(), 10000u << 16);
    EXPECT_FALSE(busy());
    EXPECT_EQ(loadModel().getOutputGroup(0)->ports().getCanvasSwitchState(), 0) << "the switch clears both states";

    // Into the hidden canvas itself the load is direct: no unfreeze, no switch.
    post.clear();
    load(1, 5);
    ASSERT_EQ(post.fpgaWrites().size(), 1u);
    EXPECT_EQ(post.fpgaWrites()[0], (testsupport::FakePostChangeServices::FpgaWrite{{15, 23, 44, 72}, {1}, 0}));
}

TEST_F(PresetLoadJob, GivingUpClearsKind19AndLeavesTheRecord) {
    struct Case {
        const char* name;
        uint8_t groupIdx;
        uint16_t presetId;
        bool partnerGone;
        const char* log;
    };
    const Case cases[] = {
        {"no such group", 7, 5, false, "CLoadPresetSceneEvent: can't find output group = 7"},
        {"no such preset", 0, 300, false, "CLoadPresetSceneEvent: preset=300 is resourceNull"},
        {"an empty preset", 0, 6, false, "CLoadPresetSceneEvent: preset=6 is resourceNull"},
        {"the hidden canvas gone", 0, 5, true, "load preset end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carryOutModelEffects(services, loadModel().clearOutputGroups());
        post.clear();
        doubleCanvas(0);
        if (c.partnerGone) carryOutModelEffects(services, loadModel().deleteOutputGroup(1));
        loadModel().getDeviceParam().setDeviceWorkProcessInfo(EDeviceWorkStatus_PresetLoad, {255, 0});
        load(c.groupIdx, c.presetId);
        EXPECT_FALSE(busy());
        EXPECT_EQ(record(), 255u) << "left as the command stored it";
        EXPECT_TRUE(post.fpgaWrites().empty());
        EXPECT_TRUE(log.contains(c.log));
    }
}

// A group removed while its load runs is skipped by every later step; the
// load still ends with kind 19 cleared and the final record.
TEST_F(PresetLoadJob, AGroupRemovedMidLoadIsSkipped) {
    for (bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked load" : "direct load");
        carryOutModelEffects(services, loadModel().clearOutputGroups());
        post.clear();
        if (linked) {
            doubleCanvas(0);
        } else {
            group(0, 0);
            group(1, 0);
        }
        const uint8_t gone = 0;
        services.onPause = [this] { carryOutModelEffects(services, loadModel().deleteOutputGroup(0)); };
        load(0, 5);
        for (const auto& w : post.fpgaWrites()) {
            EXPECT_EQ(std::count(w.groups.begin(), w.groups.end(), gone), 0);
        }
        EXPECT_FALSE(busy());
        EXPECT_EQ(record(), 10000u << 16);
    }
}

// The pictures a scene brings (a library background and logo that the group
// does not hold) are decoded, scaled and cut on the loader's thread; the
// loop (a thread of its own here) only sends their frames.
TEST_F(PresetLoadJob, AScenesPicturesAreCutOffTheLoop) {
    testsupport::FakeCoreServices core;
    loadOutput = &core;
    ASSERT_TRUE(testsupport::addLibraryScenePictures(loadModel(), root.at("/library"), 160, 90));
    COutputGroup* g = loadModel().addOutputGroup(0, 1, 0);
    g->ports().setCanvasSize(64, 32);
    testsupport::captureLibraryScene(*g, 5);

    testsupport::PictureDecodes decodes;
    {
        testsupport::LoopThreadStandIn loopThread;
        loadLoop = &loopThread;
        load(0, 5);
        loadLoop = &loop;
        EXPECT_EQ(decodes.threads().size(), 2u) << "the background and the logo";
        for (std::thread::id decoder : decodes.threads()) EXPECT_NE(decoder, loopThread.id()) << "decoded on the loop";
    }
    std::set<std::string> sent;
    for (const auto& out : core.outputFrames)
        for (const auto& f : testsupport::sentWrappers(out)) sent.insert(f->debug);
    EXPECT_TRUE(sent.count("backgroundImageData_ex"));
    EXPECT_TRUE(sent.count("osdLogoData_ex"));
    EXPECT_FALSE(busy());
}
