// The picture families of the output-group file: which resource
// directories a store copies beside the file, and where a load may put
// thumbnails and the quick file back.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/RunnerLoopDoor.h"
#include "params/GroupsTestSupport.h"
#include "model/output_group/QuickFileLimits.h"
#include "params/ParamsServices.h"
#include "params/load/LoadParam.h"
#include "platform/LoopThreadMark.h"
#include "platform/WorkBoundary.h"
#include "support/FailingAlloc.h"
#include "support/FileStepThreads.h"
#include "support/LogCapture.h"
#include "util/Configure.h"
#include "util/FileUtils.h"
#include "util/JsonTeardown.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace fs = std::filesystem;
using namespace grouptest;

namespace {

// Stands in for the services a group's quick file passes through. A test sets registered to say
// which file the group has, and reads restored to see what a load handed back. Nothing here
// touches the disk, so the files seen in the tests are made by the store and load themselves or by
// touch.
class QuickFiles : public CUnwiredParamsServices {
public:
    void planNextAutoBackup() override {}
    CSaveProcessorParamThread* saveThread() override { return nullptr; }
    CParamBackUp* paramBackUp() override { return nullptr; }
    void initDone() override {}
    void publishMonitorLoadParams(const std::string&) override {}
    bool quickFilePath(uint8_t, std::string& path) override {
        // The path is written even when it is empty; the return value is what tells the store
        // whether the group has a quick file. The group index is ignored, so all groups share one
        // answer.
        path = registered;
        return !registered.empty();
    }
    void registerQuickFile(uint8_t groupIdx, const std::string& path) override {
        // Calls are kept in order and repeats are not merged, so the size of the list shows how
        // often a load registered a file.
        restored.emplace_back(groupIdx, path);
    }
    std::string registered;
    std::vector<std::pair<uint8_t, std::string>> restored;
};

void touch(const std::string& path) {
    // An output stream does not create directories, so without this step the open would fail
    // silently and leave no file.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

json osdItem(uint8_t id, const std::string& thumbnail) {
    return json{{"id", id}, {"flag", 0}, {"type", 0}, {"thumbnailPathToWeb", thumbnail}};
}

}  // namespace

class GroupPictures : public GroupFixture {
protected:
    std::string osdGroupDir() { return CConfigure().getOsdGroupDir(0); }
    std::string tmpPictures() { return CConfigure().getTmpDir() + "/videoProcessor"; }
};

TEST_F(GroupPictures, AThumbnailIsRestoredOnlyIntoTheGroupsOsdDirectory) {
    const std::string inside = osdGroupDir() + "/id3";
    struct Case {
        const char* name;
        std::string thumbnail;
        bool kept;
    };
    // The path must be written in its canonical form: the third case leads to the same file as the
    // first but is refused for its dot-dot. The last case shows that a thumbnail needs a directory
    // of its own below the group's.
    const std::vector<Case> cases = {
        {"canonical directory of the group", inside + "/thumb.png", true},
        {"dot-dot leaving the group", osdGroupDir() + "/../outputGroup1/id3/thumb.png", false},
        {"dot-dot inside the group", inside + "/../id3/thumb.png", false},
        {"another group's directory", CConfigure().getOsdGroupDir(1) + "/id3/thumb.png", false},
        {"outside the data", root.path() + "/elsewhere/thumb.png", false},
        {"relative path", "id3/thumb.png", false},
        {"the group directory itself", osdGroupDir() + "/thumb.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.path() + "/elsewhere");
        // The saved copy is there in all cases, so an item that is dropped was refused for its
        // target path and not for want of a source.
        touch(groupDir(0) + "/osd/id3/thumb.png");
        ASSERT_TRUE(load(0, json{{"outputGroupInfo", {{"og_osd", json::array({osdItem(3, c.thumbnail)})}}}}));
        EXPECT_EQ(group(0)->osd().getOsdInfos(false).size(), c.kept ? 1u : 0u);
        // The case with dot-dot inside the group names the file that the first case restored, so
        // this check also asks that an earlier restore is gone by then.
        EXPECT_EQ(fs::exists(c.thumbnail), c.kept);
    }
}

TEST_F(GroupPictures, AnItemWithoutItsThumbnailCopyIsDroppedUnlessTheCanvasIsPlain) {
    const json item = osdItem(3, osdGroupDir() + "/id3/thumb.png");
    // No saved thumbnail is made in this test, so the restore finds nothing to copy and the item
    // is dropped. The second load differs only in its canvas type of 2, which keeps the same item.
    ASSERT_TRUE(load(0, json{{"outputGroupInfo", {{"og_osd", json::array({item})}}}}));
    EXPECT_TRUE(group(0)->osd().getOsdInfos(false).empty());
    ASSERT_TRUE(load(0, json{{"outputGroupInfo",
                              {{"OGCanvasType", {{"OGCanvasType_canvasType", 2}}}, {"og_osd", json::array({item})}}}}));
    EXPECT_EQ(group(0)->osd().getOsdInfos(false).size(), 1u);
}

TEST_F(GroupPictures, StoreCopiesOnlyOsdAndPictureDirectories) {
    const std::string osdThumb = osdGroupDir() + "/id1/thumb.png";
    const std::string foreign = root.path() + "/etc/secrets/thumb.png";
    touch(osdThumb);
    // The foreign file really exists, so the items that point to it are left out because of where
    // it lies, not because the copy found nothing.
    touch(foreign);
    SOGOsdInfo a;
    a.id = 1;
    a.flag = 0;
    a.thumbnailPath = osdThumb;
    SOGOsdInfo b = a;
    b.id = 2;
    b.thumbnailPath = foreign;
    SOGOsdInfo logo;
    logo.id = 5;
    logo.type = EOGOsdType_Logo;
    logo.flag = 0;
    logo.importPath = foreign;
    addGroup(0)->osd().setOsdInfos({a, b, logo});
    const json doc = store(0);
    const json& osd = doc["outputGroupInfo"]["og_osd"];
    ASSERT_EQ(osd.size(), 1u);
    EXPECT_EQ(osd[0]["id"], 1);
    // With its one logo left out, the family is written as null rather than as an empty array.
    EXPECT_TRUE(doc["outputGroupInfo"]["og_logo_info"].is_null());
    EXPECT_TRUE(fs::exists(groupDir(0) + "/osd/id1/thumb.png"));
    EXPECT_FALSE(fs::exists(groupDir(0) + "/osd/id2"));
    EXPECT_FALSE(fs::exists(groupDir(0) + "/logo/id5"));
}

// Each allocation of storing a group that holds OSD items (their texts and
// colours; their thumbnails gone, so the store drops them from the list)
// and a background picture
// failing in turn: the store throws or ends whole, and nothing it builds or
// drops tears down allocating (a failure landing in such a teardown, inside
// a destructor, ended the process).
TEST_F(GroupPictures, EachAllocationOfStoringAGroupWithOsdItemsFailingThrowsOrEndsWhole) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    SOGOsdInfo text;
    text.id = 1;
    text.flag = 0;
    text.textParam.faceName = "sans";
    text.textParam.fontColor.r = 200;
    text.textParam.backColor.b = 30;
    SOGOsdInfo second = text;
    second.id = 2;
    COutputGroup* stored = addGroup(0);
    stored->osd().setOsdInfos({text, second});
    SOGImageInfo picture;
    picture.id = 4;
    stored->osd().setBackgroundImages(1, {picture});
    uint64_t whole = 0;
    const testalloc::SSweep swept = testalloc::sweep(
        testalloc::EScope::ThisThread,
        [&] {
            (void)workboundary::attempt([&] {
                json doc;
                // Declared after the document, so it is destroyed first and releases the tree
                // before the document's own destructor runs, also when the store throws.
                const CJsonRelease<json> docGoes(doc);
                CStoreOutputGroupParam(*helper(), 0, groupDir(0)).storeParam(doc);
                // Counts the runs that got to the end. The sweep finishes with a run in which no
                // allocation fails, hence the check for at least one below.
                if (doc.contains("outputGroupInfo")) ++whole;
            });
        },
        [](const testalloc::SStep&) {}, 20000, 1, testalloc::strideOf(1));
    testalloc::print("group store", swept);
    EXPECT_TRUE(swept.completed);
    EXPECT_GE(whole, 1u);
}

TEST_F(GroupPictures, DeferredCopiesAreMadeLaterAndDropWhatFails) {
    SOGImageInfo picture;
    picture.id = 4;
    picture.flag = 0;
    picture.type = EOGImageType_Picture;
    SOGImageInfo other = picture;
    other.id = 5;
    addGroup(0)->osd().setBackgroundImages(1, {picture, other});
    // Only picture 4 gets a source; picture 5 has none, so its copy is the one that fails later.
    touch(tmpPictures() + "/bkg/imageId4/picture.bin");
    std::vector<SGroupResourceCopy> copies;
    json doc;
    CStoreOutputGroupParam storeLater(own.state, 0, groupDir(0));
    // The list has to be set before storeParam, which then queues the copies in it instead of
    // making them.
    storeLater.deferResourceCopies(&copies);
    storeLater.storeParam(doc);
    // Both copies are queued and both entries written, although the source of picture 5 is
    // missing: sources are not judged until the copies run.
    EXPECT_EQ(copies.size(), 2u);
    EXPECT_FALSE(fs::exists(groupDir(0) + "/bkg"));
    EXPECT_EQ(doc["outputGroupInfo"]["og_imageInfo"]["imageInfo"].size(), 2u);
    // Takes the document as well, because an entry whose copy fails is removed from it. The
    // document is therefore not final until this call returns: here it goes from 2 images to 1.
    CStoreOutputGroupParam::runResourceCopies(copies, doc);
    EXPECT_TRUE(fs::exists(groupDir(0) + "/bkg/imageId4/picture.bin"));
    ASSERT_EQ(doc["outputGroupInfo"]["og_imageInfo"]["imageInfo"].size(), 1u);
    EXPECT_EQ(doc["outputGroupInfo"]["og_imageInfo"]["imageInfo"][0]["image_id"], 4);
}

TEST_F(GroupPictures, TheQuickFileTravelsBesideTheGroup) {
    QuickFiles services;
    groupParams = &services;
    const std::string live = tmpPictures() + "/quickFile/ogComplexLayout/og0";
    touch(live + "/complexLayout.bin");
    services.registered = live + "/complexLayout.bin";
    addGroup(0);
    const json doc = store(0);
    EXPECT_TRUE(fs::exists(groupDir(0) + "/quickfile/id0/complexLayout.bin"));
    // With the live file gone, finding it again after the load proves that it came from the copy
    // beside the group.
    fs::remove_all(live);
    ASSERT_TRUE(load(0, doc));
    EXPECT_TRUE(fs::exists(live + "/complexLayout.bin"));
    ASSERT_EQ(services.restored.size(), 1u);
    EXPECT_EQ(services.restored[0].second, live + "/complexLayout.bin");

    services.registered = root.path() + "/elsewhere/complexLayout.bin";
    touch(services.registered);
    // The copy from the first store has to go, or the check below would find it and say nothing
    // about the second store.
    fs::remove_all(groupDir(0));
    store(0);
    EXPECT_FALSE(fs::exists(groupDir(0) + "/quickfile"));
}

// A quick file travels by its extent (a hole stays a hole) and only while it
// is no larger than a quick file can be: a larger one is neither saved nor
// restored from a package.
TEST_F(GroupPictures, AQuickFileTravelsByItsExtentAndWithinItsBound) {
    const auto allocated = [](const std::string& path) {
        struct stat st {};
        // st_blocks counts units of 512 bytes, so this is the space really taken up, not the
        // length. A failed stat gives the largest value, which makes a missing copy fail the
        // comparison below.
        return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : ~0ull;
    };
    QuickFiles services;
    groupParams = &services;
    const std::string live = tmpPictures() + "/quickFile/ogComplexLayout/og0/complexLayout.bin";
    const std::string saved = groupDir(0) + "/quickfile/id0/complexLayout.bin";
    touch(live);
    // Growing the one-byte file adds a hole rather than data on file systems that support them.
    // Its size is exactly the limit, which is still accepted; one byte more is refused further
    // down.
    fs::resize_file(live, kQuickFileMaxSize);
    services.registered = live;
    addGroup(0);
    const json doc = store(0);
    ASSERT_EQ(fs::file_size(saved), kQuickFileMaxSize);
    EXPECT_LE(allocated(saved), allocated(live)) << "the copy filled the hole";

    testsupport::LogCapture log;
    fs::resize_file(live, kQuickFileMaxSize + 1);
    fs::remove_all(groupDir(0));
    store(0);
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_TRUE(log.contains("more than a quick file can hold"));

    // Plants an oversized copy where a package would carry it, since the store above refused to
    // make one. The load still succeeds and leaves out just the quick file.
    touch(saved);
    fs::resize_file(saved, kQuickFileMaxSize + 1);
    fs::remove_all(fs::path(live).parent_path());
    ASSERT_TRUE(load(0, doc));
    EXPECT_TRUE(services.restored.empty());
    EXPECT_FALSE(fs::exists(live));
}

// A package's group brings its thumbnails and quick file back before the
// model's thread applies the group, and none of their copies and syncs runs
// on that thread (the main loop in the service): it only links the values.
TEST_F(GroupPictures, ALoadRestoresTheGroupsFilesBeforeTheApplyAndOffTheLoop) {
    QuickFiles services;
    groupParams = &services;
    const std::string thumbnail = osdGroupDir() + "/id3/thumb.png";
    const std::string live = tmpPictures() + "/quickFile/ogComplexLayout/og0/complexLayout.bin";
    touch(groupDir(0) + "/osd/id3/thumb.png");
    touch(groupDir(0) + "/quickfile/id0/complexLayout.bin");
    const json doc{{"outputGroupInfo", {{"og_osd", json::array({osdItem(3, thumbnail)})}}}};
    std::ofstream(groupDir(0) + "/ogParam_crc00000000.json") << doc.dump();

    testsupport::FileStepThreads steps;
    struct Seen {
        bool thumbnail;
        bool quickFile;
    };
    std::vector<Seen> atApply;
    // Plays the main loop: each turn runs on a new thread marked as the loop's, and first notes
    // which files are already in place. The join makes the loader wait for the turn, so atApply
    // needs no lock.
    testsupport::RunnerLoopDoor loop([&](const std::function<void()>& work) {
        std::thread loop([&] {
            platform::markLoopThread(std::this_thread::get_id());
            atApply.push_back({fs::exists(thumbnail), fs::exists(live)});
            work();
            // The mark is taken back before the thread ends, because a thread id may be reused and
            // a later worker could then pass for the loop.
            platform::markLoopThread(std::thread::id());
        });
        loop.join();
        return true;
    });
    CLoadOutputGroupParam loader(own.state, &loop, root.path() + "/work", &services);
    EXPECT_TRUE(loader.loadParam());
    steps.release();

    ASSERT_EQ(atApply.size(), 2u);  // the groups emptied, then group 0 applied
    EXPECT_TRUE(atApply[1].thumbnail);
    EXPECT_TRUE(atApply[1].quickFile);
    const std::vector<std::string> onLoop = steps.onLoop();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(onLoop.empty()) << onLoop.front();
    // Guards the check above: if no file step had been recorded at all, the list for the loop
    // would be empty too.
    EXPECT_GT(steps.offLoop(), 0u);
    ASSERT_NE(group(0), nullptr);
    EXPECT_EQ(group(0)->osd().getOsdInfos(false).size(), 1u);
    ASSERT_EQ(services.restored.size(), 1u);
    EXPECT_EQ(services.restored[0].second, live);
}

#ifndef NDEBUG
// A caller that applies a group on the main loop without restoring its files
// first would copy and sync there: caught at once.
TEST_F(GroupPictures, RestoringAGroupsFilesOnTheLoopAborts) {
    // This style starts the test program anew for the child instead of going on from a fork, which
    // matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The list is empty, so there is no thumbnail to copy: the abort comes from the thread the
    // load runs on, not from any work it finds.
    const json doc{{"outputGroupInfo", {{"og_osd", json::array()}}}};
    EXPECT_DEATH(
        {
            platform::markLoopThread(std::this_thread::get_id());
            load(0, doc);
        },
        "restoreResources: long work run on the main loop's thread");
}
#endif
