#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/output/OutputFrame.h"
#include "core/workers/WorkerManager.h"
#include "media/BackgroundImageHandle.h"
#include "media/MediaWorkers.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/ImageLibInfo.h"
#include "params/save/SaveRequest.h"
#include "platform/ImageProcessor.h"
#include "support/FailingAlloc.h"
#include "support/SentFrames.h"
#include "support/FakeCoreServices.h"
#include "support/FakePostChangeServices.h"
#include "support/LibraryPictureScene.h"
#include "support/LogCapture.h"
#include "support/LoopThreadStandIn.h"
#include "support/PictureDecodes.h"
#include "platform/WorkStop.h"
#include "support/SolidPng.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"
#include "media/MediaTestLinks.h"
#include "support/HandedLinks.h"
#include "util/Configure.h"

namespace bkgjobtest {

// Progress values of a sending that ends after doneAtMs of fake time.
std::vector<int32_t> progressOf(int64_t doneAtMs) {
    int64_t now = 0;
    std::vector<int32_t> values;
    bkgimage::runBackgroundProgress(
        40.0f, [&](std::chrono::milliseconds wait) { now += wait.count(); }, [&] { return now >= doneAtMs; },
        [&](int32_t v) { values.push_back(v); });
    return values;
}

uint32_t kind16Record(const CDeviceSimulatorHelper& model) {
    tagSDeviceWorkProcessInfo info{};
    model.getDeviceParam().getDeviceWorkProcessInfo(EDeviceWorkStatus_BkgImage, info);
    return info.toU32();
}

struct BackgroundJob : ::testing::Test {
    testsupport::OwnModel own;  // first: the jobs refer to it
    testsupport::TempDataRoot root;
    testsupport::FakePostChangeServices post;
    testsupport::FakeCoreServices core;
    // The jobs' loop: at once, unless a case hands a loop of its own.
    CInlineLoopDoor inlineLoop;
    ILoopDoor* loop = &inlineLoop;
    testsupport::LogCapture log;

    // A case's own recorder of the uploads, in place of post's.
    IUploadRequests* uploads = nullptr;

    SMediaLinks links() {
        SMediaLinks handed = mediatest::linksFor({.core = &core}, own.state, *loop, core, post);
        if (uploads != nullptr) handed.uploads = uploads;
        return handed;
    }

    BackgroundJob() { carryOutModelEffects(unwiredModelServiceDefaults(), bkgModel().clearOutputGroups()); }

    CDeviceSimulatorHelper& bkgModel() { return own.state; }

    // Group 0 with a 64 x 32 canvas showing background image 3.
    COutputGroup* shownImageGroup() {
        COutputGroup* group = bkgModel().addOutputGroup(0, 1, 0);
        group->ports().setCanvasSize(64, 32);
        SOGImageInfo image;
        image.id = 3;
        image.flag = 0;  // has its resource
        image.shown = 1;
        group->osd().setBackgroundImages(1, {image});
        return group;
    }
    static std::string pictureFile(uint8_t imageId) {
        const std::string dir = CConfigure().getTmpDir() + "/videoProcessor/bkg/imageId" + std::to_string(imageId) + "/src";
        std::filesystem::create_directories(dir);
        return dir + "/srcImage.jpg";
    }
    size_t dataFramesSent() const {
        size_t n = 0;
        for (const auto& out : core.outputFrames)
            for (const auto& f : testsupport::sentWrappers(out)) n += f->debug == "backgroundImageData_ex" ? 1 : 0;
        return n;
    }

    void runJob(const std::shared_ptr<CBackgroundImageHandle>& job) {
        job->setPause([](std::chrono::milliseconds) {});
        bkgModel().setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, true);  // as the command does
        CBackgroundImageWorker worker(links());
        ASSERT_TRUE(worker.canHandle(job));
        worker.process(job);
    }
};

}  // namespace bkgjobtest

using namespace bkgjobtest;

TEST(BackgroundProgress, RisesPerSecondThenFinishesInTenthsOrHolds) {
    EXPECT_EQ(progressOf(5000), (std::vector<int32_t>{400, 800, 1200, 1600, 2000, 3000, 4000, 5000, 6000, 7000, 8000,
                                                      9000}));
    const std::vector<int32_t> slow = progressOf(30000);
    ASSERT_EQ(slow.size(), 30u) << "no finishing steps from 8700";
    EXPECT_EQ(slow[18], 7600);
    EXPECT_EQ(slow[19], 7700);
    EXPECT_EQ(slow.back(), 8700);
    const std::vector<int32_t> long_ = progressOf(200000);
    EXPECT_EQ(long_.back(), 9900) << "holds below 10000";
    // Done before the first wake: one step, then the finishing steps past 8500.
    EXPECT_EQ(progressOf(0).back(), 9400);
}

TEST_F(BackgroundJob, ALoadSetsTheImageSendsUploadsAndSaves) {
    COutputGroup* group = shownImageGroup();
    auto picture = CSkiaImageProcessor::create();
    picture->setPixels(8, 4, std::vector<uint32_t>(32, 0xFF204060u), true);
    ASSERT_TRUE(picture->saveToJpegFile(pictureFile(3)));
    auto job =
        std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr);
    runJob(job);
    EXPECT_EQ(group->osd().getCurrentBackgroundImageId(), 3);
    EXPECT_GT(dataFramesSent(), 0u) << "the picture's rows went to the FPGA";
    EXPECT_FALSE(bkgModel().getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
    EXPECT_EQ(kind16Record(own.state), 10000u << 16);
    const std::vector<std::string> lines = post.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "upload blocks 96"), 2);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "upload items 0/1 ids 3 60"), lines.end());
    EXPECT_EQ(lines.back(), "save group 0");
    EXPECT_TRUE(log.contains("start process backgroundimage groupIdx=0, imageId=3"));
    EXPECT_TRUE(log.contains("end process backgroundimage groupId=0, imageId=3"));
}

// A progress push is built from the model when the host's connection takes
// it, so a host that is behind may first see a later step: what the job
// promises is the record in the model each time it asks for a push, the
// first "0 %, running", then steps that never fall, then done.
TEST_F(BackgroundJob, EachProgressPushIsAskedForWithTheRecordItIsFor) {
    struct PushRecords final : CUnwiredUploadRequests {
        std::mutex mutex;
        std::vector<uint32_t> records;
        const CDeviceSimulatorHelper* model = nullptr;
        void requestUpload(const SUploadRequest& r) override {
            if (r.kind != EUploadKind::WorkProgress || r.item != EDeviceWorkStatus_BkgImage) return;
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(kind16Record(*model));
        }
    } pushes;
    pushes.model = &own.state;
    uploads = &pushes;
    shownImageGroup();
    ASSERT_TRUE(testsupport::writeSolidPng(pictureFile(3), 8, 4, 200, 40, 40));
    runJob(std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr));

    const std::vector<uint32_t> records = pushes.records;
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front(), 0xFFu) << "0 %, running";
    EXPECT_EQ(records.back(), 10000u << 16) << "done";
    for (size_t i = 1; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i] & 0xFFFF, 0xFFu) << "running, push " << i;
        EXPECT_GE(records[i] >> 16, records[i - 1] >> 16) << "never falls, push " << i;
    }
}

TEST_F(BackgroundJob, AGoneGroupSendsNothingAndStillEndsAtFullProgress) {
    auto job =
        std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 4, 3, 0x55, nullptr);
    runJob(job);
    EXPECT_TRUE(core.sentRaw().empty());
    EXPECT_FALSE(bkgModel().getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
    EXPECT_EQ(kind16Record(own.state), 10000u << 16);
}

TEST_F(BackgroundJob, AGroupRemovalOnlyLogs) {
    bkgModel().addOutputGroup(0, 1, 0);
    auto job = std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpGroupRemoved, 0,
                                                        CBackgroundImageHandle::kNoImage, 0, nullptr);
    job->setPause([](std::chrono::milliseconds) {});
    CBackgroundImageWorker(links()).process(job);
    EXPECT_TRUE(post.lines().empty());
    EXPECT_TRUE(log.contains("end process backgroundimage groupId=0, imageId=255"));
}

// The loop (a thread of its own here) only sends the picture's frames: the
// job decodes, scales and cuts it on its own thread. A picture whose header
// declares more than the largest canvas the device drives (a host's plain
// 16384 x 2304 PNG, about 110 KB) is refused before it is decoded: nothing
// is sent, the current image stays, and the job ends with its failure code.
TEST_F(BackgroundJob, ThePictureIsCutOffTheLoopAndAnOversizedOneRefusedFromItsHeader) {
    struct Case {
        const char* name;
        uint32_t width, height;
        bool sent;
        uint32_t record;
    };
    const Case cases[] = {
        {"a picture within the canvas limit", 160, 90, true, 10000u << 16},
        {"16384 x 2304", 16384, 2304, false, 10000u << 16 | CBackgroundImageHandle::kResultPictureTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carryOutModelEffects(unwiredModelServiceDefaults(), bkgModel().clearOutputGroups());
        core.outputFrames.clear();
        COutputGroup* group = shownImageGroup();
        ASSERT_TRUE(testsupport::writeSolidPng(pictureFile(3), c.width, c.height, 200, 40, 40));
        testsupport::PictureDecodes decodes;
        testsupport::LoopThreadStandIn loopThread;
        loop = &loopThread;
        runJob(
            std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr));
        loop = &inlineLoop;

        EXPECT_EQ(decodes.threads().empty(), !c.sent);
        for (std::thread::id decoder : decodes.threads()) EXPECT_NE(decoder, loopThread.id()) << "decoded on the loop";
        EXPECT_EQ(dataFramesSent() > 0, c.sent);
        EXPECT_EQ(group->osd().getCurrentBackgroundImageId(), c.sent ? 3 : 0);
        EXPECT_EQ(kind16Record(own.state), c.record);
        EXPECT_FALSE(bkgModel().getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
        EXPECT_EQ(log.contains("backgroundImageData_ex: resouce exceed max limit! 16384x2304"), !c.sent);
    }
}

// A load whose memory runs short (the decode throws std::bad_alloc as an
// allocation of its pixels would) fails alone at the job boundary the pool
// runs every job through: the progress thread is ended and joined, the
// progress ends with failure 12, kind 16 is no longer busy, the current
// background stays, nothing is sent or saved, and the boundary logs it.
TEST_F(BackgroundJob, ALoadThatRunsOutOfMemoryFailsAloneAtTheJobBoundary) {
    COutputGroup* group = shownImageGroup();
    ASSERT_TRUE(testsupport::writeSolidPng(pictureFile(3), 160, 90, 200, 40, 40));
    CSkiaImageProcessor::ScopedDecodeHook hook([](uint32_t, uint32_t) { throw std::bad_alloc(); });
    CWorkerManager pool(
        [this](const std::shared_ptr<CBaseEvent>&) -> std::unique_ptr<CWorker> {
            return std::make_unique<CBackgroundImageWorker>(links());
        },
        1);
    auto job =
        std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr);
    job->setPause([](std::chrono::milliseconds) {});
    bkgModel().setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, true);  // as the command does
    pool.processEvent(job);

    EXPECT_EQ(group->osd().getCurrentBackgroundImageId(), 0);
    EXPECT_EQ(dataFramesSent(), 0u);
    EXPECT_EQ(kind16Record(own.state), 10000u << 16 | CBackgroundImageHandle::kResultPictureTooLarge);
    EXPECT_FALSE(bkgModel().getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
    const std::vector<std::string> lines = post.lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "save group 0"), lines.end());
    EXPECT_TRUE(log.contains("CWorkerManager/processEvent job 0 failed: out of memory"));
    EXPECT_TRUE(log.contains("end process backgroundimage groupId=0, imageId=3"));
}

// Each allocation of a picture's load failing in turn, the load run through
// the pool's job boundary on the thread that counts: the job ends whole or with its failure in the record (never
// at 0 with the picture not shown), the kind is no longer busy, and the next
// load shows the picture.
TEST_F(BackgroundJob, EachAllocationOfAPictureLoadFailingFailsThatLoadAlone) {
    COutputGroup* group = shownImageGroup();
    ASSERT_TRUE(testsupport::writeSolidPng(pictureFile(3), 160, 90, 200, 40, 40));
    // The pool makes each job's worker, as the service's does (N = 1 fails
    // that making); a job whose worker could not be made reports its failure
    // through a worker made on the stack with the same links, as the
    // composition root wires it, so the device's busy kind is cleared.
    CWorkerManager pool(
        [this](const std::shared_ptr<CBaseEvent>&) -> std::unique_ptr<CWorker> {
            return std::make_unique<CBackgroundImageWorker>(links());
        },
        1,
        [this](const std::shared_ptr<CBaseEvent>& unmade, CBaseEvent::EFailure why) {
            CBackgroundImageWorker(links()).fail(unmade, why);
        });
    std::shared_ptr<CBackgroundImageHandle> job;
    const auto nextJob = [&] {
        group->osd().setCurrentBackgroundImageId(0);
        job = std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55,
                                                       nullptr);
        job->setPause([](std::chrono::milliseconds) {});
        bkgModel().setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, true);  // as the command does
    };
    nextJob();
    const uint64_t allocations = testalloc::countOnThisThread([&] { pool.processEvent(job); });
    ASSERT_EQ(kind16Record(own.state), 10000u << 16);
    nextJob();
    uint64_t failedLoads = 0;
    const testalloc::SSweep swept = testalloc::sweep(
        testalloc::EScope::ThisThread, [&] { pool.processEvent(job); },
        [&](const testalloc::SStep& step) {
            SCOPED_TRACE(step.n);
            EXPECT_FALSE(bkgModel().getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
            EXPECT_EQ(kind16Record(own.state) >> 16, 10000u);
            if ((kind16Record(own.state) & 0xFFFF) != 0) {
                EXPECT_TRUE(step.failed);
                ++failedLoads;
            } else {
                EXPECT_EQ(group->osd().getCurrentBackgroundImageId(), 3);
            }
            nextJob();
            pool.processEvent(job);
            ASSERT_EQ(kind16Record(own.state), 10000u << 16);
            ASSERT_EQ(group->osd().getCurrentBackgroundImageId(), 3);
            nextJob();
        },
        2 * allocations + 100, 1, testalloc::strideFor(allocations, 60));
    testalloc::print("picture load", swept);
    EXPECT_TRUE(swept.completed);
    EXPECT_GT(failedLoads, 0u);
}

// Memory that runs short inside the JPEG decoder (its own allocator reports
// it, as when the system has none to give) fails the load as too large,
// failure 12, never as an unreadable picture (10): the picture is sound.
TEST_F(BackgroundJob, ACodecOutOfMemoryEndsTheLoadWithFailure12) {
    COutputGroup* group = shownImageGroup();
    auto picture = CSkiaImageProcessor::create();
    picture->setPixels(8, 4, std::vector<uint32_t>(32, 0xFF204060u), true);
    ASSERT_TRUE(picture->saveToJpegFile(pictureFile(3)));
    const CSkiaImageProcessor::ScopedCodecAllocationFailure failing;
    auto job =
        std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr);
    runJob(job);
    EXPECT_EQ(kind16Record(own.state), 10000u << 16 | CBackgroundImageHandle::kResultPictureTooLarge);
    EXPECT_EQ(group->osd().getCurrentBackgroundImageId(), 0);
    EXPECT_EQ(dataFramesSent(), 0u);
    EXPECT_FALSE(bkgModel().getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
}

// A picture that does not decode never reaches the FPGA: the job ends with
// its failure code, the group keeps its current background and its id, and
// nothing is saved.
TEST_F(BackgroundJob, APictureThatFailsToDecodeEndsWithItsFailureAndKeepsTheBackground) {
    testsupport::PngBytes good;
    good.header(64, 32).zeroRows(32, 64 * 3).chunk("IEND", {});
    std::vector<uint8_t> truncated = good.bytes();
    truncated.resize(truncated.size() - 30);
    std::vector<uint8_t> badCrc = good.bytes();
    badCrc[badCrc.size() - 13] ^= 0xFF;  // the image data's CRC
    testsupport::PngBytes zeroWidth;
    zeroWidth.header(0, 32).zeroRows(32, 0).chunk("IEND", {});
    testsupport::PngBytes shortData;
    shortData.header(64, 32).zeroRows(10, 64 * 3).chunk("IEND", {});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"zero width", zeroWidth.bytes()},
                          {"truncated", truncated},
                          {"bad CRC", badCrc},
                          {"10 of 32 rows", shortData.bytes()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        carryOutModelEffects(unwiredModelServiceDefaults(), bkgModel().clearOutputGroups());
        core.outputFrames.clear();
        post.clear();
        COutputGroup* group = shownImageGroup();
        group->osd().setCurrentBackgroundImageId(1);
        std::ofstream(pictureFile(3), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        runJob(
            std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr));

        EXPECT_TRUE(core.outputFrames.empty()) << "nothing goes to the FPGA";
        EXPECT_EQ(group->osd().getCurrentBackgroundImageId(), 1);
        EXPECT_EQ(kind16Record(own.state), 10000u << 16 | CBackgroundImageHandle::kResultPictureUnreadable);
        EXPECT_FALSE(bkgModel().getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
        const std::vector<std::string> lines = post.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "save group 0"), 0);
        EXPECT_TRUE(log.contains("read picture failed!"));
    }
}

// A service stop reaches a running job: its decode gives up at its next
// read and its waits end, so that the pool joins at once (the job's own
// waits alone last more than 2 s; here each lasts until the stop).
TEST_F(BackgroundJob, AStopEndsTheJobAtOnceAndSavesNothing) {
    COutputGroup* group = shownImageGroup();
    testsupport::PngBytes noise;
    ASSERT_TRUE(noise.header(640, 480).noiseRows(640, 480).chunk("IEND", {}).write(pictureFile(3)));
    std::unique_ptr<platform::ScopedWorkStop> stop;
    CSkiaImageProcessor::ScopedDecodeHook hook(
        [&stop](uint32_t, uint32_t) { stop = std::make_unique<platform::ScopedWorkStop>(); });
    auto job =
        std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr);
    bkgModel().setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, true);
    // Each of the job's waits lasts as long as a test's event wait unless
    // the stop ends it: a job that ran on past the stop would not end
    // within the wait below, on any machine.
    job->setPause([](std::chrono::milliseconds) { platform::sleepUnlessStopped(std::chrono::milliseconds(testsupport::kEventWaitMs)); });
    auto ran = std::async(std::launch::async, [&] {
        CBackgroundImageWorker(links()).process(job);
    });
    ASSERT_EQ(ran.wait_for(std::chrono::milliseconds(testsupport::kEventWaitMs)), std::future_status::ready)
        << "the job went on past the stop";
    ran.get();
    EXPECT_EQ(dataFramesSent(), 0u);
    EXPECT_EQ(group->osd().getCurrentBackgroundImageId(), 0);
    EXPECT_EQ(kind16Record(own.state) & 0xFFFF, CBackgroundImageHandle::kResultPictureUnreadable);
    const std::vector<std::string> lines = post.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "save group 0"), 0);
}

namespace bkgjobtest {

using testsupport::libraryHolds;

int32_t citedPicture(const COutputGroupOsd& group) {
    SOGImageInfo image;
    return group.getBackgroundImage(3, image) && image.fromImageLib != 0 ? image.citedId : -1;
}

}  // namespace bkgjobtest

// A load cites its library picture only once the picture is cut, in the loop
// step that sends it; the picture is decoded on the job's own pool thread.
// A PNG cut after 60 bytes keeps the picture before it cited and unsaved.
TEST_F(BackgroundJob, ALibraryPictureIsCitedOnlyOnceCutAndDecodedOnTheJobsThread) {
    const std::string dir = root.at("/data/local/imageLibrary/peer");
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(testsupport::writeSolidPng(dir + "/a.png", 16, 8, 200, 40, 40));
    ASSERT_TRUE(testsupport::writeSolidPng(dir + "/c.png", 16, 8, 40, 200, 40));
    std::vector<char> cut(60);
    std::ifstream(dir + "/a.png", std::ios::binary).read(cut.data(), static_cast<std::streamsize>(cut.size()));
    std::ofstream(dir + "/b.png", std::ios::binary).write(cut.data(), static_cast<std::streamsize>(cut.size()));
    libraryHolds(own.state, dir, {{21, "a.png"}, {22, "b.png"}, {23, "c.png"}});
    COutputGroup* group = shownImageGroup();
    ASSERT_TRUE(group->osd().setBackgroundImageCitedId(3, 21));
    group->osd().setCurrentBackgroundImageId(3);
    struct Case {
        int32_t load;
        bool loads;
        int32_t cited;
    };
    for (const Case& c : {Case{22, false, 21}, Case{23, true, 23}}) {
        SCOPED_TRACE(c.load);
        core.outputFrames.clear();
        post.clear();
        testsupport::PictureDecodes decodes;
        auto job =
            std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr);
        job->setCitedId(c.load);
        runJob(job);
        EXPECT_EQ(citedPicture(group->osd()), c.cited);
        EXPECT_EQ(dataFramesSent() > 0, c.loads);
        const std::vector<std::string> lines = post.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "save group 0"), c.loads ? 1 : 0);
        EXPECT_EQ(kind16Record(own.state), c.loads ? 10000u << 16
                                          : 10000u << 16 | CBackgroundImageHandle::kResultPictureUnreadable);
        // The pool thread that runs the job (this one here) does the picture
        // work: no thread of its own per load.
        ASSERT_FALSE(decodes.threads().empty());
        for (std::thread::id decoder : decodes.threads()) EXPECT_EQ(decoder, std::this_thread::get_id());
    }
}

// The library moves while the job decodes: the loop finds the picture's cut
// changed and the job cuts it again, on its own thread; the loop never
// decodes, and the picture goes out once.
TEST_F(BackgroundJob, APictureWhoseCutChangedIsCutAgainOffTheLoop) {
    const std::string first = root.at("/data/local/imageLibrary/a");
    const std::string moved = root.at("/data/local/imageLibrary/b");
    for (const std::string& dir : {first, moved}) {
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(testsupport::writeSolidPng(dir + "/p.png", 16, 8, 200, 40, 40));
    }
    libraryHolds(own.state, first, {{31, "p.png"}});
    shownImageGroup();
    testsupport::LoopThreadStandIn loopThread;
    loop = &loopThread;
    std::vector<std::thread::id> decoders;  // the job's thread only
    CSkiaImageProcessor::ScopedDecodeHook move([&](uint32_t, uint32_t) {
        decoders.push_back(std::this_thread::get_id());
        if (decoders.size() == 1) loopThread.runAndWait([&] { libraryHolds(own.state, moved, {{31, "p.png"}}); });
    });
    auto job =
        std::make_shared<CBackgroundImageHandle>(bkgModel(), CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr);
    job->setCitedId(31);
    runJob(job);
    EXPECT_TRUE(log.contains("the pictures changed while they were cut, cut again"));
    EXPECT_GT(dataFramesSent(), 0u);
    EXPECT_EQ(kind16Record(own.state), 10000u << 16);
    EXPECT_EQ(decoders.size(), 2u) << "cut, then cut again";
    for (std::thread::id decoder : decoders) EXPECT_NE(decoder, loopThread.id()) << "decoded on the loop";
}
