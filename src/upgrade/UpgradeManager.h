#pragma once
// Runs firmware upgrades. A chip upgrade matches the host's chips against the
// programs of the package in the device, makes one upgrader job per chip (or
// per board, for chips programmed together), files the jobs into groups and
// hands the groups to the worker pool one after another, lowest key first:
// the upgraders of one group run at the same time, groups never overlap. The
// end clears the device's busy kind 2, reports DB_UpgradeStatus and switches
// monitoring back on. It also answers, for every outbound frame, whether a
// running upgrader holds the front-panel or power-board serial line.
//
// Threads: upgrade(), start() and the one-upgrader runs on the host command's
// thread (the loop); the groups are handed out by a scheduler thread of the
// manager's own, which sleeps until the running group has finished and is
// joined by stop(). A start whose package is not parsed as it is now (by
// size, times and inode) is matched on the scheduler thread after it parsed
// the package, so the loop never reads a package; onEventFinished on pool threads; isSerialIOLocked on the
// output threads (one atomic load while nothing runs). The lock guards the
// groups and the running list and is never held while waiting for the loop.

#include <chrono>
#include <array>
#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include "platform/Thread.h"
#include <vector>

#include "core/UploadRequest.h"
#include "core/workers/JobCompletion.h"
#include "core/workers/Worker.h"
#include "params/save/SaveRequest.h"
#include "upgrade/FwUpgradeBase.h"

class IFrameOutput;
class IPresetCyclingPause;
namespace platform {
class IShellArchiveTools;
}

class CUpgradeFiles;
class IUpgradeModelView;
struct SFwChipProgram;

// The upgrader class a program gets (None: the program has no upgrader).
enum class EUpgraderKind : uint8_t {
    None,
    FlashBoard,
    RkMain,
    RkFrontBoard,
    RkPreviewBoard,
    RkImageLib,
    Web,
    FrontPanelFont,
    FrontPanelLogo,
    RkImage,
};

// What an upgrader is made for: a program's chips, or a file (font, logo,
// board image) with no chips.
struct SUpgraderOrder {
    EUpgraderKind kind = EUpgraderKind::None;
    std::vector<UpgradeChipKey> chips;
    const SFwChipProgram* program = nullptr;
    std::string path;
    uint16_t requestId = 0;
    SFrameRoute route{};
    CJobCreator creator{};
};

class CUpgradeManager {
public:
    // Upgrade types.
    static constexpr uint32_t kTypeChips = 0;
    static constexpr uint32_t kTypeFont = 1;
    static constexpr uint32_t kTypeLogo = 2;
    static constexpr uint32_t kTypeImage = 3;
    static constexpr uint32_t kTypeNone = 255;
    // The switch word that turns monitoring on with the receiving-card capture.
    static constexpr uint32_t kMonitoringOn = 0x101;
    // The working mode in which monitoring stays off.
    static constexpr uint8_t kNoMonitoringMode = 2;

    // Hands a job to the worker pool; false when it was not queued.
    using JobRunner = std::function<bool(const std::shared_ptr<CBaseEvent>&)>;
    // Makes the upgrader of an order (null: none).
    using UpgraderFactory = std::function<std::shared_ptr<CFwUpgradeBase>(const SUpgraderOrder&)>;
    // The chip entries {FPGA-side chip index, chip index, chip type} of the
    // valid board of that type in that slot; none when there is no such board.
    using ChipEntryLookup =
        std::function<std::optional<std::vector<std::array<uint8_t, 3>>>(uint16_t slot, uint8_t boardType)>;

    // What the manager reaches beyond the upgrade module, handed over by
    // the composition root. A null interface answers with its unwired
    // default (logged once, counted); an empty monitoring switch is logged.
    struct SHooks {
        JobRunner runJob{};
        UpgraderFactory makeUpgrader{};  // empty: the concrete upgraders
        ChipEntryLookup chipEntries{};   // empty: the boards of `model`'s tree
        ISaveRequests* saves = nullptr;  // null: the unwired default
        IUpgradeModelView* model = nullptr;  // also the upgraders'; null: a blank one, logged
        ILoopDoor* loop = nullptr;  // the model's loop, also the upgraders'; null: the unwired default
        IUploadRequests* uploads = nullptr;      // the status blocks to the hosts; also the upgraders'
        IPresetCyclingPause* cycling = nullptr;  // held while scene polling is stopped
        IFrameOutput* output = nullptr;          // the upgraders' frames; null: the unwired default
        // What the upgraders' unpacking shell lines unpack with in development
        // mode; null: none, and such a line fails with 127 after a warning.
        platform::IShellArchiveTools* archiveTools = nullptr;
        std::function<void(uint32_t)> switchMonitoring{};  // off during an upgrade, on after
    };

    // `files` gives the package's programs and keeps the status table.
    CUpgradeManager(CUpgradeFiles* files, SHooks hooks);
    ~CUpgradeManager();
    CUpgradeManager(const CUpgradeManager&) = delete;
    CUpgradeManager& operator=(const CUpgradeManager&) = delete;

    // Ends the scheduler thread (groups not handed out yet are dropped);
    // nothing starts afterwards.
    void stop();
    // The service's stop: as stop(), waiting at most `bound` for the
    // scheduler. False: it is left behind (detached), and this object must
    // outlive it (the process ends without it).
    bool stopWithin(std::chrono::nanoseconds bound);

    // The host's chip upgrade from the package in the device: refused during a
    // file import or an upgrade; otherwise kind 2 goes busy and it starts.
    void startFwUpgrade(const std::vector<UpgradeChipKey>& chips, const SReplyTarget& reply);

    void setUpgradeType(uint32_t type);
    void setReplyTarget(const SReplyTarget& reply);
    // By the upgrade type: chips (upgrade) or one file run.
    void start(const std::string& path, const std::vector<UpgradeChipKey>& chips,
               const std::shared_ptr<SFrameRoute>& routeHolder);
    void upgrade(const std::string& path, const std::vector<UpgradeChipKey>& chips);
    void upgradeFont(const std::string& path, const std::shared_ptr<SFrameRoute>& routeHolder);
    void upgradeLogo(const std::string& path, const std::shared_ptr<SFrameRoute>& routeHolder);
    void upgradeImg(const std::string& path, const std::shared_ptr<SFrameRoute>& routeHolder);

    bool isUpgrading() const { return m_upgrading.load(); }
    // True while a running upgrader (other than a board image's) holds the
    // front-panel or power-board line.
    bool isSerialIOLocked();
    // An upgrader's end (on the pool thread, through the manager's
    // completion token, which its upgraders name as their creator).
    void onEventFinished(std::shared_ptr<CBaseEvent> event);

    // The upgrader class of a program, by its board type, chip type and
    // program index.
    static EUpgraderKind upgraderKindFor(const SFwChipProgram& program);
    // The concrete upgrader of an order (null for None).
    static std::shared_ptr<CFwUpgradeBase> makeDefaultUpgrader(const SUpgraderOrder& order);
    // The group of an upgrader, from its first chip: 0 for anything but a
    // chip of type 2 on a video input or output board.
    uint8_t getGroupKey(const UpgradeChipKey& chip) const;

    uint32_t upgradeType() const { return m_upgradeType.load(); }
    std::vector<UpgradeChipKey> selectedChips() const;

private:
    // Marks the stop, drops the groups not handed out and takes the scheduler
    // thread out for the caller to end.
    platform::Thread endScheduler();
    ISaveRequests& saves() const { return m_hooks.saves != nullptr ? *m_hooks.saves : unwiredSaveRequestDefaults(); }
    // What the end of an upgrade still has to do once the lock is let go.
    enum class EEnd : uint8_t { None, Done };

    // Matches the chips with the package's programs (parsing it when it is
    // not the one parsed last) and hands the upgraders to the scheduler.
    void matchAndStart(const std::string& path, const std::vector<UpgradeChipKey>& chips, uint16_t requestId,
                       const SFrameRoute& route);
    void createUpgraders(const std::vector<std::pair<const SFwChipProgram*, std::set<UpgradeChipKey>>>& matched,
                         uint16_t requestId, const SFrameRoute& route);
    bool fileUpgrader(const std::shared_ptr<CFwUpgradeBase>& upgrader);
    std::shared_ptr<CFwUpgradeBase> makeUpgrader(const SUpgraderOrder& order) const;
    void stopScenePolling(uint16_t requestId, const SFrameRoute& route);
    void runOne(EUpgraderKind kind, const char* name, const std::string& path,
                const std::shared_ptr<SFrameRoute>& routeHolder);
    void ensureScheduler();
    void schedulerLoop();
    EEnd scheduleStepLocked();
    void setUpgrading(bool upgrading);
    void onUpgradeDone();
    void switchMonitoringOn();
    void upload(std::vector<uint16_t> codes);
    // The handed-over links, or their unwired defaults.
    IUpgradeModelView& model() const;
    ILoopDoor& loop() const;
    IUploadRequests& uploads() const;
    IPresetCyclingPause& cycling() const;
    void switchMonitoring(uint32_t value) const;
    SReplyTarget replyTarget() const;

    CUpgradeFiles* m_files;
    SHooks m_hooks;
    // What the upgraders report their end to; detached before the manager goes.
    std::shared_ptr<CCompletionToken> m_completion;

    mutable platform::Mutex m_mutex;  // groups, running list, scheduler state
    platform::Condition m_wake;
    std::atomic<bool> m_upgrading{false};
    std::map<uint8_t, std::list<std::shared_ptr<CFwUpgradeBase>>> m_groups;
    std::list<std::shared_ptr<CFwUpgradeBase>> m_running;
    bool m_scheduling = false;  // a chip upgrade's groups are being handed out
    // A start whose package the scheduler thread reads first, and whether it is reading it.
    std::optional<std::pair<std::string, std::vector<UpgradeChipKey>>> m_pendingStart;
    bool m_preparing = false;
    bool m_stopped = false;
    platform::Thread m_scheduler;

    mutable platform::Mutex m_targetMutex;  // selected chips and reply target
    std::vector<UpgradeChipKey> m_selectedChips;
    std::atomic<uint32_t> m_upgradeType{kTypeNone};
    SReplyTarget m_reply{};
};
