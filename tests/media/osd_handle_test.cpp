// The OSD job: the progress estimate on a virtual clock, a text item drawn
// and sent (frames, model sizes, thumbnail, saves, uploads, the work
// record), the drawing limit, picture and logo items, the start-up redraw,
// a progress thread that cannot start, and thumbnail names. Model steps run
// through one serialising loop door; frames are taken where the core
// service would route them.

#include <gtest/gtest.h>
#include <fstream>
#include <optional>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <mutex>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/output/OutputFrame.h"
#include "core/workers/WorkerManager.h"
#include "media/GraphicProcessor.h"
#include "media/MediaWorkers.h"
#include "media/OsdHandle.h"
#include "media/OsdTextCanvas.h"
#include "model/DeviceModel.h"
#include "support/RunnerLoopDoor.h"
#include "support/OwnModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "params/save/SaveRequest.h"
#include "platform/Drawing.h"
#include "platform/ImageProcessor.h"
#include "support/SentFrames.h"
#include "support/SolidPng.h"
#include "support/LibraryPictureScene.h"
#include "support/FakeCoreServices.h"
#include "support/FakePostChangeServices.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "media/MediaTestLinks.h"
#include "support/HandedLinks.h"
#include "textRenderer_TestSupport.h"

namespace {

using OsdLines = std::vector<std::string>;

std::recursive_mutex g_osdLoopMutex;
bool osdSerialLoop(const std::function<void()>& work) {
    std::lock_guard<std::recursive_mutex> lock(g_osdLoopMutex);
    work();
    return true;
}

// Virtual time for the estimate: the work is done from doneAt on.
struct SOsdVirtualClock {
    int64_t now = 0;
    int64_t doneAt = 0;
    std::vector<uint32_t> records;
    void run(float seconds) {
        osd::runOsdProgress(
            seconds, [this](std::chrono::milliseconds wait) { now += wait.count(); },
            [this] { return now >= doneAt; }, [this](float p) { records.push_back(osd::osdProgressRecord(p) >> 16); });
    }
};

struct OsdJob : ::testing::Test {
    testsupport::OwnModel own;  // first: the jobs refer to it
    testsupport::TempDataRoot root;
    testsupport::FakePostChangeServices post;
    testsupport::FakeCoreServices core;
    // The jobs' loop.
    testsupport::RunnerLoopDoor loop{osdSerialLoop};
    testsupport::LogCapture log;

    OsdJob() {
        carryOutModelEffects(unwiredModelServiceDefaults(), osdModel().clearOutputGroups());
        const std::string fonts = root.at("/system/web/jetty/webapps/ROOT/assets/fonts");
        std::filesystem::create_directories(fonts);
        std::filesystem::copy_file(textrender::kDejaVu, fonts + "/DejaVuSans.ttf");
    }

    CDeviceSimulatorHelper& osdModel() { return own.state; }
    COutputGroup* group(uint8_t index, uint8_t canvasType, int32_t width = 1920, int32_t height = 1080) {
        COutputGroup* g = osdModel().addOutputGroup(index, 1, canvasType);
        g->ports().setCanvasSize(width, height);
        return g;
    }
    // Stores the item under its id, whether the group has a default one or not.
    static void putItem(COutputGroup* g, SOGOsdInfo item, uint8_t id) {
        item.id = id;
        if (!g->osd().addOsdInfo(item, id)) {
            ASSERT_TRUE(g->osd().setOsdInfo(id, item));
        }
    }
    static SOGOsdInfo textItem(uint16_t width, uint16_t height, int32_t enable, uint16_t layout = 0) {
        SOGOsdInfo item;
        item.type = EOGOsdType_Subtitle;
        item.flag = 0;  // has its resource
        item.enable = enable;
        item.displayWidth = width;
        item.displayHeight = height;
        item.textParam.content = "Hello OSD";
        item.textParam.faceName = "DejaVuSans.ttf";
        item.textParam.fontSize = 50;
        item.textParam.textPictureEffectFlag = layout;
        return item;
    }

    // Runs a job as the pool would, its kind marked busy first as the
    // commands do; the progress waits take no time.
    std::shared_ptr<COsdHandle> runJob(int32_t op, uint8_t groupIdx, uint8_t id, bool failThread = false,
                                       std::optional<COsdHandle::SLogoCitation> citation = std::nullopt) {
        std::shared_ptr<COsdHandle> job;
        osdSerialLoop([&] {
            job = std::make_shared<COsdHandle>(osdModel(), op, groupIdx, id, std::set<uint8_t>{}, 0x0456, nullptr,
                                               nullptr);
            if (citation) job->setCitation(*citation);
        });
        osdModel().setDeviceWorkStatus(job->busyKind(), true);
        job->setProgressPause([](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
        job->setFailThreadStart(failThread);
        COsdWorker worker(mediatest::linksFor({.core = &core}, own.state, loop, core, post));
        EXPECT_TRUE(worker.canHandle(job));
        worker.process(job);
        return job;
    }

    // Builder names of every frame sent, fast frames in order.
    OsdLines frameNames() const {
        OsdLines names;
        for (const auto& frame : core.outputFrames) {
            names.push_back("fast");
            for (const FrameWrapperPtr& w : testsupport::sentWrappers(frame)) names.push_back(w->debug);
        }
        return names;
    }
    // Mask bytes carried by the subtitle data frames (54-byte chunk head
    // after the 32-byte raw header).
    size_t maskBytesSent() const {
        size_t bytes = 0;
        for (const auto& frame : core.outputFrames) {
            for (const FrameWrapperPtr& w : frame->getFrameWrappers()) {
                if (w->debug == "setSubtitleData_ex") bytes += static_cast<size_t>(w->bufferSize) - 32 - 54;
            }
        }
        return bytes;
    }
    uint32_t record(int32_t kind) {
        tagSDeviceWorkProcessInfo info;
        osdModel().getDeviceParam().getDeviceWorkProcessInfo(static_cast<EDeviceWorkStatus>(kind), info);
        return info.toU32();
    }
    OsdLines uploadsAndSaves() const {
        OsdLines out;
        for (const std::string& line : post.lines()) out.push_back(line);
        return out;
    }
};

OsdLines collapseRuns(const OsdLines& names) {
    OsdLines out;
    for (const std::string& n : names) {
        if (!out.empty() && out.back() == n + " ...") continue;
        if (!out.empty() && out.back() == n) {
            out.back() = n + " ...";
            continue;
        }
        out.push_back(n);
    }
    return out;
}

}  // namespace

TEST(OsdProgress, EstimateStepsEveryHalfSecondAndFinishesFast) {
    struct Case {
        const char* name;
        float seconds;
        int64_t doneAt;
        std::vector<uint32_t> hundredths;
    };
    const Case cases[] = {
        {"6 s, done after 2 s", 6, 2000, {0, 0, 825, 1650, 2475, 4300, 5300, 6300, 7300, 8300, 9300}},
        {"done at once", 6, 0, {0, 0, 1825, 2825, 3825, 4825, 5825, 6825, 7825, 8825}},
        {"3 s outlasted: holds at 82.5, no finishing steps", 3, 5000, {0, 0, 1650, 3300, 4950, 6600, 8250, 8250, 8250,
                                                                        8250, 8250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SOsdVirtualClock clock;
        clock.doneAt = c.doneAt;
        clock.run(c.seconds);
        EXPECT_EQ(clock.records, c.hundredths);
    }
    EXPECT_EQ(osd::osdProgressRecord(8.25f), (825u << 16) | 0xFF);
    EXPECT_EQ(osd::osdProgressRecord(100), 0x27100000u);
}

TEST(OsdThumbnailName, NamesAreBase62AndDifferWithinOneTick) {
    EXPECT_EQ(osd::base62(0), "0");
    EXPECT_EQ(osd::base62(61), "z");
    EXPECT_EQ(osd::base62(62), "10");
    EXPECT_EQ(osd::base62(3843), "zz");
    const std::string a = osd::makeThumbnailFileName();
    const std::string b = osd::makeThumbnailFileName();
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::regex_match(a, std::regex("thumb_[0-9A-Za-z]+-[0-9A-Za-z]+\\.png"))) << a;
}

// An enabled text item: its own batch of parameters (0, 1), then one batch
// of the enable, the mask and parameters (0, 0); the model takes the mask
// size; a JPEG thumbnail is stored for the hosts; saves, uploads and the
// work record close the job.
TEST_F(OsdJob, AnEnabledTextItemIsDrawnSentAndStored) {
    COutputGroup* g = group(0, 1, 150, 1080);
    putItem(g, textItem(1920, 108, 1), 3);
    runJob(COsdHandle::kOpRedraw, 0, 3);

    EXPECT_EQ(collapseRuns(frameNames()),
              (OsdLines{"fast", "setBatchStart_ex", "setSubtitleParam_ex", "setBatchEnd_ex", "setBatchStart_ex",
                        "setSubtitleParam_ex", "setSubtitleData_ex ...", "setSubtitleParam_ex", "setBatchEnd_ex"}));
    SOGOsdInfo item;
    ASSERT_TRUE(g->osd().getOsdInfo(3, item));
    EXPECT_EQ(item.pictureHeight, 108);
    EXPECT_GT(item.pictureWidth, 150) << "the text is wider than the canvas";
    EXPECT_EQ(maskBytesSent(), static_cast<size_t>((item.pictureWidth + 7) / 8) * 108);
    EXPECT_EQ(item.displayWidth, 150) << "shown no wider than the canvas";
    EXPECT_EQ(item.displayHeight, 108);
    EXPECT_EQ(g->osd().getCurSubtitleId(), 3);

    const std::string dir = root.at("/data/local/masterControl/osd/outputGroup0/id3");
    ASSERT_EQ(item.thumbnailPath.rfind(dir + "/thumb_", 0), 0u) << item.thumbnailPath;
    const std::vector<uint8_t> bytes = textrender::readBytes(item.thumbnailPath);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes.back(), 0xD9);
    draw::CBitmap thumb;
    ASSERT_TRUE(draw::decodeImageFile(item.thumbnailPath, thumb));
    EXPECT_EQ(thumb.height(), 60) << "108 px of text on a 1080 canvas, never below 60";

    // The progress thread's first upload and the job's save run side by side.
    OsdLines lines = uploadsAndSaves();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (OsdLines{"save group 0", "upload blocks 96", "upload blocks 96", "upload scene 0 59 #3"}));
    EXPECT_EQ(record(EDeviceWorkStatus_SubtitleOsd), 0x27100000u);
    EXPECT_FALSE(osdModel().getDeviceWorkStatus(EDeviceWorkStatus_SubtitleOsd));
    for (const SReplyTarget& o : post.origins()) EXPECT_EQ(o.requestId, 0x0456);
}

TEST_F(OsdJob, ATransparentItemGetsAPngThumbnailAndCustomSizeKeepsTheDisplay) {
    COutputGroup* g = group(0, 1);
    SOGOsdInfo text = textItem(800, 200, 0, osd::kLayoutCustomDisplaySize);
    text.textParam.backColor.flag = 0x02;
    putItem(g, text, 1);
    runJob(COsdHandle::kOpRedraw, 0, 1);
    SOGOsdInfo item;
    ASSERT_TRUE(g->osd().getOsdInfo(1, item));
    EXPECT_EQ(item.pictureWidth, 800);
    EXPECT_EQ(item.displayWidth, 800);
    const std::vector<uint8_t> bytes = textrender::readBytes(item.thumbnailPath);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[1], 'P');
    // A disabled item has no parameter batch of its own.
    EXPECT_EQ(frameNames().at(1), "setBatchStart_ex");
    EXPECT_EQ(frameNames().at(2), "setSubtitleParam_ex");
    EXPECT_EQ(frameNames().at(3), "setSubtitleData_ex");
}

// Oversize canvases are refused before anything is drawn: no data frame,
// still a full progress cycle.
TEST_F(OsdJob, AnOversizeCanvasIsRefusedBeforeDrawing) {
    struct Case {
        uint16_t width, height;
        bool thumbnailRefused;  // 4000 x 3000 still has a thumbnail of 740 x 555
    };
    for (const Case& c : {Case{4000, 3000, false}, Case{65500, 65500, true}}) {
        SCOPED_TRACE(c.width);
        core.outputFrames.clear();
        post.clear();
        carryOutModelEffects(unwiredModelServiceDefaults(), osdModel().clearOutputGroups());
        COutputGroup* g = group(0, 1);
        putItem(g, textItem(c.width, c.height, 1, osd::kLayoutCustomDisplaySize), 2);
        testsupport::LogCapture lines;
        runJob(COsdHandle::kOpRedraw, 0, 2);
        EXPECT_TRUE(lines.contains("drawAndSendToFpga: resouce exceed max limit!"));
        EXPECT_EQ(lines.contains("drawThumbnail: resouce exceed max limit!"), c.thumbnailRefused);
        EXPECT_TRUE(core.outputFrames.empty());
        EXPECT_EQ(record(EDeviceWorkStatus_SubtitleOsd), 0x27100000u);
        SOGOsdInfo item;
        ASSERT_TRUE(g->osd().getOsdInfo(2, item));
        EXPECT_EQ(item.pictureWidth, 0);
    }
}

TEST_F(OsdJob, APictureItemOnlyCyclesItsProgressAndUploadsLogoBlocks) {
    COutputGroup* g = group(0, 1);
    SOGOsdInfo logo;
    logo.type = EOGOsdType_Logo;
    putItem(g, logo, 4);
    const auto job = runJob(COsdHandle::kOpRedraw, 0, 4);
    EXPECT_EQ(job->busyKind(), EDeviceWorkStatus_PictureOsd);
    EXPECT_TRUE(core.outputFrames.empty());
    EXPECT_EQ(uploadsAndSaves(), (OsdLines{"upload blocks 96", "upload blocks 96", "upload scene 0 66 #4"}));
    EXPECT_EQ(record(EDeviceWorkStatus_PictureOsd), 0x27100000u);
    EXPECT_FALSE(osdModel().getDeviceWorkStatus(EDeviceWorkStatus_PictureOsd));
}

TEST_F(OsdJob, TheItemIsCopiedFromTheModelTheCommandHandsIn) {
    // The case's model holds a picture item under id 2, the handed one a subtitle.
    SOGOsdInfo logo;
    logo.type = EOGOsdType_Logo;
    putItem(group(0, 1), logo, 2);
    CDeviceSimulatorHelper other;
    putItem(other.addOutputGroup(0, 1, 1), textItem(64, 32, 1), 2);
    const COsdHandle handed(other, COsdHandle::kOpRedraw, 0, 2, std::set<uint8_t>{}, 0, nullptr, nullptr);
    EXPECT_EQ(handed.busyKind(), EDeviceWorkStatus_SubtitleOsd);
    const COsdHandle device(osdModel(), COsdHandle::kOpRedraw, 0, 2, std::set<uint8_t>{}, 0, nullptr, nullptr);
    EXPECT_EQ(device.busyKind(), EDeviceWorkStatus_PictureOsd);
}

TEST_F(OsdJob, OpFiveSendsTheLogoAndSaves) {
    COutputGroup* g = group(0, 1);
    SOGOsdInfo logo;
    logo.type = EOGOsdType_Logo;
    logo.enable = 1;
    putItem(g, logo, 6);
    const auto job = runJob(COsdHandle::kOpLoadLogo, 0, 6);
    EXPECT_EQ(job->busyKind(), EDeviceWorkStatus_LogoOsd);
    EXPECT_EQ(g->osd().getCurLogoId(), 6);
    const OsdLines names = frameNames();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(OsdLines(names.begin(), names.begin() + 4), (OsdLines{"fast", "setBatchStart_ex", "osdLogoParam_ex", "setBatchEnd_ex"}));
    EXPECT_GE(core.outputFrames.size(), 2u) << "the logo's own frame";
    const OsdLines lines = uploadsAndSaves();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "save group 0"), lines.end());
    EXPECT_EQ(record(EDeviceWorkStatus_LogoOsd), 0x27100000u);
    EXPECT_FALSE(osdModel().getDeviceWorkStatus(EDeviceWorkStatus_LogoOsd));
}

// A stored logo picture is decoded off the loop and sent at its display
// size between the logo parameters, in one batch.
TEST_F(OsdJob, ALogoPictureIsSentAtItsDisplaySize) {
    COutputGroup* g = group(0, 1);
    CSkia painter;
    painter.setBitmapSize(40, 20);
    painter.setBackColor(0, 200, 0);
    const std::string path = root.at("/logo.jpg");
    ASSERT_TRUE(painter.savePicture(path));
    SOGOsdInfo logo;
    logo.type = EOGOsdType_Logo;
    logo.flag = 0;
    logo.thumbnailPath = path;
    logo.displayWidth = 10;
    logo.displayHeight = 4;
    putItem(g, logo, 6);
    runJob(COsdHandle::kOpLoadLogo, 0, 6);
    EXPECT_EQ(collapseRuns(frameNames()), (OsdLines{"fast", "setBatchStart_ex", "osdLogoParam_ex", "osdLogoData_ex ...",
                                                    "osdLogoParam_ex", "setBatchEnd_ex"}));
    const OsdLines names = frameNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "osdLogoData_ex"), 4) << "one frame per row of 10 pixels";
    testsupport::LogCapture lines;
    putItem(g, [&] {
        SOGOsdInfo missing = logo;
        missing.thumbnailPath = root.at("/none.png");
        return missing;
    }(), 6);
    core.outputFrames.clear();
    runJob(COsdHandle::kOpLoadLogo, 0, 6);
    EXPECT_TRUE(lines.contains("osdLogoData_ex read picture failed path:"));
    EXPECT_EQ(collapseRuns(frameNames()),
              (OsdLines{"fast", "setBatchStart_ex", "osdLogoParam_ex ...", "setBatchEnd_ex"}));
}

// A logo the library reports as 8K is cited with that picture size and
// shown within its group's canvas, its frames made only as they are sent; a
// logo whose picture does not load (a PNG cut after 60 bytes) keeps the
// picture before it, saves nothing and ends with its failure.
TEST_F(OsdJob, ALibraryLogoIsShownWithinItsCanvasAndAFailedOneChangesNothing) {
    const std::string dir = root.at("/data/local/imageLibrary/peer");
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(testsupport::writeSolidPng(dir + "/logo.png", 8, 8, 10, 200, 30));
    std::vector<char> cut(60);
    std::ifstream(dir + "/logo.png", std::ios::binary).read(cut.data(), static_cast<std::streamsize>(cut.size()));
    std::ofstream(dir + "/cut.png", std::ios::binary).write(cut.data(), static_cast<std::streamsize>(cut.size()));
    osdSerialLoop([&] { testsupport::libraryHolds(own.state, dir, {{41, "logo.png"}, {42, "cut.png"}}); });
    COutputGroup* g = group(0, 1, 96, 40);
    SOGOsdInfo logo;
    logo.type = EOGOsdType_Logo;
    logo.name = "Logo";
    putItem(g, logo, 6);
    const std::pair<uint16_t, uint16_t> eightK{7680, 4320};
    runJob(COsdHandle::kOpLoadLogo, 0, 6, false, COsdHandle::SLogoCitation{41, eightK});
    SOGOsdInfo item;
    ASSERT_TRUE(g->osd().getOsdInfo(6, item));
    EXPECT_EQ(item.citedId, 41);
    EXPECT_EQ(item.pictureWidth, 7680);
    EXPECT_EQ(item.displayWidth, 96) << "within the canvas";
    EXPECT_EQ(item.displayHeight, 40);
    const OsdLines names = frameNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "osdLogoData_ex"), 40) << "one frame per row of 96 pixels";
    size_t madeAhead = 0;
    for (const auto& frame : core.outputFrames) {
        for (const FrameWrapperPtr& w : frame->getFrameWrappers()) madeAhead += w->debug == "osdLogoData_ex" ? 1 : 0;
    }
    EXPECT_EQ(madeAhead, 0u) << "data frames are made as they are sent";
    EXPECT_EQ(record(EDeviceWorkStatus_LogoOsd), 0x27100000u);

    core.outputFrames.clear();
    post.clear();
    const auto failed = runJob(COsdHandle::kOpLoadLogo, 0, 6, false, COsdHandle::SLogoCitation{42, eightK});
    ASSERT_TRUE(g->osd().getOsdInfo(6, item));
    EXPECT_EQ(item.citedId, 41) << "the picture before it";
    EXPECT_EQ(failed->failure(), COsdHandle::kResultPictureUnreadable);
    EXPECT_EQ(record(EDeviceWorkStatus_LogoOsd), 0x27100000u | COsdHandle::kResultPictureUnreadable);
    EXPECT_TRUE(core.outputFrames.empty());
    const OsdLines lines = uploadsAndSaves();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "save group 0"), lines.end());
}

// A logo load whose memory runs short (the decode throws std::bad_alloc as
// an allocation of its pixels would) fails alone at the job boundary: the
// progress thread is ended and joined, the progress ends with failure 12,
// the busy kind is cleared, the logo before it stays, and nothing is sent or
// saved.
TEST_F(OsdJob, ALogoLoadThatRunsOutOfMemoryFailsAloneAtTheJobBoundary) {
    COutputGroup* g = group(0, 1);
    const std::string path = root.at("/logo.png");
    ASSERT_TRUE(testsupport::writeSolidPng(path, 40, 20, 0, 200, 0));
    SOGOsdInfo logo;
    logo.type = EOGOsdType_Logo;
    logo.flag = 0;
    logo.thumbnailPath = path;
    logo.displayWidth = 10;
    logo.displayHeight = 4;
    putItem(g, logo, 6);
    CSkiaImageProcessor::ScopedDecodeHook hook([](uint32_t, uint32_t) { throw std::bad_alloc(); });
    std::shared_ptr<COsdHandle> job;
    osdSerialLoop([&] {
        job = std::make_shared<COsdHandle>(osdModel(), COsdHandle::kOpLoadLogo, 0, 6, std::set<uint8_t>{}, 0x0456,
                                           nullptr, nullptr);
    });
    osdModel().setDeviceWorkStatus(job->busyKind(), true);
    job->setProgressPause([](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
    CWorkerManager pool(
        [this](const std::shared_ptr<CBaseEvent>&) -> std::unique_ptr<CWorker> {
            return std::make_unique<COsdWorker>(mediatest::linksFor({.core = &core}, own.state, loop, core, post));
        },
        1);
    pool.processEvent(job);

    EXPECT_EQ(job->failure(), COsdHandle::kResultPictureTooLarge);
    EXPECT_EQ(record(EDeviceWorkStatus_LogoOsd), 0x27100000u | COsdHandle::kResultPictureTooLarge);
    EXPECT_FALSE(osdModel().getDeviceWorkStatus(EDeviceWorkStatus_LogoOsd));
    EXPECT_NE(g->osd().getCurLogoId(), 6);
    const OsdLines names = frameNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "osdLogoData_ex"), 0);
    const OsdLines lines = uploadsAndSaves();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "save group 0"), lines.end());
    EXPECT_TRUE(log.contains("CWorkerManager/processEvent job 10 failed: out of memory"));
}

// The busy kind the command marked is cleared even when the progress thread
// cannot start; nothing is drawn.
TEST_F(OsdJob, BusyIsClearedWhenTheProgressThreadCannotStart) {
    COutputGroup* g = group(0, 1);
    putItem(g, textItem(1920, 108, 1), 3);
    runJob(COsdHandle::kOpRedraw, 0, 3, true);
    EXPECT_FALSE(osdModel().getDeviceWorkStatus(EDeviceWorkStatus_SubtitleOsd));
    EXPECT_TRUE(core.outputFrames.empty());
    EXPECT_TRUE(log.contains("thread constructor failed"));
    // Op 3: no work, yet its kind is set and cleared around it.
    const auto job = runJob(3, 0, 3);
    EXPECT_EQ(job->busyKind(), EDeviceWorkStatus_LogoOsd);
    EXPECT_FALSE(osdModel().getDeviceWorkStatus(EDeviceWorkStatus_LogoOsd));
    EXPECT_TRUE(log.contains("osd op type unknow = 3"));
}

// A double canvas: data only to the group of canvas type 1, parameters to both.
TEST_F(OsdJob, SubtitleDataGoesOnlyToFirstCanvasesOfSeveralGroups) {
    putItem(group(0, 1), textItem(100, 20, 1), 1);
    putItem(group(1, 2), textItem(100, 20, 0), 1);
    const uint8_t mask[4] = {1, 2, 3, 4};
    OsdLines names;
    CFpgaBatchNumbers batches;
    osdSerialLoop([&] {
        for (const FrameWrapperPtr& w : COsdHandle::buildSubtitleFrames(batches, own.state, {0, 1}, 1, mask, 4, 16)) names.push_back(w->debug);
        EXPECT_TRUE(COsdHandle::buildSubtitleFrames(batches, own.state, {0, 1}, 1, mask, 0, 16).empty());
        EXPECT_TRUE(COsdHandle::buildSubtitleFrames(batches, own.state, {7}, 1, mask, 4, 16).empty());
    });
    EXPECT_EQ(collapseRuns(names),
              (OsdLines{"setBatchStart_ex", "setSubtitleParam_ex", "setBatchEnd_ex", "setBatchStart_ex ...",
                        "setSubtitleParam_ex ...", "setSubtitleData_ex ...", "setSubtitleParam_ex ...",
                        "setBatchEnd_ex ..."}));
    EXPECT_EQ(std::count(names.begin(), names.end(), "setSubtitleData_ex"), 2) << "2 rows to group 0 only";
}

// Start-up: every stored item of a first canvas is redrawn while disabled,
// then the enabled subtitle is enabled again with block 39.
TEST_F(OsdJob, StartUpRedrawsStoredItemsThenEnablesTheSubtitle) {
    COutputGroup* g = group(0, 1);
    putItem(g, textItem(400, 40, 1), 2);
    SOGOsdInfo noResource = textItem(400, 40, 0);
    noResource.flag = kOsdFlagNoResource;
    putItem(g, noResource, 5);
    auto job = std::make_shared<COsdHandle>(COsdHandle::kOpInitAll, nullptr);
    COsdWorker(mediatest::linksFor({.core = &core}, own.state, loop, core, post)).process(job);
    const OsdLines names = frameNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "fast"), 1) << "one item has its resource";
    EXPECT_EQ(names.at(1), "setBatchStart_ex") << "disabled: no parameter batch of its own";
    EXPECT_EQ(names.at(3), "setSubtitleData_ex");
    ASSERT_EQ(post.fpgaWrites().size(), 1u);
    EXPECT_EQ(post.fpgaWrites()[0], (testsupport::FakePostChangeServices::FpgaWrite{{39}, {0}, 0}));
    EXPECT_TRUE(g->osd().isOsdEnabled(2));
    EXPECT_EQ(g->osd().getCurSubtitleId(), 2);
    EXPECT_TRUE(post.lines().empty()) << "no work status, saves or uploads";
}
