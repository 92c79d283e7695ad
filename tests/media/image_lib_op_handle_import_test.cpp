// The import jobs of the image library: op 2 writes and checks the file the
// host sent, op 7 hands it to the peer and ends the import in every outcome.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/loop/LoopDoor.h"
#include "media/ImageLibOpHandle.h"
#include "media/MediaWorkers.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "support/FakeCoreServices.h"
#include "support/FakePostChangeServices.h"
#include "support/FakeProtocolServices.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "params/save/SaveRequest.h"
#include "platform/WorkStop.h"
#include "media/MediaTestLinks.h"
#include "support/HandedLinks.h"
#include "util/Crc32.h"

namespace imageimporttest {

// Its address stands for the peer object; the value isn't used.
int g_importPeer = 0;
void noPause(std::chrono::milliseconds) {}

// The record's progress pairs, unpacked.
struct SImportProgress {
    int transferResult, transferProgress, processResult, processProgress;
};

// The record hands out the four figures as one 64-bit value, so they come from a single read and
// belong together. The bytes are copied over SFileOpProgress, which therefore can't be larger than
// eight bytes.
SImportProgress progressIn(const CDeviceSimulatorHelper& model) {
    SFileOpProgress p;
    const uint64_t v = model.getDeviceParam().getFileOpProgress();
    std::memcpy(static_cast<void*>(&p), &v, sizeof(p));
    return {p.transferResult, p.transferProgress, p.processResult, p.processProgress};
}

// Starts each test with an import already under way and a scripted peer behind the fake core. Jobs
// run on the test's own thread, so once process returns their files, progress and queued jobs can
// be checked without waiting.
struct ImageImport : ::testing::Test {
    testsupport::OwnModel own;  // first: the jobs refer to it
    testsupport::TempDataRoot root;
    testsupport::FakeCoreServices core;
    testsupport::FakePostChangeServices post;
    testsupport::FakeProtocolServices protocol;
    CInlineLoopDoor loop;
    testsupport::LogCapture log;
    std::string origin;
    std::vector<std::string> requests;
    // How the peer answers an add: -1 silent, 0 success, else the failure reason.
    int verdict = 0;

    // How the case's jobs wait between polls of the peer.
    void (*pause)(std::chrono::milliseconds) = noPause;

    // Built anew for each job, so a pause changed in the middle of a test holds from the next job
    // on.
    SMediaLinks links() {
        SMediaLinks handed = mediatest::linksFor({.core = &core, .protocol = &protocol}, own.state, loop, core, post);
        handed.libraryPause = pause;
        return handed;
    }

    ImageImport() {
        origin = SImageLibInfo::storageDir() + "/origin";
        std::filesystem::create_directories(origin);
        importLib().clear();
        importLib().resetUpdateState();
        SImageLibState state;
        state.originImageDirPath = origin;
        importLib().setLibInfo(state);
        // An import is marked in two places, the library record and the device work status. Both
        // are set here because importEnded wants to see both cleared.
        importLib().setImporting(1);
        own.state.setDeviceWorkStatus(EDeviceWorkStatus_ImageLibImport, true);
        // The peer counts as present when object 15 resolves to something other than null.
        protocol.byObject = [](int object) -> void* { return object == 15 ? &g_importPeer : nullptr; };
        core.onSendRaw = [this](const FrameWrapperPtr& f) {
            // The request's text starts 8 bytes into the frame and runs to its end.
            const std::string text(reinterpret_cast<const char*>(f->data) + 8, static_cast<size_t>(f->bufferSize) - 8);
            requests.push_back(text);
            if (text.find("add_newImageList") != std::string::npos) {
                // Leaves before addUpdateDone, so the add gets neither a verdict nor a sign that
                // an answer came. The other requests are answered even then.
                if (verdict < 0) return;
                if (verdict == 0) {
                    // Success gives the new image the id 9, which the follow-up requests and the
                    // upload then name.
                    importLib().addPendingId(9);
                    importLib().setImportFileId("a.jpg", 0);
                } else {
                    // Verdict 4 is stored as 12 and any other failure as 1; the job takes the
                    // stored number over as its processing result.
                    importLib().setImportFileId("a.jpg", verdict == 4 ? 12 : 1);
                }
            }
            // Tells the waiting job that an answer has been stored. It comes last, so the record
            // is complete by then.
            importLib().addUpdateDone();
        };
    }

    SImageLibInfo& importLib() { return own.state.getDeviceParam().getImageLibInfo(); }
    SImportProgress fileProgress() const { return progressIn(own.state); }

    // Runs op 2 with the whole file already collected. A file that passes the check leaves its
    // op-7 job in core.jobs.
    void runImport(const std::string& name, const std::string& bytes, uint32_t crc) {
        std::vector<uint8_t> piece(20, 0);
        // The CRC sits in bytes 16 to 19, lowest byte first: 0x12345678 becomes 78 56 34 12.
        for (int i = 0; i < 4; ++i) piece[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
        SImageLibImport collected;
        collected.fileName = name;
        collected.length = static_cast<uint32_t>(bytes.size());
        collected.buffer.reset(new uint8_t[bytes.size()]);
        std::memcpy(collected.buffer.get(), bytes.data(), bytes.size());
        auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpImportFile, std::array<uint8_t, 12>{},
            SReplyTarget{.channel = 12, .requestId = 1});
        job->setImport(piece, std::move(collected));
        CImageLibWork(links()).process(job);
    }
    // Runs the op-7 job op 2 queued.
    void runQueuedAdd() {
        // A failed ASSERT leaves just this helper and the test goes on, so the checks after the
        // call still run.
        ASSERT_EQ(core.jobs.size(), 1u);
        auto job = core.jobs[0];
        // Emptied before the job runs, so what the queue holds afterwards was put there by the add
        // itself.
        core.jobs.clear();
        CImageLibWork(links()).process(job);
    }
    // A failed CRC check: transfer and processing 2 at 10000, the import over.
    void expectFailedCheckEndedTheImport() {
        const SImportProgress p = fileProgress();
        EXPECT_EQ(p.transferResult, 2);
        EXPECT_EQ(p.transferProgress, 10000);
        EXPECT_EQ(p.processResult, 2);
        EXPECT_EQ(p.processProgress, 10000);
        EXPECT_TRUE(importEnded());
    }
    bool importEnded() {
        return !own.state.getDeviceWorkStatus(EDeviceWorkStatus_ImageLibImport) &&
               importLib().isImporting() == 0;
    }
};

uint32_t crcOfText(const std::string& s) { return CCrc32().update(s.data(), static_cast<uint32_t>(s.size()), true); }

// A file that is missing or can't be opened reads as an empty string, so compare with text that
// isn't empty to know that it exists.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because a directory is listed in no fixed order. Hidden names are listed too, so a
// temporary file left behind shows up.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace imageimporttest

using namespace imageimporttest;

// The library file of the imported name stays as it was until the new
// bytes are known good; then they take its place whole, with mode 0644.
TEST_F(ImageImport, ACrcMismatchLeavesTheLibraryFileAndEndsTheImport) {
    std::ofstream(origin + "/a.jpg") << "the image before";
    // Flipping one bit makes the CRC differ from the right one whatever its value is.
    runImport("a.jpg", "picture", crcOfText("picture") ^ 1);
    EXPECT_EQ(contentOf(origin + "/a.jpg"), "the image before");
    EXPECT_EQ(namesIn(origin), std::vector<std::string>{"a.jpg"}) << "nothing else left behind";
    expectFailedCheckEndedTheImport();
    EXPECT_TRUE(core.jobs.empty());

    runImport("a.jpg", "picture", crcOfText("picture"));
    EXPECT_EQ(contentOf(origin + "/a.jpg"), "picture");
    EXPECT_EQ(namesIn(origin), std::vector<std::string>{"a.jpg"});
    // The comparison is for equality, so a permission too many fails as well as one too few.
    EXPECT_EQ(std::filesystem::status(origin + "/a.jpg").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// The origin directory the record holds is written only inside the
// library's storage and never through a link: an import to a directory
// elsewhere, through a linked directory or onto a linked name changes
// nothing outside.
TEST_F(ImageImport, ImportsStayInsideTheLibraryStorage) {
    const std::string outside = root.path() + "/outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/kept") << "outside";
    // Three ways out of the storage: a link in place of the file, a link in place of the
    // directory, and a second name for the same file. All lead to the one file whose content is
    // checked after each case.
    std::filesystem::create_symlink(outside + "/kept", origin + "/linked.jpg");
    std::filesystem::create_symlink(outside, SImageLibInfo::storageDir() + "/linkedDir");
    std::filesystem::create_hard_link(outside + "/kept", origin + "/hard.jpg");
    struct Case {
        std::string dir;
        std::string name;
        bool stored;
    };
    const Case cases[] = {
        {outside, "kept", false},
        {SImageLibInfo::storageDir() + "/linkedDir", "kept", false},
        {origin, "linked.jpg", true},  // the link itself is replaced, not written through
        {origin, "hard.jpg", true},    // and so is a hard link: the new file has one link
    };
    for (const Case& c : cases) {
        SImageLibState state;
        state.originImageDirPath = c.dir;
        importLib().setLibInfo(state);
        own.state.setDeviceWorkStatus(EDeviceWorkStatus_ImageLibImport, true);
        // A stored file queues an add, which this test doesn't run; it is dropped so that it can't
        // pile up over the cases.
        core.jobs.clear();
        runImport(c.name, "picture", crcOfText("picture"));
        EXPECT_EQ(fileProgress().transferResult, c.stored ? 0 : 2) << c.dir << "/" << c.name;
        EXPECT_EQ(contentOf(outside + "/kept"), "outside") << c.dir << "/" << c.name;
        // Listing the directory as well catches a new file put next to the old one, which the
        // content check would miss.
        EXPECT_EQ(namesIn(outside), std::vector<std::string>{"kept"}) << c.dir << "/" << c.name;
    }
    EXPECT_FALSE(std::filesystem::is_symlink(origin + "/linked.jpg"));
    EXPECT_EQ(contentOf(origin + "/linked.jpg"), "picture");
    EXPECT_EQ(contentOf(origin + "/hard.jpg"), "picture");
    // Both names shared one file at first, a count of 2. Replacing the library's name with a new
    // file leaves one link on each side, while writing in place would have kept the count and
    // changed the content outside.
    EXPECT_EQ(std::filesystem::hard_link_count(origin + "/hard.jpg"), 1u);
    EXPECT_EQ(std::filesystem::hard_link_count(outside + "/kept"), 1u);
}

// A file that cannot be read back never passes the check, even against the
// CRC of no bytes at all (0), which a read of nothing would give.
TEST_F(ImageImport, AnUnreadableFileFailsTheCrcCheck) {
    std::filesystem::create_directories(origin + "/a.jpg");  // neither writable nor readable as a file
    runImport("a.jpg", "picture", 0);
    expectFailedCheckEndedTheImport();
    EXPECT_TRUE(core.jobs.empty()) << "nothing goes to the peer";
    EXPECT_TRUE(requests.empty());
}

TEST_F(ImageImport, ANameWithPathPartsIsRefusedBeforeAnythingIsWritten) {
    for (const std::string& name : std::vector<std::string>{"../a.jpg", "sub/a.jpg", "a\\b.jpg", "a\x01.jpg", ""}) {
        // The refusal before this one ended the import, so it is marked as running again;
        // otherwise the check below would pass without the job doing anything.
        own.state.setDeviceWorkStatus(EDeviceWorkStatus_ImageLibImport, true);
        runImport(name, "picture", crcOfText("picture"));
        EXPECT_EQ(fileProgress().transferResult, 2) << name;
        EXPECT_TRUE(importEnded()) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/a.jpg"));
    // Names with a backslash or a control character are valid file names on Linux, so without the
    // refusal they would turn up in this directory.
    EXPECT_TRUE(std::filesystem::is_empty(origin));
}

TEST_F(ImageImport, AMatchGoesToThePeerAndItsVerdictEndsTheImport) {
    runImport("a.jpg", "picture", crcOfText("picture"));
    EXPECT_TRUE(std::filesystem::exists(origin + "/a.jpg"));
    EXPECT_EQ(fileProgress().transferResult, 0);
    // Storing and adding are two jobs: the first leaves the file checked and in place, and the
    // peer hears of it when the second one runs.
    runQueuedAdd();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], R"({"commandType":"ImageLib","data":{"imageNameList":["a.jpg"]},"subCommand":"add_newImageList"})");
    EXPECT_EQ(requests.size(), 4u) << "then the library, the new image's details and thumbnails";
    EXPECT_EQ(fileProgress().processResult, 0);
    EXPECT_EQ(fileProgress().processProgress, 10000);
    EXPECT_TRUE(importEnded());
    const auto lines = post.lines();
    // The upload names id 9, which the peer put into the pending list with its answer, so the
    // hosts are told about the new image alone.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "upload blocks 2737,2993,3505 ids 9"), lines.end());

    struct Case {
        int verdict;
        uint8_t result;
    };
    // A verdict of the peer comes through as the number it stored, 12 here. Without one the job
    // ends by itself with result 1.
    for (const Case c : {Case{4, 12}, Case{-1, 1}}) {
        verdict = c.verdict;
        // Clearing the record removes what the round before stored, so an old verdict can't be
        // taken for a new one. The origin directory has to be set again afterwards.
        importLib().clear();
        SImageLibState state;
        state.originImageDirPath = origin;
        importLib().setLibInfo(state);
        own.state.setDeviceWorkStatus(EDeviceWorkStatus_ImageLibImport, true);
        runImport("a.jpg", "picture", crcOfText("picture"));
        runQueuedAdd();
        EXPECT_EQ(fileProgress().processResult, c.result) << c.verdict;
        EXPECT_EQ(fileProgress().processProgress, 10000);
        EXPECT_TRUE(importEnded());
    }
}

TEST_F(ImageImport, TheStoreStepAloneTheDeleteAndUnknownOpsOnlyDoTheirPart) {
    SImageLibImport collected;
    collected.fileName = "b.jpg";
    collected.length = 3;
    collected.buffer.reset(new uint8_t[3]{'x', 'y', 'z'});
    auto store = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpStoreFile, std::array<uint8_t, 12>{},
        SReplyTarget{.channel = 12, .requestId = 1});
    // The first argument, which carries the CRC for op 2, is empty: this op stores the file
    // without a check.
    store->setImport({}, std::move(collected));
    CImageLibWork(links()).process(store);
    EXPECT_TRUE(std::filesystem::exists(origin + "/b.jpg"));
    EXPECT_TRUE(core.jobs.empty()) << "no check, no hand-over";
    // Neither op touches the peer, so the log lines are what shows which branch each one took.
    for (uint8_t op : {uint8_t{5}, uint8_t{6}}) {
        CImageLibWork(links()).process(
            std::make_shared<CImageLibOpHandle>(op, std::array<uint8_t, 12>{},
                SReplyTarget{.channel = 12, .requestId = 1}));
    }
    EXPECT_TRUE(log.contains("CImageLibOpHandle deleteFile run!"));
    EXPECT_TRUE(log.contains("CImageLibOpHandle nothing run!"));
    EXPECT_TRUE(requests.empty());
}

namespace imageimporttest {

// Counts the waits of the add instead of sleeping them.
std::atomic<int> g_addPauses{0};
void countingPause(std::chrono::milliseconds) { ++g_addPauses; }

// The add waits for the peer's verdict up to some 90 s; a stop ends that
// wait at its next step, and the import still ends (no verdict: result 1).
TEST_F(ImageImport, AStopEndsTheAddsWaitForASilentPeer) {
    verdict = -1;
    const std::string bytes = "jpeg bytes";
    runImport("a.jpg", bytes, crcOfText(bytes));
    g_addPauses = 0;
    // Set after the import and before the add. links() reads it when the add's worker is built, so
    // the counter holds the add's waits and no others.
    pause = countingPause;
    {
        // The stop is in force for this block alone and is lifted when it ends.
        platform::ScopedWorkStop stop;
        runQueuedAdd();
    }
    // One pause means that the job looked for the stop right after its first wait; without the
    // stop it would go on polling until its time is up.
    EXPECT_EQ(g_addPauses.load(), 1) << "the add went on waiting after the stop";
    EXPECT_TRUE(importEnded());
    EXPECT_EQ(fileProgress().processResult, 1);
    EXPECT_TRUE(log.contains("the service stops, a.jpg ends without the peer's verdict"));
}

}  // namespace imageimporttest
