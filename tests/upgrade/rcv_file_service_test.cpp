// Receiving-card parameter files: import from a USB-disk directory, delete,
// and send or save through the simulated device library, with the state the
// hosts read at each upload.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <filesystem>
#include <functional>
#include <fstream>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/threads/ThreadLaunch.h"
#include "model/state/RcvFileInfo.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "platform/WorkBoundary.h"
#include "support/FailingAlloc.h"
#include "support/FakeModelServices.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "upgrade/RcvFileService.h"

// The heap's replacement (support/FailingAlloc.h) fails the next big
// allocation and counts the big ones. ThreadSanitizer's runtime keeps the
// global operator new to itself: these cases need another build.
#if defined(__SANITIZE_THREAD__)
#define RCV_FILES_NO_HEAP_ARM 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RCV_FILES_NO_HEAP_ARM 1
#endif
#endif

namespace rcvfilestest {

namespace fs = std::filesystem;

// What block 0x008F would show at each counts upload.
struct SRcvSeen {
    uint32_t importState;
    uint32_t importProgress;
    uint32_t saveProgress;
    uint16_t inDevice;
};

class RcvUploadRecorder : public testsupport::FakeModelServices {
public:
    explicit RcvUploadRecorder(CRcvFileInfo& files) : m_files(files) {}
    void requestUpload(const SUploadRequest& r) override {
        if (r.kind != EUploadKind::RcvFileBlocks) return;
        std::lock_guard<std::mutex> lock(m_seenMutex);
        if (r.item == 2) {
            ++nameUploads;
            return;
        }
        seen.push_back({m_files.getImportState(), m_files.getImportProgress(), m_files.getSaveProgress(),
                        m_files.getRcvFileCntInDevice()});
    }
    std::vector<uint32_t> saveProgress() const {
        std::vector<uint32_t> out;
        for (const SRcvSeen& s : seen) out.push_back(s.saveProgress);
        return out;
    }
    std::vector<uint32_t> importProgress() const {
        std::vector<uint32_t> out;
        for (const SRcvSeen& s : seen) out.push_back(s.importProgress);
        return out;
    }

    std::vector<SRcvSeen> seen;
    int nameUploads = 0;

private:
    std::mutex m_seenMutex;
    CRcvFileInfo& m_files;
};

struct SRcvPacket {
    uint16_t port;
    std::vector<uint8_t> bytes;
};

class RcvFilesTest : public ::testing::Test {
protected:
    RcvFilesTest()
        : service({.files = &files,
                   .effects = &uploads,
                   .mountPoint = [this] { return disk; },
                   .sendPacket =
                       [this](uint16_t port, const uint8_t* data, size_t length) {
                           packets.push_back({port, std::vector<uint8_t>(data, data + length)});
                       },
                   .pauseCapture = [this](int ms) { pauses.push_back(ms); }}) {}

    void putOnDisk(const std::string& kind, const std::string& name, const std::string& content = "x") const {
        fs::create_directories(disk + "/" + kind);
        std::ofstream(disk + "/" + kind + "/" + name, std::ios::binary) << content;
    }
    void putInDevice(const std::string& dir, const std::string& name, const std::string& content) const {
        fs::create_directories(platform::resolvePath(dir));
        std::ofstream(platform::resolvePath(dir) + name, std::ios::binary) << content;
    }
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (uint16_t id : files.getRcvFileIdsInDevice()) {
            std::string name;
            files.getRcvFileNameById(id, name);
            names.push_back(name);
        }
        return names;
    }
    uint16_t idOf(const std::string& wanted) {
        for (uint16_t id : files.getRcvFileIdsInDevice()) {
            std::string name;
            if (files.getRcvFileNameById(id, name) && name == wanted) return id;
        }
        ADD_FAILURE() << wanted << " is not stored";
        return 0xFFFF;
    }

    testsupport::TempDataRoot root;
    platform::ScopedWaitPercent noWaits{0};
    std::string disk = root.path() + "/mnt/media_rw/disk";
    CRcvFileInfo files;
    RcvUploadRecorder uploads{files};
    std::vector<SRcvPacket> packets;
    std::vector<int> pauses;
    CRcvFileService service;
};

TEST_F(RcvFilesTest, ImportStopsWhenThirtyTwoFilesAreStored) {
    for (int i = 0; i < 30; ++i) putOnDisk("rcvcmd", "c" + std::to_string(i) + ".rcvcmd");
    for (int i = 0; i < 10; ++i) putOnDisk("rcvbp", "b" + std::to_string(i) + ".rcvbp");
    putOnDisk("rcvcmd", "wrong.rcvbp");  // a kind in the other kind's directory is not listed
    carryOutModelEffects(uploads, files.onUDiskMounted(CRcvFileInfo::listUDisk(disk)));
    EXPECT_EQ(files.getRcvFileCntInUdisk(), 40);
    EXPECT_EQ(files.getImportState(), CRcvFileInfo::kImportIdle);

    testsupport::LogCapture log;
    service.importRecieveCardParamFile();
    service.waitForJobs();
    EXPECT_EQ(files.getRcvFileCntInDevice(), 32);
    EXPECT_TRUE(log.contains("importRecieveCardParamFileFun rcvfile RcvFileCntInDevice(rcvbp) is Full"));
    EXPECT_TRUE(log.contains("importRecieveCardParamFileFun rcvfile rcvcmdFilesCnt=30 rcvbpFilesCnt=10 rcvfileInDevice=0"));
    EXPECT_EQ(files.getImportState(), CRcvFileInfo::kImportEnded);
    EXPECT_EQ(files.getImportProgress(), 100u);
    ASSERT_FALSE(uploads.seen.empty());
    EXPECT_EQ(uploads.seen.back().importState, CRcvFileInfo::kImportEnded);
    EXPECT_EQ(uploads.seen.back().importProgress, 100u);
    // Every stored name has its file in the device.
    for (const std::string& name : storedNames()) {
        const bool cmd = name.ends_with(".rcvcmd");
        EXPECT_TRUE(fs::exists(platform::resolvePath(cmd ? CRcvFileInfo::kRcvCmdDir : CRcvFileInfo::kRcvBpDir) + name))
            << name;
    }
}

TEST_F(RcvFilesTest, ImportCountsProgressKeepsIdsAndStoresOnlyGoodCopies) {
    putOnDisk("rcvcmd", "a.rcvcmd", "one");
    putOnDisk("rcvcmd", "gone.rcvcmd");
    putOnDisk("rcvbp", "p.rcvbp");
    putOnDisk("rcvbp", "q.rcvbp");
    carryOutModelEffects(uploads, files.onUDiskMounted(CRcvFileInfo::listUDisk(disk)));
    carryOutModelEffects(uploads, files.onUDiskMounted(CRcvFileInfo::listUDisk(disk)));  // the watcher and the start-up scan may both report it
    EXPECT_EQ(files.getRcvFileCntInUdisk(), 4);
    fs::remove(disk + "/rcvcmd/gone.rcvcmd");  // listed, but its copy fails

    uploads.seen.clear();
    service.importRecieveCardParamFileFun();
    std::vector<std::string> names = storedNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.rcvcmd", "p.rcvbp", "q.rcvbp"}));
    // Each file counts what was done before it; the end reports 100.
    EXPECT_EQ(uploads.importProgress(), (std::vector<uint32_t>{0, 25, 50, 75, 100}));
    const uint16_t idA = idOf("a.rcvcmd");

    // The same disk again: copied over, no second entry, same id.
    putOnDisk("rcvcmd", "a.rcvcmd", "two");
    service.importRecieveCardParamFileFun();
    EXPECT_EQ(files.getRcvFileCntInDevice(), 3);
    EXPECT_EQ(idOf("a.rcvcmd"), idA);
    EXPECT_EQ(root.readFile(std::string(CRcvFileInfo::kRcvCmdDir) + "a.rcvcmd"), "two");

    carryOutModelEffects(uploads, files.onUDiskRemoved());
    EXPECT_EQ(files.getRcvFileCntInUdisk(), 0);
    EXPECT_EQ(files.getImportState(), CRcvFileInfo::kImportIdle);
    EXPECT_EQ(files.getImportProgress(), 0u);
}

TEST_F(RcvFilesTest, DeleteRemovesTheFileOrRefreshesTheLists) {
    putInDevice(CRcvFileInfo::kRcvCmdDir, "a.rcvcmd", "x");
    files.setRcvFile(1, "a.rcvcmd");
    files.setRcvFile(2, "noext");
    files.setRcvFile(3, "c.txt");
    struct {
        uint16_t id;
        int uploads;  // name-block uploads expected
        bool stillStored;
    } const cases[] = {
        {1, 1, false},   // stored: file removed, id erased
        {9, 1, false},   // not stored: nothing removed, lists pushed again
        {2, 0, true},    // no extension: logged, nothing changes
        {3, 0, true},    // another kind: nothing changes
    };
    for (const auto& c : cases) {
        const int before = uploads.nameUploads;
        service.deleteRecieveCardParamFile(c.id);
        std::string name;
        EXPECT_EQ(files.getRcvFileNameById(c.id, name), c.stillStored) << c.id;
        EXPECT_EQ(uploads.nameUploads - before, c.uploads) << c.id;
    }
    EXPECT_FALSE(fs::exists(platform::resolvePath(CRcvFileInfo::kRcvCmdDir) + "a.rcvcmd"));
}

TEST_F(RcvFilesTest, SaveSendsThePacketsThenTheItemsWithProgress) {
    // 10 save items of 1536 bytes; the same bytes make 8 send packets.
    std::string content(10 * 1536, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i / 1536);
    putInDevice(CRcvFileInfo::kRcvBpDir, "s.rcvbp", content);
    files.setRcvFile(4, "s.rcvbp");

    testsupport::LogCapture log;
    service.saveRecieveCardParamFile(4);
    service.waitForJobs();
    EXPECT_TRUE(log.contains("saveRecieveCardParamFile: rcvfile ID=4 name=s.rcvbp save"));
    ASSERT_EQ(packets.size(), 18u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(packets[i].bytes.size(), i < 7 ? 2048u : 15360u - 7 * 2048u);
    for (size_t i = 8; i < 18; ++i) {
        EXPECT_EQ(packets[i].port, 0xFFFF);
        ASSERT_EQ(packets[i].bytes.size(), 1536u);
        EXPECT_EQ(packets[i].bytes[0], i - 8);
    }
    EXPECT_EQ(pauses, std::vector<int>(18, CRcvFileService::kCapturePauseMs));
    EXPECT_EQ(uploads.saveProgress(), (std::vector<uint32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_FALSE(files.isSending());

    // The library names the port of the save items (its low 16 bits); the send
    // packets always go to every port.
    putInDevice(CRcvFileInfo::kRcvBpDir, "s.rcvbp", "#rcvsim count=2 port=65539\n");
    packets.clear();
    service.sendAndSaveRcvFileToRcvFun(platform::resolvePath(CRcvFileInfo::kRcvBpDir) + "s.rcvbp");
    std::vector<uint16_t> ports;
    for (const SRcvPacket& p : packets) ports.push_back(p.port);
    EXPECT_EQ(ports, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 3, 3}));
}

TEST_F(RcvFilesTest, LibraryFailuresAndOversizeOutputAreHandled) {
    constexpr size_t kAny = 0;
    struct {
        const char* file;
        const char* log;
        size_t packets;
        size_t firstLen;  // kAny: not checked
        size_t lastLen;
        bool saveFails;
    } const cases[] = {
        {"#rcvsim init=-3\n", "saveRcvFileToRcvFun rcvfile KeskReceiverRcvParamInitFromFile error, hr = -3", 0, kAny, kAny,
         true},
        {"#rcvsim send=-2 count=2\n", "sendRcvFileToRcvFun rcvfile KeskReceiverGetSendCMDData error, hr = -2", 2, 8, 8,
         false},
        {"#rcvsim save=-4 count=2\n", "saveRcvFileToRcvFun rcvfile KeskReceiverGetSaveCMDData error, hr = -4", 2, 8, 8,
         true},
        // The library's counts and lengths never lead past the room given.
        {"#rcvsim count=5000 length=99999\n", "end save rcv param", 2 * 4096, 2048, 1536, false},
        {"#rcvsim count=-5 length=-7\n", "end save rcv param", 0, kAny, kAny, false},
        {"#rcvsim count=3 length=-7\n", "end save rcv param", 6, kAny, kAny, false},
    };
    const std::string path = platform::resolvePath(CRcvFileInfo::kRcvCmdDir) + "f.rcvcmd";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        putInDevice(CRcvFileInfo::kRcvCmdDir, "f.rcvcmd", c.file);
        packets.clear();
        testsupport::LogCapture log;
        service.sendAndSaveRcvFileToRcvFun(path);
        EXPECT_TRUE(log.contains(c.log));
        ASSERT_EQ(packets.size(), c.packets);
        for (const SRcvPacket& p : packets) EXPECT_LE(p.bytes.size(), 2048u);
        if (c.firstLen != kAny) {
            EXPECT_EQ(packets.front().bytes.size(), c.firstLen);
        }
        if (c.lastLen != kAny) {
            EXPECT_EQ(packets.back().bytes.size(), c.lastLen);
        }
        EXPECT_FALSE(files.isSending());
        EXPECT_EQ(files.getSaveProgress(), c.saveFails ? 0u : 100u);
    }
}

TEST_F(RcvFilesTest, OneSendOrSaveAtATimeAndUnknownIdsAreLogged) {
    putInDevice(CRcvFileInfo::kRcvCmdDir, "a.rcvcmd", "abc");
    files.setRcvFile(1, "a.rcvcmd");
    files.setRcvFile(2, "noext");
    ASSERT_TRUE(files.tryBeginSending());
    testsupport::LogCapture log;
    service.sendRecieveCardParamFile(1);
    service.saveRecieveCardParamFile(1);
    service.waitForJobs();
    EXPECT_TRUE(packets.empty());
    EXPECT_TRUE(log.contains(" sendRcvFileToRcvFun rcvfile sending"));
    EXPECT_TRUE(log.contains(" saveRcvFileToRcvFun rcvfile saving"));
    files.endSending();

    service.sendRecieveCardParamFile(7);
    service.saveRecieveCardParamFile(2);
    service.waitForJobs();
    EXPECT_TRUE(log.contains("sendRecieveCardParamFile: rcvfile 7 not exist"));
    EXPECT_TRUE(log.contains("saveRecieveCardParamFile: rcvfile 2 not exist"));
    EXPECT_TRUE(packets.empty());

    service.sendRecieveCardParamFile(1);
    service.waitForJobs();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_TRUE(uploads.seen.empty());  // a send reports no progress
}

TEST_F(RcvFilesTest, AStartUpListingGivesIdsFromZeroCommandFilesFirst) {
    putInDevice(CRcvFileInfo::kRcvBpDir, "b.rcvbp", "x");
    putInDevice(CRcvFileInfo::kRcvCmdDir, "c.rcvcmd", "x");
    putInDevice(CRcvFileInfo::kRcvCmdDir, "ignored.txt", "x");
    const CRcvFileInfo::SListing first = files.loadRcvFileInDevice(CRcvFileInfo::listDevice());
    carryOutModelEffects(uploads, first.effects);
    EXPECT_TRUE(first.listed);
    std::string name;
    ASSERT_EQ(files.getRcvFileIdsInDevice(), (std::vector<uint16_t>{0, 1}));
    EXPECT_TRUE(files.getRcvFileNameById(0, name));
    EXPECT_EQ(name, "c.rcvcmd");
    EXPECT_TRUE(files.getRcvFileNameById(1, name));
    EXPECT_EQ(name, "b.rcvbp");
    EXPECT_EQ(uploads.nameUploads, 1);

    // Without rcvbp files the listing reports false; ids go on, never reused.
    fs::remove(platform::resolvePath(CRcvFileInfo::kRcvBpDir) + "b.rcvbp");
    const CRcvFileInfo::SListing second = files.loadRcvFileInDevice(CRcvFileInfo::listDevice());
    carryOutModelEffects(uploads, second.effects);
    EXPECT_FALSE(second.listed);
    EXPECT_EQ(files.getRcvFileIdsInDevice(), (std::vector<uint16_t>{2}));
}

TEST_F(RcvFilesTest, ShutdownCutsALongSaveShortAndJoinsIt) {
    putInDevice(CRcvFileInfo::kRcvBpDir, "slow.rcvbp", "#rcvsim count=3 delay=600000\n");
    files.setRcvFile(5, "slow.rcvbp");
    std::promise<void> firstItem;
    std::atomic<int> sent{0};
    CRcvFileService slow({.files = &files,
                          .effects = &uploads,
                          .sendPacket =
                              [&](uint16_t, const uint8_t*, size_t) {
                                  if (++sent == 4) firstItem.set_value();  // 3 send packets, then item 0
                              },
                          .pauseCapture = [](int) {}});
    platform::ScopedWaitPercent fullWaits(100);
    slow.saveRecieveCardParamFile(5);
    firstItem.get_future().wait();
    slow.shutdown();  // would wait out the item's 600 s pause if it were not cut short
    EXPECT_EQ(sent.load(), 4);
    EXPECT_FALSE(files.isSending());
    slow.saveRecieveCardParamFile(5);  // nothing starts after shutdown
    slow.waitForJobs();
    EXPECT_EQ(sent.load(), 4);
}

// A request whose thread cannot be made is lost alone: its line is written,
// nothing runs for it, and the next request runs.
TEST_F(RcvFilesTest, ARequestWithoutAThreadIsLoggedAndTheNextOneRuns) {
    putOnDisk("rcvcmd", "a.rcvcmd", "one");
    carryOutModelEffects(uploads, files.onUDiskMounted(CRcvFileInfo::listUDisk(disk)));
    testsupport::LogCapture log;
    threadlaunch::failNext(1);
    service.importRecieveCardParamFile();
    service.waitForJobs();
    EXPECT_TRUE(log.contains("receiving-card files: no thread for the request"));
    EXPECT_EQ(files.getRcvFileCntInDevice(), 0);
    service.importRecieveCardParamFile();
    service.waitForJobs();
    EXPECT_EQ(files.getRcvFileCntInDevice(), 1);
}

#ifndef RCV_FILES_NO_HEAP_ARM
constexpr size_t kBig = 4u << 20;

// A send whose buffer cannot be taken (the heap is out) fails alone: its
// line, the busy mark cleared, the process alive; the save asked next runs
// whole. The buffers are taken once and reused: a later send and save take
// no big allocation, so a heap still short then costs them nothing.
TEST_F(RcvFilesTest, AJobWhoseBufferCannotBeTakenFailsAloneAndTheBuffersAreTakenOnce) {
    putInDevice(CRcvFileInfo::kRcvCmdDir, "a.rcvcmd", "abc");
    files.setRcvFile(1, "a.rcvcmd");
    testsupport::LogCapture log;
    const workboundary::SCounts before = workboundary::counts();
    testalloc::failNextOfAtLeast(kBig);
    service.sendRecieveCardParamFile(1);
    service.waitForJobs();
    EXPECT_FALSE(testalloc::sizedFailurePending()) << "the send took no big buffer";
    EXPECT_EQ(workboundary::counts().outOfMemory - before.outOfMemory, 1u);
    EXPECT_TRUE(log.contains("receiving-card file job failed: out of memory"));
    EXPECT_TRUE(packets.empty());
    EXPECT_FALSE(files.isSending());

    testalloc::countOfAtLeast(kBig);
    service.saveRecieveCardParamFile(1);
    service.waitForJobs();
    EXPECT_EQ(packets.size(), 2u);  // the send's packet, then the save's item
    EXPECT_EQ(files.getSaveProgress(), 100u);
    EXPECT_TRUE(log.contains("saveRcvFileToRcvFun rcvfile " + platform::resolvePath(CRcvFileInfo::kRcvCmdDir) +
                             "a.rcvcmd end save rcv param"));
    EXPECT_EQ(testalloc::countedOfAtLeast(), 2u);

    testalloc::failNextOfAtLeast(kBig);
    service.saveRecieveCardParamFile(1);
    service.waitForJobs();
    testalloc::failNextOfAtLeast(0);
    EXPECT_EQ(packets.size(), 4u);
    EXPECT_EQ(testalloc::countedOfAtLeast(), 2u);
    testalloc::countOfAtLeast(0);
    EXPECT_EQ(workboundary::counts().outOfMemory - before.outOfMemory, 1u);
}

// Each allocation of a send-and-save, then of an import, failing in turn
// (on the thread that runs it, inside the boundary its job thread gives):
// the job ends out of memory or whole, the busy mark is cleared, no file in
// the device holds less than its source, and the next job runs whole.
TEST_F(RcvFilesTest, EachAllocationOfASendOrAnImportFailingFailsThatJobAlone) {
    putInDevice(CRcvFileInfo::kRcvBpDir, "s.rcvbp", "#rcvsim count=2\n");
    files.setRcvFile(1, "s.rcvbp");
    const std::string sendPath = platform::resolvePath(CRcvFileInfo::kRcvBpDir) + "s.rcvbp";
    const std::string content(3000, 'c');
    putOnDisk("rcvcmd", "a.rcvcmd", content);
    putOnDisk("rcvbp", "b.rcvbp", content);
    carryOutModelEffects(uploads, files.onUDiskMounted(CRcvFileInfo::listUDisk(disk)));
    service.sendAndSaveRcvFileToRcvFun(sendPath);  // the rooms are taken once, before the sweep
    const size_t wholePackets = packets.size();
    ASSERT_GT(wholePackets, 0u);
    service.importRecieveCardParamFileFun();
    const uint16_t imported = files.getRcvFileCntInDevice();
    ASSERT_GE(imported, 2);
    struct {
        const char* work;
        std::function<void()> run;
        std::function<bool()> whole;  // the job's effect is all there
    } cases[] = {
        {"rcv send", [&] { service.sendAndSaveRcvFileToRcvFun(sendPath); },
         [&] { return packets.size() == wholePackets && files.getSaveProgress() == 100u; }},
        {"rcv import", [&] { service.importRecieveCardParamFileFun(); },
         [&] { return files.getRcvFileCntInDevice() == imported; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.work);
        uint64_t failedJobs = 0;
        const testalloc::SSweep swept = testalloc::sweep(
            testalloc::EScope::ThisThread,
            [&] {
                packets.clear();
                if (!workboundary::attempt(c.run).done()) ++failedJobs;
            },
            [&](const testalloc::SStep& step) {
                SCOPED_TRACE(step.n);
                EXPECT_FALSE(files.isSending());
                for (const char* dir : {CRcvFileInfo::kRcvCmdDir, CRcvFileInfo::kRcvBpDir}) {
                    for (const auto& entry : fs::directory_iterator(platform::resolvePath(dir))) {
                        const std::string name = entry.path().filename().string();
                        if (name == "s.rcvbp") continue;
                        EXPECT_EQ(fs::file_size(entry.path()), content.size()) << name;
                    }
                }
                if (!step.failed) {
                    EXPECT_TRUE(c.whole());
                }
                packets.clear();
                c.run();
                ASSERT_TRUE(c.whole());
            },
            100000, 1, testalloc::strideOf(3));
        testalloc::print(c.work, swept);
        EXPECT_TRUE(swept.completed);
        EXPECT_GT(failedJobs, 0u);
    }
}
#endif

}  // namespace rcvfilestest
