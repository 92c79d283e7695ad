// The upgrade scheduler: the host's start and its refusals, matching chips
// with the package's programs, the upgrader table, groups run one after
// another, the serial-line lock, the end and the stop at exit.

#include <gtest/gtest.h>

#include "core/threads/ThreadLaunch.h"
#include "support/Waits.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <typeinfo>

#include "UpgradeTestSupport.h"
#include "core/CoreServices.h"
#include "core/workers/WorkerManager.h"
#include "core/loop/LoopDoor.h"
#include "core/output/OutputFrame.h"
#include "core/output/OutputThread.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/UpgradeFileManager.h"
#include "params/save/SaveRequest.h"
#include "platform/Platform.h"
#include "support/FakeModelServices.h"
#include "support/FakeParamsServices.h"
#include "support/FakePostChangeServices.h"
#include "support/LogCapture.h"
#include "support/ServiceFixture.h"
#include "support/TempDataRoot.h"
#include "support/HandedLinks.h"
#include "upgrade/FlashBoardFwUpgrade.h"
#include "upgrade/FrontPanelFlashUpgrade.h"
#include "upgrade/RkBoardUpgrade.h"
#include "upgrade/RkImageUpgrade.h"
#include "upgrade/RkMainFwUpgrade.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/UpgradeManager.h"
#include "upgrade/WebUpgrade.h"
#include "util/ShellArchiveTools.h"

using upgradetest::PackageBuilder;
using upgradetest::SProgramSpec;

namespace upgrademanagertest {

constexpr auto kMgrGuard = std::chrono::seconds(30);  // only against a hang

// Records the monitoring switches, which mark the end of an upgrade.
class MgrParams : public testsupport::FakeParamsServices {
public:
    void switchMonitoring(uint32_t value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_switches.push_back(value);
        m_cv.notify_all();
    }
    std::vector<uint32_t> switches() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_switches;
    }
    bool waitSwitches(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kMgrGuard, [&] { return m_switches.size() >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<uint32_t> m_switches;
};

// An upgrader the test finishes itself, with lock flags it sets.
class MgrUpgrader : public CFwUpgradeBase {
public:
    MgrUpgrader(const SUpgraderOrder& o, int32_t type)
        : CFwUpgradeBase(o.chips, o.program, o.requestId, o.route, o.creator, type), kind(o.kind) {}
    void upgrade() override {
        if (onUpgrade) onUpgrade(*this);
    }
    void lockIO(bool) override {}
    // Where its frames to the microcontrollers would go.
    IFrameOutput& sendSide() const { return output(); }
    // What its unpacking shell lines would unpack with.
    const platform::IShellArchiveTools* readers() const { return m_archiveTools; }
    bool isFrontPanelLocked() override { return frontPanel.load(); }
    bool isPowerBoardLocked() override { return powerBoard.load(); }

    const EUpgraderKind kind;
    std::function<void(MgrUpgrader&)> onUpgrade;
    std::atomic<bool> frontPanel{false};
    std::atomic<bool> powerBoard{false};
};

// The jobs handed to the pool, kept in order for the test to finish.
class MgrJobs {
public:
    bool run(const std::shared_ptr<CBaseEvent>& job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (refuse) return false;
        m_handed.push_back(std::dynamic_pointer_cast<MgrUpgrader>(job));
        m_cv.notify_all();
        return true;
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kMgrGuard, [&] { return m_handed.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handed.size();
    }
    std::shared_ptr<MgrUpgrader> at(size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handed.at(i);
    }
    std::atomic<bool> refuse{false};  // the pool takes no job

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::shared_ptr<MgrUpgrader>> m_handed;
};

// The output threads ask the manager, as the running service wires it.
class MgrCore : public CUnwiredCoreServices {
public:
    explicit MgrCore(CUpgradeManager& manager) : m_manager(manager) {}
    bool serialIOLocked() override { return m_manager.isSerialIOLocked(); }

private:
    CUpgradeManager& m_manager;
};

using ChipSlots = std::map<uint16_t, SFwChipOfSlot>;

class UpgradeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        params.reportModel = &own.state;
        mgrModel().getDeviceParam().setDeviceMode(0);
        std::filesystem::create_directories(root.at(CUpgradeFiles::kUpdateDir));
    }
    void TearDown() override { manager.stop(); }

    CDeviceSimulatorHelper& mgrModel() { return own.state; }

    // Where the package's programs fit: (board type, device chip type, chip index).
    void fits(uint8_t boardType, int chipType, uint8_t chipIdx, std::vector<uint16_t> slots) {
        for (uint16_t s : slots) chipSlots[{boardType, chipType, chipIdx}][s] = SFwChipOfSlot{};
    }
    // Written and parsed, as a copy into the device leaves it.
    void writePackage(const std::vector<SProgramSpec>& programs, bool parsed = true) {
        PackageBuilder b;
        for (const SProgramSpec& p : programs) b.program(p);
        b.write(package);
        if (parsed) files.parseUpgradeFile(package);
    }
    static SProgramSpec program(uint8_t boardType, uint8_t packageChipType, uint8_t index) {
        SProgramSpec s;
        s.boardType = boardType;
        s.chipType = packageChipType;
        s.chipIndex = index;
        s.data = {1, 2, 3, 4};
        return s;
    }
    std::vector<std::vector<UpgradeChipKey>> handedChips() {
        std::vector<std::vector<UpgradeChipKey>> out;
        for (size_t i = 0; i < jobs.count(); ++i) out.push_back(jobs.at(i)->chips());
        return out;
    }
    uint32_t status(const UpgradeChipKey& key) {
        const auto table = mgrModel().getUpgradeFileManager().getChipUpgradeStatus();
        const auto it = table.find(key);
        return it == table.end() ? 0xFFFFFFFFu : it->second;
    }

    testsupport::OwnModel own;  // first: the manager and its upgraders refer to it
    testsupport::TempDataRoot root;
    testsupport::FakeModelServices services;
    testsupport::FakePostChangeServices post;
    MgrParams params;
    CInlineLoopDoor loop;
    MgrJobs jobs;
    std::map<std::tuple<uint8_t, int, uint8_t>, ChipSlots> chipSlots;
    std::map<std::pair<uint16_t, uint8_t>, std::vector<std::array<uint8_t, 3>>> boards;
    int32_t upgraderType = CFwUpgradeBase::kJobType;
    CUnwiredFrameOutput sendSide;  // handed to the upgraders, never called here
    CShellArchiveTools readers;    // the same
    std::mutex lookupMutex;
    std::set<std::thread::id> lookupThreads;  // where the package's programs were judged
    CUpgradeFiles files{[](const std::shared_ptr<CBaseEvent>&) { return false; },
                        [this](uint8_t t, int c, uint8_t i) {
                            {
                                std::lock_guard<std::mutex> lock(lookupMutex);
                                lookupThreads.insert(std::this_thread::get_id());
                            }
                            const auto it = chipSlots.find({t, c, i});
                            return it == chipSlots.end() ? ChipSlots{} : it->second;
                        },
                        &services, &own.state, &loop};
    CUpgradeManager::SHooks hooks() {
        return {.runJob = [this](const std::shared_ptr<CBaseEvent>& job) { return jobs.run(job); },
                .makeUpgrader = [this](const SUpgraderOrder& o) { return std::make_shared<MgrUpgrader>(o, upgraderType); },
                .chipEntries = [this](uint16_t slot, uint8_t type) -> std::optional<std::vector<std::array<uint8_t, 3>>> {
                    const auto it = boards.find({slot, type});
                    if (it == boards.end()) return std::nullopt;
                    return it->second;
                },
                .saves = &post,
                .model = &own.state,
                .loop = &loop,
                .uploads = &services,
                .cycling = &services,
                .output = &sendSide,
                .archiveTools = &readers,
                .switchMonitoring = [this](uint32_t value) { params.switchMonitoring(value); }};
    }
    CUpgradeManager manager{&files, hooks()};
    std::string package = root.at(CUpgradeFiles::kPackagePath);
    const SFrameRoute route = [] {
        SFrameRoute r{};
        r.fd = 0x5A;
        return r;
    }();
};

TEST_F(UpgradeManagerTest, HostStartRefusesOrEndsWhenNothingFits) {
    fits(0xF0, 3, 0, {0xFF00});
    writePackage({program(0xF0, 2, 0)});
    struct Case {
        const char* name;
        bool importing;
        bool upgrading;
        std::vector<UpgradeChipKey> chips;
        uint8_t mode;
        const char* line;
        std::vector<uint32_t> switches;
        bool kind2After;
    };
    const Case cases[] = {
        {"import", true, false, {{0xFF00, 0xF0, 0, 3, 0}}, 0, "The device is undergoing import file operations", {}, false},
        {"upgrade", false, true, {{0xFF00, 0xF0, 0, 3, 0}}, 0, "some chips is upgrading!!!", {}, true},
        {"empty", false, false, {}, 0, "all selectedBoards can't be upgraded!!!", {0, 0x101}, false},
        // Wrong slot, wrong program index, wrong chip type.
        {"no fit", false, false, {{0xFF01, 0xF0, 0, 3, 0}, {0xFF00, 0xF0, 0, 3, 1}, {0xFF00, 0xF0, 0, 2, 0}}, 0,
         "all selectedBoards can't be upgraded!!!", {0, 0x101}, false},
        {"mode 2", false, false, {}, 2, "all selectedBoards can't be upgraded!!!", {0}, false},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mgrModel().setDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo, c.importing);
        mgrModel().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, c.upgrading);
        mgrModel().getDeviceParam().setDeviceMode(c.mode);
        testsupport::LogCapture log;
        manager.startFwUpgrade(c.chips, {.route = route, .requestId = 7});
        EXPECT_TRUE(log.contains(c.line));
        const std::vector<uint32_t> all = params.switches();
        EXPECT_EQ(std::vector<uint32_t>(all.begin() + static_cast<long>(seen), all.end()), c.switches);
        seen = all.size();
        EXPECT_EQ(mgrModel().getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade), c.kind2After);
        EXPECT_EQ(manager.selectedChips().size(), c.switches.empty() ? 0u : c.chips.size());
        if (!c.chips.empty() && !c.switches.empty()) {
            EXPECT_TRUE(log.contains("!!!canNotBeUpgradedChipInfo"));
        }
    }
    EXPECT_EQ(jobs.count(), 0u);
    EXPECT_TRUE(services.requests.empty());
    EXPECT_FALSE(manager.isUpgrading());
    EXPECT_EQ(manager.upgradeType(), CUpgradeManager::kTypeChips);
}

// The scheduler starts with its manager; one that could not be made then is
// tried again at the start, and a start whose scheduler thread still cannot
// be made ends that upgrade alone: the line is written, its chip ends
// failed, kind 2 goes free and monitoring comes back; the next start runs.
TEST_F(UpgradeManagerTest, AStartWithoutASchedulerThreadEndsThatUpgradeOnly) {
    fits(0xF0, 3, 0, {0xFF00});
    writePackage({program(0xF0, 2, 0)});
    const UpgradeChipKey chip{0xFF00, 0xF0, 0, 3, 0};
    testsupport::LogCapture log;
    threadlaunch::failNext(2);
    CUpgradeManager manager{&files, hooks()};
    EXPECT_TRUE(log.contains("CUpgradeManager: no scheduler thread"));
    EXPECT_FALSE(log.contains("CUpgradeManager upgrade done"));
    manager.startFwUpgrade({chip}, {.route = route, .requestId = 7});
    EXPECT_TRUE(log.contains("CUpgradeManager: no scheduler thread"));
    EXPECT_TRUE(log.contains("CUpgradeManager upgrade done"));
    EXPECT_EQ(status(chip), (3u << 16) | 100);
    EXPECT_FALSE(mgrModel().getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade));
    EXPECT_EQ(params.switches(), (std::vector<uint32_t>{0, 0x101}));
    EXPECT_EQ(jobs.count(), 0u);
    manager.startFwUpgrade({chip}, {.route = route, .requestId = 8});
    EXPECT_TRUE(testsupport::waitUntil([&] { return jobs.count() == 1; }));
}

// Main board (group 0), two partial analog boards (group 1, one upgrader per
// slot), two chips of a net-port board program (group 3, one per chip).
TEST_F(UpgradeManagerTest, GroupsRunInKeyOrderEachAfterThePreviousEnded) {
    fits(0xF0, 3, 0, {0xFF00});
    fits(0x21, 2, 0, {3, 4});
    fits(0x81, 2, 0, {5, 6});
    writePackage({program(0x81, 0, 0), program(0x21, 0, 0), program(0xF0, 2, 0)});
    boards[{3, 0x21}] = {{0, 0, 2}, {0, 1, 2}};
    boards[{4, 0x21}] = {{0, 0, 2}, {0, 1, 2}};
    boards[{5, 0x81}] = {{3, 0, 2}};
    boards[{6, 0x81}] = {{3, 0, 2}};
    // One group polls, another does not.
    COutputGroup* group = mgrModel().addOutputGroup(2, 0, 0);
    ASSERT_NE(group, nullptr);
    uint16_t polling = 0;
    uint16_t still = 0;
    ASSERT_TRUE(group->presets().newSceneGroup(polling));
    ASSERT_TRUE(group->presets().newSceneGroup(still));
    group->presets().setSceneGroupPolling(polling, 1);

    const UpgradeChipKey main{0xFF00, 0xF0, 0, 3, 0};
    const UpgradeChipKey a30{3, 0x21, 0, 2, 0}, a31{3, 0x21, 0, 2, 1}, a40{4, 0x21, 0, 2, 0};
    const UpgradeChipKey n5{5, 0x81, 0, 2, 0}, n6{6, 0x81, 0, 2, 0};
    const UpgradeChipKey stray{9, 0x81, 0, 2, 0};
    testsupport::LogCapture log;
    mgrModel().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, false);
    manager.startFwUpgrade({n6, a31, stray, main, a30, a40, n5}, {.route = route, .requestId = 11});

    // Matched chips wait; the stray one has no entry.
    for (const UpgradeChipKey& k : {main, a30, a31, a40, n5, n6}) EXPECT_EQ(status(k), 255u << 16);
    EXPECT_EQ(status(stray), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("!!!canNotBeUpgradedChipInfo: boardSlot9, boardType129, chipType2, chipIndex0"));
    EXPECT_TRUE(log.contains("canBeUpgradedChipInfo: boardSlot3, boardType33, chipType2, chipIndex1"));
    EXPECT_TRUE(log.contains("in boardSlot3 boardType33 chipType2, chipIdx should contains size4 but actually size2"));
    EXPECT_TRUE(log.contains("in boardSlot4 boardType33 chipType2, chipIdx should contains size4 but actually size1"));
    // Polling ended for good, saved and told; cycling paused around it.
    EXPECT_EQ(group->presets().getSceneGroups()[0].flags, 0);
    EXPECT_EQ(post.lines(), std::vector<std::string>{"save group 2"});
    EXPECT_EQ(services.groupUploads.size(), 1u);
    EXPECT_EQ(services.groupUploads.at(0), std::make_tuple(std::string("blocks"), uint8_t{2}, uint16_t{0x5A}, uint16_t{0}));
    EXPECT_EQ(services.cycling, (std::vector<std::string>{"pause", "resume"}));
    ASSERT_FALSE(services.uploads.empty());
    EXPECT_EQ(services.uploads.back(), (std::vector<uint16_t>{96, 109}));
    EXPECT_EQ(services.requests.back().reply.requestId, 11);
    EXPECT_EQ(services.requests.back().reply.route, route);

    // Group 0 alone.
    ASSERT_TRUE(jobs.waitFor(1));
    EXPECT_EQ(jobs.at(0)->kind, EUpgraderKind::RkMain);
    EXPECT_EQ(jobs.at(0)->chips(), std::vector<UpgradeChipKey>{main});
    EXPECT_TRUE(manager.isUpgrading());
    EXPECT_TRUE(mgrModel().getUpgradeFileManager().isUpgrading());
    manager.onEventFinished(jobs.at(0));

    // Group 1: one upgrader per analog slot; group 3 waits for both.
    ASSERT_TRUE(jobs.waitFor(3));
    EXPECT_EQ(jobs.at(1)->chips(), (std::vector<UpgradeChipKey>{a30, a31}));
    EXPECT_EQ(jobs.at(2)->chips(), std::vector<UpgradeChipKey>{a40});
    manager.onEventFinished(jobs.at(2));
    EXPECT_EQ(jobs.count(), 3u);
    manager.onEventFinished(jobs.at(1));

    ASSERT_TRUE(jobs.waitFor(5));
    EXPECT_EQ(jobs.at(3)->chips(), std::vector<UpgradeChipKey>{n5});
    EXPECT_EQ(jobs.at(4)->chips(), std::vector<UpgradeChipKey>{n6});
    EXPECT_EQ(jobs.at(3)->kind, EUpgraderKind::FlashBoard);
    manager.onEventFinished(jobs.at(4));
    EXPECT_EQ(params.switches(), std::vector<uint32_t>{0});
    EXPECT_TRUE(mgrModel().getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade));
    manager.onEventFinished(jobs.at(3));

    // The end: reported once, monitoring back on, kind 2 free.
    ASSERT_TRUE(params.waitSwitches(2));
    EXPECT_EQ(params.switches(), (std::vector<uint32_t>{0, 0x101}));
    EXPECT_EQ(log.count("CUpgradeManager upgrade done"), 1u);
    EXPECT_EQ(services.uploads.back(), std::vector<uint16_t>{109});
    EXPECT_FALSE(manager.isUpgrading());
    EXPECT_FALSE(mgrModel().getUpgradeFileManager().isUpgrading());
    EXPECT_FALSE(mgrModel().getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade));
    EXPECT_EQ(jobs.count(), 5u);
    EXPECT_EQ(group->presets().getSceneGroups()[0].flags, 0);
}

// Chips of a four-program analog chip go one per upgrader only when every
// slot of the program comes with all four; a slot whose board does not fit
// (state 6) is left out with no status entry.
TEST_F(UpgradeManagerTest, AnalogChipsOnePerUpgraderWhenEverySlotIsComplete) {
    fits(0x21, 2, 0, {3});
    chipSlots[{0x21, 2, 0}][4] = SFwChipOfSlot{0, 5};  // another kind of board
    writePackage({program(0x21, 0, 0)});
    std::vector<UpgradeChipKey> chips;
    for (int32_t i = 0; i < 4; ++i) chips.push_back({3, 0x21, 0, 2, i});
    const UpgradeChipKey unfit{4, 0x21, 0, 2, 0};
    chips.push_back(unfit);
    testsupport::LogCapture log;
    // Slot 4 is in the slot table: 4 chips are not 4 x 2 slots, one per slot.
    manager.startFwUpgrade(chips, {.route = route, .requestId = 1});
    ASSERT_TRUE(jobs.waitFor(1));
    EXPECT_EQ(jobs.at(0)->chips().size(), 4u);
    EXPECT_EQ(&jobs.at(0)->sendSide(), &sendSide);  // the manager hands on its send side
    EXPECT_EQ(jobs.at(0)->readers(), &readers);     // and its archive readers
    EXPECT_EQ(status(unfit), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("!!!canNotBeUpgradedChipInfo: boardSlot4, boardType33, chipType2, chipIndex0"));
    manager.onEventFinished(jobs.at(0));
    ASSERT_TRUE(params.waitSwitches(2));

    // Only slot 3 in the table (a package read anew): one upgrader per chip,
    // side by side.
    chipSlots[{0x21, 2, 0}].erase(4);
    SProgramSpec changed = program(0x21, 0, 0);
    changed.data = {9, 9};
    const std::string other = root.at("/data/local/videoProcessor/update/other.fw");
    PackageBuilder().program(changed).write(other);
    manager.upgrade(other, {chips.begin(), chips.begin() + 4});
    ASSERT_TRUE(jobs.waitFor(5));
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(jobs.at(i)->chips(), std::vector<UpgradeChipKey>{chips[i - 1]});
    for (size_t i = 1; i < 5; ++i) manager.onEventFinished(jobs.at(i));
    EXPECT_FALSE(manager.isUpgrading());
    EXPECT_EQ(log.count("CUpgradeManager upgrade done"), 2u);
}

// A chip nothing will write (a front-panel program of index 2 has no
// upgrader; the pool refuses the job) ends failed, and the upgrade ends as
// every other does.
TEST_F(UpgradeManagerTest, ChipNothingWritesEndsFailedAndReported) {
    fits(0xF8, 2, 2, {0xF8});
    fits(0xF0, 3, 0, {0xFF00});
    writePackage({program(0xF8, 0, 2), program(0xF0, 2, 0)});
    struct Case {
        UpgradeChipKey chip;
        bool poolRefuses;
    };
    const Case cases[] = {{{0xF8, 0xF8, 0, 2, 2}, false}, {{0xFF00, 0xF0, 0, 3, 0}, true}};
    size_t switches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip[1]);
        jobs.refuse = c.poolRefuses;
        testsupport::LogCapture log;
        // The end runs on the scheduler thread: stop() joins it.
        CUpgradeManager ending(&files, hooks());
        ending.startFwUpgrade({c.chip}, {.route = route, .requestId = 3});
        switches += 2;
        ASSERT_TRUE(params.waitSwitches(switches));
        ending.stop();
        EXPECT_EQ(params.switches().back(), 0x101u);
        EXPECT_EQ(status(c.chip), (3u << 16) | 100);
        EXPECT_EQ(log.count("CUpgradeManager upgrade done"), 1u);
        EXPECT_EQ(services.uploads.back(), std::vector<uint16_t>{109});
        EXPECT_FALSE(ending.isUpgrading());
        EXPECT_FALSE(mgrModel().getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade));
    }
    EXPECT_EQ(jobs.count(), 0u);
}

TEST_F(UpgradeManagerTest, TableChoosesTheUpgraderClass) {
    struct Case {
        uint8_t board;
        uint8_t packageChipType;  // 0, 1, 2 are device types 2, 1, 3
        uint8_t index;
        EUpgraderKind kind;
    };
    const Case cases[] = {
        {0xC0, 2, 2, EUpgraderKind::RkPreviewBoard}, {0xC0, 0, 0, EUpgraderKind::FlashBoard},
        {0xF8, 0, 1, EUpgraderKind::FlashBoard},     {0xF8, 2, 0, EUpgraderKind::RkFrontBoard},
        {0xF8, 0, 2, EUpgraderKind::None},           {0xF0, 2, 0, EUpgraderKind::RkMain},
        {0xF0, 2, 1, EUpgraderKind::Web},            {0xF0, 2, 2, EUpgraderKind::RkPreviewBoard},
        {0xF0, 2, 3, EUpgraderKind::RkImageLib},     {0xF0, 2, 4, EUpgraderKind::None},
        {0xF0, 1, 0, EUpgraderKind::FlashBoard},     {0xF0, 0, 5, EUpgraderKind::FlashBoard},
        {0xF0, 9, 0, EUpgraderKind::None},           {0x81, 9, 7, EUpgraderKind::FlashBoard},
    };
    testsupport::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.board) + "/" + std::to_string(c.packageChipType) + "/" + std::to_string(c.index));
        SFwChipProgram p;
        p.header[552] = c.board;
        p.header[554] = c.packageChipType;
        p.header[555] = c.index;
        p.header[13] = 0x3C;
        EXPECT_EQ(CUpgradeManager::upgraderKindFor(p), c.kind);
    }
    EXPECT_EQ(log.count("CUpgradeManager fwUpgrade type 0x3c not supported"), 1u);

    // Each kind makes its class.
    SFwChipProgram mainProgram;
    mainProgram.header[552] = 0xF0;
    mainProgram.header[554] = 2;
    SUpgraderOrder o;
    o.chips = {{1, 0xF0, 0, 3, 0}};
    o.program = &mainProgram;
    o.path = "/x.bin";
    const std::vector<std::pair<EUpgraderKind, const std::type_info*>> made = {
        {EUpgraderKind::FlashBoard, &typeid(CFlashBoardFwUpgrade)},
        {EUpgraderKind::RkMain, &typeid(CRKMainFwUpgrade)},
        {EUpgraderKind::RkFrontBoard, &typeid(CRKFrontBoardUpgrade)},
        {EUpgraderKind::RkPreviewBoard, &typeid(CRKPreviewBoardUpgrade)},
        {EUpgraderKind::RkImageLib, &typeid(CRKImageLibUpgrade)},
        {EUpgraderKind::Web, &typeid(CWEBUpgrade)},
        {EUpgraderKind::FrontPanelFont, &typeid(CFrontPanelFontUpgrade)},
        {EUpgraderKind::FrontPanelLogo, &typeid(CFrontPanelLogoUpgrade)},
        {EUpgraderKind::RkImage, &typeid(CRKImgFwUpgrade)},
    };
    for (const auto& [kind, type] : made) {
        o.kind = kind;
        const std::shared_ptr<CFwUpgradeBase> u = CUpgradeManager::makeDefaultUpgrader(o);
        ASSERT_NE(u, nullptr);
        const CFwUpgradeBase& made = *u;
        EXPECT_EQ(typeid(made), *type);
    }
    o.kind = EUpgraderKind::None;
    EXPECT_EQ(CUpgradeManager::makeDefaultUpgrader(o), nullptr);
}

TEST_F(UpgradeManagerTest, GroupKeyFromTheBoardsChipEntries) {
    boards[{3, 0x21}] = {{5, 0, 2}};
    boards[{5, 0x81}] = {{0, 0, 1}, {3, 0, 2}, {4, 1, 2}};
    boards[{0xFF00, 0xF0}] = {{6, 0, 2}};
    struct Case {
        UpgradeChipKey chip;
        uint8_t key;
    };
    const Case cases[] = {
        {{3, 0x21, 0, 2, 0}, 1},       // analog input board
        {{5, 0x81, 0, 2, 0}, 3},       // the FPGA-side index
        {{5, 0x81, 0, 2, 1}, 4},
        {{5, 0x81, 0, 1, 0}, 0},       // chip type 1
        {{5, 0x81, 0, 2, 2}, 0},       // no such entry
        {{6, 0x81, 0, 2, 0}, 0},       // no such board
        {{0xFF00, 0xF0, 0, 2, 0}, 0},  // not a video board
        {{-1, 0x81, 0, 2, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chip[0]) + "/" + std::to_string(c.chip[1]) + "/" + std::to_string(c.chip[4]));
        EXPECT_EQ(manager.getGroupKey(c.chip), c.key);
    }
}

// A front-panel run reserves the serial lines only while its upgrader holds
// one; a board-image job never does.
TEST_F(UpgradeManagerTest, SerialLinesReservedWhileAnUpgraderHoldsThem) {
    MgrCore core(manager);
    const auto through = [&core](int32_t channel, int32_t control) {
        auto w = std::make_shared<_stFrameWrapper>(true);
        const uint8_t byte = 1;
        w->setData(&byte, 1);
        w->channelType = channel;
        w->controlType = control;
        return CBaseOutputThread::isOutputFrameThrough(std::make_shared<COutputRawFrame>(w), core.serialIOLocked());
    };
    EXPECT_FALSE(manager.isSerialIOLocked());
    manager.setReplyTarget({.route = route, .requestId = 4});
    manager.setUpgradeType(CUpgradeManager::kTypeFont);
    testsupport::LogCapture log;
    manager.start("/font.bin", {}, std::make_shared<SFrameRoute>(route));
    ASSERT_EQ(jobs.count(), 1u);
    std::shared_ptr<MgrUpgrader> font = jobs.at(0);
    EXPECT_EQ(font->kind, EUpgraderKind::FrontPanelFont);
    EXPECT_TRUE(log.contains("CUpgradeManager upgradeFont /font.bin"));
    EXPECT_TRUE(manager.isUpgrading());
    EXPECT_FALSE(manager.isSerialIOLocked());
    font->frontPanel = true;
    EXPECT_TRUE(manager.isSerialIOLocked());
    EXPECT_FALSE(through(16, -1));
    EXPECT_TRUE(through(16, 0));
    EXPECT_FALSE(through(19, -1));  // the UART channel the panel's frames take
    EXPECT_TRUE(through(19, 0));
    EXPECT_FALSE(through(15, 0));
    EXPECT_TRUE(through(15, 1));
    EXPECT_TRUE(through(12, -1));
    font->frontPanel = false;
    font->powerBoard = true;
    EXPECT_TRUE(manager.isSerialIOLocked());
    font->powerBoard = false;
    EXPECT_FALSE(manager.isSerialIOLocked());
    EXPECT_TRUE(through(16, -1));
    EXPECT_TRUE(through(19, -1));

    // A second run is refused; a job of another creator changes nothing.
    manager.upgradeLogo("/logo.bin", nullptr);
    EXPECT_TRUE(log.contains("CUpgradeManager upgradeLogo is under going"));
    manager.onEventFinished(std::make_shared<MgrUpgrader>(SUpgraderOrder{}, 2));
    EXPECT_TRUE(manager.isUpgrading());
    manager.onEventFinished(font);
    EXPECT_FALSE(manager.isUpgrading());
    EXPECT_EQ(log.count("CUpgradeManager upgrade done"), 1u);

    // The board-image job (type 7) holding a line reserves nothing.
    upgraderType = 7;
    manager.setUpgradeType(CUpgradeManager::kTypeImage);
    manager.start("/img.zip", {}, nullptr);
    ASSERT_EQ(jobs.count(), 2u);
    EXPECT_EQ(jobs.at(1)->kind, EUpgraderKind::RkImage);
    EXPECT_TRUE(log.contains(" upgradeImg, filePath:/img.zip"));
    jobs.at(1)->frontPanel = true;
    EXPECT_TRUE(manager.isUpgrading());
    EXPECT_FALSE(manager.isSerialIOLocked());
    manager.onEventFinished(jobs.at(1));
    EXPECT_FALSE(manager.isUpgrading());
}

// On the real pool each upgrader reports its end from a pool thread at once
// (before the step that handed it out has let go of the lock): every group
// still runs, in order, and the upgrade ends once.
TEST(UpgradeManagerPool, UpgradersEndingAtOnceStillRunEveryGroupInOrder) {
    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
    testsupport::FakeModelServices services;
    testsupport::FakePostChangeServices post;
    MgrParams params;
    params.reportModel = &own.state;
    CInlineLoopDoor loop;
    own.state.getDeviceParam().setDeviceMode(0);
    std::filesystem::create_directories(root.at(CUpgradeFiles::kUpdateDir));
    PackageBuilder b;
    for (const auto& [board, chipType] : std::vector<std::pair<uint8_t, uint8_t>>{{0x81, 0}, {0x21, 0}, {0xF0, 2}}) {
        SProgramSpec p;
        p.boardType = board;
        p.chipType = chipType;
        p.data = {1};
        b.program(p);
    }
    b.write(root.at(CUpgradeFiles::kPackagePath));
    const std::map<std::tuple<uint8_t, int, uint8_t>, ChipSlots> slots = {
        {{0xF0, 3, 0}, {{0xFF00, {}}}}, {{0x21, 2, 0}, {{3, {}}}}, {{0x81, 2, 0}, {{5, {}}, {6, {}}}}};
    CUpgradeFiles files{[](const std::shared_ptr<CBaseEvent>&) { return false; },
                        [&slots](uint8_t t, int c, uint8_t i) {
                            const auto it = slots.find({t, c, i});
                            return it == slots.end() ? ChipSlots{} : it->second;
                        },
                        &services, &own.state, &loop};
    std::mutex ranMutex;
    std::vector<int32_t> ranSlots;
    CWorkerManager pool([](const std::shared_ptr<CBaseEvent>&) { return std::make_unique<CUpgradeWorker>(); }, 4);
    CUpgradeManager manager{
        &files,
        {.runJob = [&pool](const std::shared_ptr<CBaseEvent>& job) { return pool.run(job); },
         .makeUpgrader =
             [&](const SUpgraderOrder& o) {
                 auto u = std::make_shared<MgrUpgrader>(o, CFwUpgradeBase::kJobType);
                 u->onUpgrade = [&](MgrUpgrader& self) {
                     std::lock_guard<std::mutex> lock(ranMutex);
                     ranSlots.push_back(self.chips().front()[0]);
                 };
                 return u;
             },
         .chipEntries = [](uint16_t slot, uint8_t) -> std::optional<std::vector<std::array<uint8_t, 3>>> {
             if (slot == 3) return std::vector<std::array<uint8_t, 3>>{{0, 0, 2}, {0, 1, 2}};
             return std::vector<std::array<uint8_t, 3>>{{3, 0, 2}};
         },
         .model = &own.state,
         .loop = &loop,
         .uploads = &services,
         .cycling = &services,
         .switchMonitoring = [&params](uint32_t value) { params.switchMonitoring(value); }}};
    testsupport::LogCapture log;
    manager.startFwUpgrade(
        {{5, 0x81, 0, 2, 0}, {3, 0x21, 0, 2, 0}, {6, 0x81, 0, 2, 0}, {0xFF00, 0xF0, 0, 3, 0}, {3, 0x21, 0, 2, 1}},
        {.requestId = 1});
    ASSERT_TRUE(params.waitSwitches(2));
    // The end ran on a pool thread: joining the pool waits for all of it.
    pool.shutdown();
    manager.stop();
    {
        std::lock_guard<std::mutex> lock(ranMutex);
        ASSERT_EQ(ranSlots.size(), 4u);
        EXPECT_EQ(ranSlots[0], 0xFF00);
        EXPECT_EQ(ranSlots[1], 3);
        // Group 3's two upgraders run side by side, in either order.
        EXPECT_EQ(std::set<int32_t>(ranSlots.begin() + 2, ranSlots.end()), (std::set<int32_t>{5, 6}));
    }
    EXPECT_EQ(params.switches(), (std::vector<uint32_t>{0, 0x101}));
    EXPECT_EQ(log.count("CUpgradeManager upgrade done"), 1u);
    EXPECT_FALSE(manager.isUpgrading());
    EXPECT_FALSE(own.state.getDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade));
}

// At exit the scheduler thread ends and hands out nothing more.
TEST_F(UpgradeManagerTest, StopEndsTheSchedulerBetweenGroups) {
    fits(0xF0, 3, 0, {0xFF00});
    fits(0x81, 2, 0, {5});
    writePackage({program(0xF0, 2, 0), program(0x81, 0, 0)});
    boards[{5, 0x81}] = {{3, 0, 2}};
    manager.startFwUpgrade({{0xFF00, 0xF0, 0, 3, 0}, {5, 0x81, 0, 2, 0}}, {.route = route, .requestId = 1});
    ASSERT_TRUE(jobs.waitFor(1));
    manager.stop();
    manager.onEventFinished(jobs.at(0));
    EXPECT_EQ(jobs.count(), 1u);
    // Refused from now on.
    testsupport::LogCapture log;
    manager.upgrade(package, {{0xFF00, 0xF0, 0, 3, 0}});
    EXPECT_TRUE(log.contains("CUpgradeManager upgrading is under going"));
    EXPECT_EQ(jobs.count(), 1u);
}

// The loop only stats the package: one not parsed as it is now is read on
// the scheduler thread, and a file replaced at the same path is read again.
TEST_F(UpgradeManagerTest, ThePackageIsReadOffTheStartsThreadAndByWhatTheParseSaw) {
    const UpgradeChipKey main{0xFF00, 0xF0, 0, 3, 0};
    fits(0xF0, 3, 0, {0xFF00});
    writePackage({program(0x81, 0, 0)}, false);
    manager.startFwUpgrade({main}, {.route = route, .requestId = 1});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !params.switches().empty() && params.switches().back() == 0x101; }));
    {
        std::lock_guard<std::mutex> lock(lookupMutex);
        EXPECT_EQ(lookupThreads.count(std::this_thread::get_id()), 0u);
        EXPECT_FALSE(lookupThreads.empty());
    }
    EXPECT_EQ(jobs.count(), 0u);  // the 0x81 program fits no selected chip

    // Another package under the same name (same size): its programs count.
    writePackage({program(0xF0, 2, 0)}, false);
    std::filesystem::last_write_time(package, std::filesystem::last_write_time(package) + std::chrono::seconds(5));
    ASSERT_EQ(files.getChipPrograms(package).size(), 1u);
    EXPECT_EQ(files.getChipPrograms(package).front()->boardType(), 0xF0);
    EXPECT_FALSE(files.wouldRead(package));
}

// Records that differ only in the reserved byte name one chip: one upgrader,
// one status entry, with the first record's reserved byte.
TEST_F(UpgradeManagerTest, AChipListedSeveralTimesIsUpgradedOnce) {
    fits(0xF0, 3, 0, {0xFF00});
    writePackage({program(0xF0, 2, 0)});
    std::vector<UpgradeChipKey> records;
    for (int32_t reserved : {7, 0, 1, 2, 3, 4, 5, 6}) records.push_back({0xFF00, 0xF0, reserved, 3, 0});
    testsupport::LogCapture log;
    manager.startFwUpgrade(records, {.route = route, .requestId = 1});
    ASSERT_TRUE(jobs.waitFor(1));
    EXPECT_EQ(handedChips(), (std::vector<std::vector<UpgradeChipKey>>{{{0xFF00, 0xF0, 7, 3, 0}}}));
    const auto table = mgrModel().getUpgradeFileManager().getChipUpgradeStatus();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.begin()->first, (UpgradeChipKey{0xFF00, 0xF0, 7, 3, 0}));
    EXPECT_TRUE(log.contains("CUpgradeManager 7 of 8 chip records repeat a chip"));
}

}  // namespace upgrademanagertest
