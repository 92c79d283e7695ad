/*
 * Runs firmware upgrades from the host's start to the final status report. A chip start claims
 * work-status kind 2, matches the chips with the package's programs and files one upgrader per
 * chip or per slot into keyed groups; the scheduler thread hands one group at a time to the job
 * pool. Font, logo and image runs file a single upgrader and schedule it on the calling thread.
 * The pool's end reports come back through the completion token and either wake the scheduler for
 * the next group or end the upgrade. The scheduling state is under m_mutex, the reply target and
 * chip selection under m_targetMutex.
 */
#include "upgrade/UpgradeManager.h"

#include <system_error>

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"
#include "platform/Platform.h"

#include "core/loop/LoopAssert.h"
#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"
#include "model/board/BoardPlug.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/PresetCyclingPause.h"
#include "model/state/UpgradeFileManager.h"
#include "model/state/UpgradeModelView.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "upgrade/FlashBoardFwUpgrade.h"
#include "upgrade/FrontPanelFlashUpgrade.h"
#include "upgrade/FwFileUnpack.h"
#include "upgrade/RkBoardUpgrade.h"
#include "upgrade/RkImageUpgrade.h"
#include "upgrade/RkMainFwUpgrade.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/WebUpgrade.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace {

constexpr uint8_t kPreviewBoard = 0xC0;
constexpr uint8_t kFrontPanel = 0xF8;
constexpr uint8_t kMainBoard = 0xF0;
// Status entries hold the result in the upper 16 bits and the percentage in the lower: this one is
// 0xFF0000, result 255 at 0 percent.
constexpr uint32_t kWaiting = 255u << 16;
// Result 3 at 100 percent, 0x30064: a chip nobody will write reads as ended, not as waiting.
constexpr uint32_t kNoUpgrader = (3u << 16) | 100;

std::set<uint8_t> programIndexes(int32_t boardType, int32_t chipType, int32_t chipIdx) {
    return getUpgradeChipGroup(static_cast<uint8_t>(boardType), static_cast<uint8_t>(chipType),
                               static_cast<uint8_t>(chipIdx));
}

// Elements 0, 1, 3 and 4 of the key are slot, board type, chip type and chip index; element 2
// plays no part in the match.
bool programFits(const SFwChipProgram& p, const UpgradeChipKey& chip, const std::set<uint8_t>& indexes) {
    if (p.dataLength() == 0 || p.slotStatus.empty()) return false;
    if (p.boardType() != chip[1] || chipTypeParse(p.chipType()) != chip[3]) return false;
    if (indexes.count(p.chipIndex()) == 0) return false;
    // Checked before the cast below, which would turn slot 65536 into 0 and match the program
    // against the wrong slot.
    if (chip[0] < 0 || chip[0] > 0xFFFF) return false;
    const auto slot = p.slotStatus.find(static_cast<uint16_t>(chip[0]));
    return slot != p.slotStatus.end() && slot->second == EFwSlot_Fits;
}

// A copy of the board's chip list in the model's tree, taken on the loop that
// owns the chassis.
std::optional<std::vector<std::array<uint8_t, 3>>> modelChipEntries(ILoopDoor& loop, const IUpgradeModelView& model,
                                                                    uint16_t slot, uint8_t boardType) {
    // Stays without a value when the board is not in the tree or the loop does not run the work;
    // getGroupKey then falls back to group 0.
    std::optional<std::vector<std::array<uint8_t, 3>>> entries;
    loop.runModelWork([&] {
        const CSubBoardSimulator* board = model.tree().findSubBoard(slot, boardType, true);
        if (board != nullptr) entries = board->getChipList();
    });
    return entries;
}

}  // namespace

IUpgradeModelView& CUpgradeManager::model() const { return upgradeModel(m_hooks.model); }

ILoopDoor& CUpgradeManager::loop() const { return handedLoopDoor(m_hooks.loop); }

IUploadRequests& CUpgradeManager::uploads() const {
    return handedUploadRequests(m_hooks.uploads);
}

IPresetCyclingPause& CUpgradeManager::cycling() const {
    return m_hooks.cycling != nullptr ? *m_hooks.cycling : unwiredPresetCyclingPause();
}

void CUpgradeManager::switchMonitoring(uint32_t value) const {
    // Without the hook the value is only logged and the upgrade goes on, so a missing switch does
    // not block it.
    if (m_hooks.switchMonitoring) {
        m_hooks.switchMonitoring(value);
    } else {
        logging::warn("CUpgradeManager: no monitoring switch handed over (0x{:x} not set)", value);
    }
}

CUpgradeManager::CUpgradeManager(CUpgradeFiles* files, SHooks hooks)
    : m_files(files),
      m_hooks(std::move(hooks)),
      m_completion(CCompletionToken::create([this](std::shared_ptr<CBaseEvent> event) { onEventFinished(event); })) {
    // The scheduler starts with the manager (built before the loop runs), so
    // that a start asked on the loop starts no thread; one that cannot be
    // made now is tried again at the next start.
    ensureScheduler();
}

CUpgradeManager::~CUpgradeManager() {
    // An upgrader that ends from here on reaches nobody.
    m_completion->detach();
    // The scheduler's loop works on this object's members, so it has to be joined before they are
    // destroyed.
    stop();
}

// May be called again: endScheduler moves the thread out, so a second call finds nothing to join.
// Upgraders already given to the pool are not waited for.
void CUpgradeManager::stop() {
    platform::Thread scheduler = endScheduler();
    if (scheduler.joinable()) scheduler.awaitEnd();
}

// True means that no scheduler thread is left, including when there was none to begin with.
bool CUpgradeManager::stopWithin(std::chrono::nanoseconds bound) {
    platform::Thread scheduler = endScheduler();
    if (!scheduler.joinable() || scheduler.awaitEndWithin(bound)) return true;
    // The detached thread still uses this object's members when it wakes, so after a false answer
    // the manager has to stay alive until that thread has ended.
    scheduler.detach();
    return false;
}

// The flag is set and the thread moved out under one lock, so the scheduler's wait condition sees
// the stop and only one caller gets the thread to join. m_running is left alone: those jobs belong
// to the pool by now.
platform::Thread CUpgradeManager::endScheduler() {
    platform::Thread scheduler;
    {
        platform::LockGuard lock(m_mutex);
        m_stopped = true;
        // Groups not handed out never run; their chips stay waiting.
        m_groups.clear();
        m_pendingStart.reset();
        m_scheduling = false;
        scheduler = std::move(m_scheduler);
    }
    m_wake.notify_all();
    return scheduler;
}

// ---- starting ----

void CUpgradeManager::startFwUpgrade(const std::vector<UpgradeChipKey>& chips, const SReplyTarget& reply) {
    IUpgradeModelView& device = model();
    if (device.deviceWorkBusy(EDeviceWorkStatus_FileCopyOrBackupIo)) {
        logging::error("The device is undergoing import file operations");
        return;
    }
    // The one-upgrader runs do not take kind 2 in runOne, so isUpgrading is asked as well.
    if (device.deviceWorkBusy(EDeviceWorkStatus_FwUpgrade) || isUpgrading()) {
        logging::error("some chips is upgrading!!!");
        return;
    }
    // The check above can be passed by two starts at once; startDeviceWork on the loop decides
    // between them. If the loop does not run the work, this stays false and the start is refused.
    bool started = false;
    loop().runModelWork([&] { started = device.startDeviceWork(EDeviceWorkStatus_FwUpgrade); });
    if (!started) {
        logging::error("some chips is upgrading!!!");
        return;
    }
    // A package import (a pool job) takes kind 3 and then looks at kind 2;
    // this start takes kind 2 and then looks at kind 3 again: of the two,
    // one always sees the other, so that no upgrade reads a package being
    // replaced.
    if (device.deviceWorkBusy(EDeviceWorkStatus_FileCopyOrBackupIo)) {
        // Gives back the kind 2 taken just above; left set, it would refuse each later start.
        loop().runModelWork([&] { device.setDeviceWorkBusy(EDeviceWorkStatus_FwUpgrade, false); });
        logging::error("The device is undergoing import file operations");
        return;
    }
    // Type and reply target have to be in place before start(), which switches on the type and
    // whose chip path reads the target instead of a route holder.
    setUpgradeType(kTypeChips);
    setReplyTarget(reply);
    start(platform::resolvePath(CUpgradeFiles::kPackagePath), chips, nullptr);
}

void CUpgradeManager::setUpgradeType(uint32_t type) { m_upgradeType.store(type); }

void CUpgradeManager::setReplyTarget(const SReplyTarget& reply) {
    platform::LockGuard lock(m_targetMutex);
    m_reply = reply;
}

// Returned by value, because the scheduler thread may read it while another thread sets a new one.
SReplyTarget CUpgradeManager::replyTarget() const {
    platform::LockGuard lock(m_targetMutex);
    return m_reply;
}

std::vector<UpgradeChipKey> CUpgradeManager::selectedChips() const {
    platform::LockGuard lock(m_targetMutex);
    return m_selectedChips;
}

void CUpgradeManager::start(const std::string& path, const std::vector<UpgradeChipKey>& chips,
                            const std::shared_ptr<SFrameRoute>& routeHolder) {
    // The chip list matters to the chip type alone and the route holder to the other three; an
    // unknown type starts nothing.
    switch (m_upgradeType.load()) {
        case kTypeChips: upgrade(path, chips); break;
        case kTypeFont: upgradeFont(path, routeHolder); break;
        case kTypeLogo: upgradeLogo(path, routeHolder); break;
        case kTypeImage: upgradeImg(path, routeHolder); break;
        default: break;
    }
}

void CUpgradeManager::upgrade(const std::string& path, const std::vector<UpgradeChipKey>& chips) {
    {
        // A start read by the scheduler moves from m_pendingStart through m_preparing to
        // m_scheduling and m_groups, then m_running. Testing just some of these would let a second
        // start in between two stages.
        platform::LockGuard lock(m_mutex);
        // A chip upgrade whose package is being read or whose groups are
        // still being handed out counts too.
        if (m_upgrading.load() || m_scheduling || m_pendingStart || m_preparing || !m_groups.empty() ||
            !m_running.empty() || m_stopped) {
            logging::error("CUpgradeManager upgrading is under going");
            return;
        }
    }
    const SReplyTarget reply = replyTarget();
    if (m_files != nullptr) m_files->setReplyTarget(reply);
    // A chip is taken once however often it is listed (the reserved byte
    // aside): one upgrader per chip, never two on the same files.
    std::vector<UpgradeChipKey> unique;
    // Keyed by slot, board type, chip type and chip index: {3, 16, 0, 1, 0} and {3, 16, 7, 1, 0}
    // are one chip, and the first record stays in its place in the list.
    std::set<std::array<int32_t, 4>> seen;
    for (const UpgradeChipKey& chip : chips) {
        if (seen.insert({chip[0], chip[1], chip[3], chip[4]}).second) unique.push_back(chip);
    }
    if (unique.size() != chips.size()) {
        logging::warn("CUpgradeManager {} of {} chip records repeat a chip; each chip is taken once",
                      chips.size() - unique.size(), chips.size());
    }
    {
        platform::LockGuard lock(m_targetMutex);
        // Copied here because the list may be moved into the pending start below.
        m_selectedChips = unique;
    }
    // A package not parsed as it is now is read by the scheduler thread: the
    // start's thread (the loop) never reads it.
    if (m_files != nullptr && m_files->wouldRead(path)) {
        {
            platform::LockGuard lock(m_mutex);
            m_pendingStart.emplace(path, std::move(unique));
        }
        // Called after the lock is released, since it takes m_mutex itself; it starts the thread
        // if there is none and otherwise wakes it for the pending start.
        ensureScheduler();
        return;
    }
    // The last parse still holds for this file, so matching can run on the calling thread without
    // reading the package.
    matchAndStart(path, unique, reply.requestId, reply.route);
}

void CUpgradeManager::matchAndStart(const std::string& path, const std::vector<UpgradeChipKey>& chips,
                                    uint16_t requestId, const SFrameRoute& route) {
    // Monitoring is off from here until the upgrade ends: the way out without a match switches it
    // on again below, the others leave that to onUpgradeDone.
    switchMonitoring(0);
    std::vector<SFwChipProgram*> programs;
    // These pointers belong to the package reader and last until its next parse. The orders made
    // from them carry them into the upgraders, so the package must not be parsed again while those
    // run.
    if (m_files != nullptr) programs = m_files->getChipPrograms(path);

    // Per program with matched chips, in package order.
    std::vector<std::pair<const SFwChipProgram*, std::set<UpgradeChipKey>>> matched(programs.size());
    size_t count = 0;
    for (const UpgradeChipKey& chip : chips) {
        const std::set<uint8_t> indexes = programIndexes(chip[1], chip[3], chip[4]);
        // The list's size stands for "no program found", as no valid index can equal it.
        size_t found = programs.size();
        // The first fitting program in package order takes the chip: if programs 0 and 2 both fit,
        // program 0 gets it, and a chip is never written by two programs.
        for (size_t i = 0; i < programs.size(); ++i) {
            if (programs[i] != nullptr && programFits(*programs[i], chip, indexes)) {
                found = i;
                break;
            }
        }
        if (found == programs.size()) {
            logging::info("!!!canNotBeUpgradedChipInfo: boardSlot{}, boardType{}, chipType{}, chipIndex{}", chip[0],
                          chip[1], chip[3], chip[4]);
            continue;
        }
        matched[found].first = programs[found];
        matched[found].second.insert(chip);
        logging::info("canBeUpgradedChipInfo: boardSlot{}, boardType{}, chipType{}, chipIndex{}", chip[0], chip[1],
                      chip[3], chip[4]);
        // Set before an upgrader exists that could report progress, so that waiting cannot
        // overwrite a later state. Nothing is uploaded per chip; stopScenePolling sends the status
        // table once for the lot.
        if (m_files != nullptr) m_files->setChipUpgradeStatus(chip, kWaiting, false);
        ++count;
    }
    // No upgrader is made on this path and onUpgradeDone is not reached, so kind 2 and monitoring
    // are put back here.
    if (count == 0) {
        logging::error("all selectedBoards can't be upgraded!!!");
        loop().runModelWork([this] { model().setDeviceWorkBusy(EDeviceWorkStatus_FwUpgrade, false); });
        switchMonitoringOn();
        return;
    }
    logging::info("CUpgradeManager upgrade {}", path);
    // The output groups are the model's: changed on the loop (at once when
    // this is the loop).
    if (!loop().runAndWait([&] { stopScenePolling(requestId, route); })) {
        logging::warn("CUpgradeManager scene-group polling left as it is: the loop has ended");
    }
    // Comes before m_scheduling is set: with the flag up and nothing running, the scheduler could
    // hand out groups while they are still being filled.
    createUpgraders(matched, requestId, route);
    {
        platform::LockGuard lock(m_mutex);
        if (m_stopped) return;
        // Set even when no upgrader was filed: the scheduler then takes a step over empty groups,
        // gets Done and ends the upgrade in the usual way.
        m_scheduling = true;
    }
    ensureScheduler();
}

void CUpgradeManager::stopScenePolling(uint16_t requestId, const SFrameRoute& route) {
    // Cycling is held while the groups are changed, and resumed before the last upload.
    cycling().pausePresetCycling();
    // Each group the model returns is both queued for saving and sent to the hosts, with the
    // request id and route of this start.
    for (const uint8_t group : model().stopScenePolling()) {
        saves().requestSave({.kind = ESaveKind::OutputGroup, .group = group});
        SUploadRequest request;
        request.kind = EUploadKind::GroupBlocks;
        request.group = group;
        request.codes = {AHT_OGPollingInfo};
        request.reply.requestId = requestId;
        request.reply.route = route;
        uploads().requestUpload(request);
    }
    cycling().resumePresetCycling();
    // Sent even if no group was returned, because it also carries the waiting entries that
    // matchAndStart set without an upload.
    upload({DB_ProcessorBasicInfo, DB_UpgradeStatus});
}

// Chooses by board type first, then by chip type and index. The answer None makes createUpgraders
// end the program's chips as failed.
EUpgraderKind CUpgradeManager::upgraderKindFor(const SFwChipProgram& program) {
    const uint8_t board = program.boardType();
    const int chipType = chipTypeParse(program.chipType());
    const uint8_t index = program.chipIndex();
    switch (board) {
        case kPreviewBoard: return chipType == 3 ? EUpgraderKind::RkPreviewBoard : EUpgraderKind::FlashBoard;
        // On this board the index alone decides; the chip type is not looked at.
        case kFrontPanel:
            if (index == 1) return EUpgraderKind::FlashBoard;
            if (index == 0) return EUpgraderKind::RkFrontBoard;
            return EUpgraderKind::None;
        case kMainBoard:
            // For chip type 3 the index picks the upgrader: index 1 gives Web, while index 4 is
            // logged and gives None. Chip types 1 and 2 go to the flash upgrader whatever their
            // index.
            if (chipType == 3) {
                switch (index) {
                    case 0: return EUpgraderKind::RkMain;
                    case 1: return EUpgraderKind::Web;
                    case 2: return EUpgraderKind::RkPreviewBoard;
                    case 3: return EUpgraderKind::RkImageLib;
                    default:
                        logging::error("CUpgradeManager fwUpgrade type 0x{:02x} not supported", program.type());
                        return EUpgraderKind::None;
                }
            }
            if (chipType == 1 || chipType == 2) return EUpgraderKind::FlashBoard;
            return EUpgraderKind::None;
        // Board types other than the three above are flashed, with no look at chip type or index.
        default: return EUpgraderKind::FlashBoard;
    }
}

// The first six kinds are built from chips and program, the last three from the path alone, so an
// order needs to fill only the fields its kind reads.
std::shared_ptr<CFwUpgradeBase> CUpgradeManager::makeDefaultUpgrader(const SUpgraderOrder& o) {
    switch (o.kind) {
        case EUpgraderKind::FlashBoard:
            return std::make_shared<CFlashBoardFwUpgrade>(o.chips, o.program, o.requestId, o.route, o.creator);
        case EUpgraderKind::RkMain:
            return std::make_shared<CRKMainFwUpgrade>(o.chips, o.program, o.requestId, o.route, o.creator);
        case EUpgraderKind::RkFrontBoard:
            return std::make_shared<CRKFrontBoardUpgrade>(o.chips, o.program, o.requestId, o.route, o.creator);
        case EUpgraderKind::RkPreviewBoard:
            return std::make_shared<CRKPreviewBoardUpgrade>(o.chips, o.program, o.requestId, o.route, o.creator);
        case EUpgraderKind::RkImageLib:
            return std::make_shared<CRKImageLibUpgrade>(o.chips, o.program, o.requestId, o.route, o.creator);
        case EUpgraderKind::Web:
            return std::make_shared<CWEBUpgrade>(o.chips, o.program, o.requestId, o.route, o.creator);
        case EUpgraderKind::FrontPanelFont:
            return std::make_shared<CFrontPanelFontUpgrade>(o.path, o.requestId, o.route, o.creator);
        case EUpgraderKind::FrontPanelLogo:
            return std::make_shared<CFrontPanelLogoUpgrade>(o.path, o.requestId, o.route, o.creator);
        case EUpgraderKind::RkImage:
            return std::make_shared<CRKImgFwUpgrade>(o.path, o.requestId, o.route, o.creator);
        case EUpgraderKind::None: break;
    }
    return nullptr;
}

std::shared_ptr<CFwUpgradeBase> CUpgradeManager::makeUpgrader(const SUpgraderOrder& order) const {
    if (order.kind == EUpgraderKind::None) return nullptr;
    std::shared_ptr<CFwUpgradeBase> upgrader =
        m_hooks.makeUpgrader ? m_hooks.makeUpgrader(order) : makeDefaultUpgrader(order);
    // An upgrader from the hook gets the same wiring as a default one. This has to happen before
    // it is queued, as a pool thread may run it at once.
    if (upgrader) {
        upgrader->setUploads(m_hooks.uploads);
        upgrader->setModel(m_hooks.model);
        upgrader->setLoop(m_hooks.loop);
        upgrader->setOutput(m_hooks.output);
        upgrader->setArchiveTools(m_hooks.archiveTools);
    }
    return upgrader;
}

void CUpgradeManager::createUpgraders(
    const std::vector<std::pair<const SFwChipProgram*, std::set<UpgradeChipKey>>>& matched, uint16_t requestId,
    const SFrameRoute& route) {
    // Collected over the whole pass and failed at the end, so one program without an upgrader does
    // not hold up the others.
    std::vector<UpgradeChipKey> unserved;
    for (const auto& [program, chips] : matched) {
        if (program == nullptr || chips.empty()) continue;
        // The number of chip indexes one program serves in a slot; it decides below whether chips
        // share an upgrader.
        const size_t programCount =
            programIndexes(program->boardType(), chipTypeParse(program->chipType()), program->chipIndex()).size();
        std::vector<std::vector<UpgradeChipKey>> lists;
        // With 2 indexes and 3 slots in the program, 6 matched chips are the full set and get six
        // upgraders. If 4 are matched, two in each of two slots, they get two upgraders with two
        // chips each. A program with a single index gets one upgrader per chip.
        if (chips.size() == programCount * program->slotStatus.size() || programCount < 2) {
            for (const UpgradeChipKey& chip : chips) lists.push_back({chip});
        } else {
            // The chips are ordered slot first: one list per slot, ascending.
            std::map<int32_t, std::vector<UpgradeChipKey>> bySlot;
            for (const UpgradeChipKey& chip : chips) bySlot[chip[0]].push_back(chip);
            for (auto& [slot, list] : bySlot) {
                // A slot with only some of its chips matched is logged and still filed with the
                // chips it has.
                if (list.size() != programCount) {
                    logging::error(
                        "in boardSlot{} boardType{} chipType{}, chipIdx should contains size{} but actually size{}",
                        slot, list.front()[1], list.front()[3], programCount, list.size());
                }
                lists.push_back(std::move(list));
            }
        }
        const EUpgraderKind kind = upgraderKindFor(*program);
        for (std::vector<UpgradeChipKey>& list : lists) {
            SUpgraderOrder order{kind, list, program, {}, requestId, route, m_completion};
            std::shared_ptr<CFwUpgradeBase> upgrader = makeUpgrader(order);
            // A null upgrader costs only the chips of this list; the remaining lists are still
            // made.
            if (!upgrader) {
                unserved.insert(unserved.end(), list.begin(), list.end());
                continue;
            }
            logging::info("CUpgradeManager fwUpgrade type 0x{:02x} supported", program->type());
            // This is refused only once the manager is stopped, when no further group is handed
            // out anyway.
            fileUpgrader(upgrader);
        }
    }
    // Nothing will ever write these chips: they end failed instead of
    // waiting for ever.
    for (size_t i = 0; i < unserved.size(); ++i) {
        logging::error("CUpgradeManager no upgrader for boardSlot{}, boardType{}, chipType{}, chipIndex{}",
                       unserved[i][0], unserved[i][1], unserved[i][3], unserved[i][4]);
        // Only the last entry asks for an upload, so three unserved chips cause one status report
        // instead of three.
        if (m_files != nullptr) m_files->setChipUpgradeStatus(unserved[i], kNoUpgrader, i + 1 == unserved.size());
    }
}

bool CUpgradeManager::fileUpgrader(const std::shared_ptr<CFwUpgradeBase>& upgrader) {
    const std::vector<UpgradeChipKey>& chips = upgrader->chips();
    // Worked out before the lock is taken: getGroupKey may wait for the loop, and the loop may be
    // waiting for m_mutex, which would leave both stuck. An upgrader without chips goes to group
    // 0.
    const uint8_t key = chips.empty() ? 0 : getGroupKey(chips.front());
    platform::LockGuard lock(m_mutex);
    if (m_stopped) return false;
    // Upgraders under one key are queued together; different keys run one after another in
    // ascending order.
    m_groups[key].push_back(upgrader);
    return true;
}

uint8_t CUpgradeManager::getGroupKey(const UpgradeChipKey& chip) const {
    const uint8_t boardType = static_cast<uint8_t>(chip[1]);
    const uint8_t set = getBoardSetByType(boardType);
    // Only video input and output boards are split into groups; chips of other boards share group
    // 0.
    if (set != EBoardSet_VideoInputBoard && set != EBoardSet_VideoOutputBoard) return 0;
    if (chip[0] < 0 || chip[0] > 0xFFFF) return 0;
    const auto entries = m_hooks.chipEntries ? m_hooks.chipEntries(static_cast<uint16_t>(chip[0]), boardType)
                                             : modelChipEntries(loop(), model(), static_cast<uint16_t>(chip[0]), boardType);
    if (!entries) return 0;
    for (const std::array<uint8_t, 3>& entry : *entries) {
        // An entry holds the group value, the chip index and the chip type, in that order. A chip
        // of type 2 and index 4 matches {1, 4, 2} and, on a board that is not analog input, gets
        // key 1.
        if (entry[2] != chip[3] || entry[1] != chip[4]) continue;
        // Other chip types need no split and stay in group 0 even when the board lists them.
        if (chip[3] != 2) return 0;
        return isAnalogInputBoardType(boardType) ? 1 : entry[0];
    }
    return 0;
}

// ---- one-upgrader runs ----

void CUpgradeManager::upgradeFont(const std::string& path, const std::shared_ptr<SFrameRoute>& routeHolder) {
    runOne(EUpgraderKind::FrontPanelFont, "upgradeFont", path, routeHolder);
}

void CUpgradeManager::upgradeLogo(const std::string& path, const std::shared_ptr<SFrameRoute>& routeHolder) {
    runOne(EUpgraderKind::FrontPanelLogo, "upgradeLogo", path, routeHolder);
}

void CUpgradeManager::upgradeImg(const std::string& path, const std::shared_ptr<SFrameRoute>& routeHolder) {
    logging::info(" {}, filePath:{}", "upgradeImg", path);
    runOne(EUpgraderKind::RkImage, "upgradeImg", path, routeHolder);
}

// Files one upgrader without chips or program and takes the first scheduling step itself, so these
// runs do not need the scheduler thread.
void CUpgradeManager::runOne(EUpgraderKind kind, const char* name, const std::string& path,
                             const std::shared_ptr<SFrameRoute>& routeHolder) {
    const SFrameRoute route = routeHolder ? *routeHolder : SFrameRoute{};
    const uint16_t requestId = replyTarget().requestId;
    const auto refuse = [name] { logging::error("CUpgradeManager {} is under going", name); };
    // A cheap early refusal that saves making an upgrader; the test under the lock further down is
    // the one that counts, as another run may start in between.
    if (isUpgrading()) {
        refuse();
        return;
    }
    std::shared_ptr<CFwUpgradeBase> upgrader = makeUpgrader({kind, {}, nullptr, path, requestId, route, m_completion});
    if (!upgrader) return;
    EEnd end = EEnd::None;
    {
        platform::LockGuard lock(m_mutex);
        if (m_upgrading.load() || m_scheduling || m_pendingStart || m_preparing || !m_groups.empty() ||
            !m_running.empty() || m_stopped) {
            refuse();
            return;
        }
        m_groups[0].push_back(upgrader);
        // Done under the same lock as the test above, so no other start can slip in between filing
        // the upgrader and handing it to the pool.
        end = scheduleStepLocked();
    }
    // Done here means that the pool did not take the job, so no end report will come. It is
    // handled after the lock is released, because onUpgradeDone may wait for the loop.
    if (end == EEnd::Done) onUpgradeDone();
    logging::info("CUpgradeManager {} {}", name, path);
}

// ---- scheduling ----

void CUpgradeManager::ensureScheduler() {
    // Gathered under the lock, while the groups are cleared, and reported after it.
    std::vector<std::shared_ptr<CFwUpgradeBase>> dropped;
    bool failed = false;
    {
        platform::LockGuard lock(m_mutex);
        if (m_stopped) return;
        // A joinable thread is already running and needs only the wake-up below.
        if (!m_scheduler.joinable()) {
            try {
                m_scheduler = threadlaunch::launch([this] { schedulerLoop(); });
            } catch (const std::system_error& e) {
                // Tells a failure at construction, where nothing is lost, from one during a start
                // whose groups or pending package must be given up.
                const bool upgrading = !m_groups.empty() || m_pendingStart || m_scheduling;
                if (!upgrading) {
                    // At construction: the next start tries again.
                    logging::error("CUpgradeManager: no scheduler thread ({}), tried again at the next start",
                                   e.what());
                    return;
                }
                // This upgrade is lost, not the service: what it filed never
                // runs, and it ends as one that made no upgrader.
                logging::error("CUpgradeManager: no scheduler thread ({}), the upgrade ends", e.what());
                failed = true;
                for (auto& [key, group] : m_groups) dropped.insert(dropped.end(), group.begin(), group.end());
                m_groups.clear();
                m_pendingStart.reset();
                m_scheduling = false;
            }
        }
    }
    if (!failed) {
        // Callers change the scheduling state under the lock before coming here, so the woken
        // thread finds its condition true.
        m_wake.notify_all();
        return;
    }
    for (const auto& upgrader : dropped) {
        if (m_files == nullptr) break;
        for (const UpgradeChipKey& chip : upgrader->chips()) m_files->setChipUpgradeStatus(chip, kNoUpgrader, false);
    }
    // Frees kind 2 and restores monitoring; without it the lost upgrade would block each later
    // chip start.
    onUpgradeDone();
}

// Hands out the next group as soon as the running one has finished; sleeps
// otherwise. One thread for the manager's life, joined by stop().
void CUpgradeManager::schedulerLoop() {
    setThreadName("CUpgradeManager");
    platform::UniqueLock lock(m_mutex);
    for (;;) {
        // The condition is tested before sleeping, so a wake-up sent while the thread was busy is
        // not lost. A next group has to wait until m_running is empty.
        m_wake.wait(lock, [this] { return m_stopped || m_pendingStart || (m_scheduling && m_running.empty()); });
        // Tested first, so that a stop wins over a pending start or a waiting group.
        if (m_stopped) return;
        if (m_pendingStart) {
            auto [path, chips] = std::move(*m_pendingStart);
            m_pendingStart.reset();
            // Set under the same lock that clears m_pendingStart, so upgrade() and runOne cannot
            // see the manager as idle in between.
            m_preparing = true;
            // matchAndStart takes m_mutex itself and waits for the loop, so the lock cannot be
            // held across it.
            lock.unlock();
            // A start that fails (memory short) fails alone; the scheduler goes on.
            workboundary::run("upgrade start", [&, &path = path, &chips = chips] {
                const SReplyTarget reply = replyTarget();
                matchAndStart(path, chips, reply.requestId, reply.route);
            });
            lock.lock();
            m_preparing = false;
            // Goes back to the wait, whose condition holds at once if matchAndStart has set
            // m_scheduling.
            continue;
        }
        const EEnd end = scheduleStepLocked();
        // Left set with no group and nothing running, the flag would keep the wait condition true,
        // and the thread would report the same end over and over.
        if (m_groups.empty()) m_scheduling = false;
        if (end == EEnd::Done) {
            lock.unlock();
            workboundary::run("upgrade end", [this] { onUpgradeDone(); });
            lock.lock();
        }
    }
}

// The caller holds m_mutex. Queues the group with the lowest key and returns Done only when
// nothing runs or waits afterwards; with keys 0, 1 and 2, three calls are needed, each after the
// group before has finished.
CUpgradeManager::EEnd CUpgradeManager::scheduleStepLocked() {
    if (!m_running.empty()) return EEnd::None;
    if (!m_groups.empty()) {
        auto group = m_groups.begin();
        for (const std::shared_ptr<CFwUpgradeBase>& upgrader : group->second) {
            setUpgrading(true);
            // The pool tells onEventFinished, which waits for this lock: the
            // upgrader is in the running list before its end is heard.
            if (m_hooks.runJob && m_hooks.runJob(upgrader)) {
                m_running.push_back(upgrader);
            } else {
                // It will never report: its chips end failed, not waiting.
                logging::error("CUpgradeManager upgrader of job type {} not queued", upgrader->m_type);
                if (m_files != nullptr) {
                    for (const UpgradeChipKey& chip : upgrader->chips())
                        m_files->setChipUpgradeStatus(chip, kNoUpgrader, false);
                }
            }
        }
        m_groups.erase(group);
    }
    // If the whole group was refused while others remain, m_running is empty and m_scheduling
    // still set, so the scheduler goes straight on to the next group.
    if (!m_running.empty() || !m_groups.empty()) return EEnd::None;
    // Nothing runs and nothing waits: no upgrader was made or none could be
    // queued. The end is reported like any other.
    setUpgrading(false);
    return EEnd::Done;
}

void CUpgradeManager::onEventFinished(std::shared_ptr<CBaseEvent> event) {
    EEnd end = EEnd::None;
    {
        platform::LockGuard lock(m_mutex);
        // Matched by object identity; an event that is not in the list removes nothing.
        for (auto it = m_running.begin(); it != m_running.end(); ++it) {
            if (it->get() == event.get()) {
                m_running.erase(it);
                break;
            }
        }
        // Only the last upgrader of the last group ends the upgrade. With groups left, the
        // upgrading flag stays set and the wake-up below makes the scheduler hand out the next
        // one.
        if (m_upgrading.load() && m_running.empty() && m_groups.empty()) {
            setUpgrading(false);
            m_scheduling = false;
            end = EEnd::Done;
        }
    }
    m_wake.notify_all();
    // Called after the lock is released, because it may wait for the loop while the loop waits for
    // m_mutex.
    if (end == EEnd::Done) onUpgradeDone();
}

bool CUpgradeManager::isSerialIOLocked() {
    // The atomic flag answers the common idle case without taking the lock.
    if (!m_upgrading.load()) return false;
    bool locked = false;
    {
        platform::LockGuard lock(m_mutex);
        for (const std::shared_ptr<CFwUpgradeBase>& upgrader : m_running) {
            if (upgrader->m_type == EJobType_BoardImage) continue;  // reserves no serial line, whatever it answers
            if (upgrader->isFrontPanelLocked() || upgrader->isPowerBoardLocked()) {
                locked = true;
                break;
            }
        }
    }
    // The flag is read again because the upgrade may have ended since the list was looked at; a
    // line is then no longer reported as reserved.
    return locked && m_upgrading.load();
}

// ---- the end ----

void CUpgradeManager::setUpgrading(bool upgrading) {
    // The manager's own flag changes at once, while the model's copy may follow later, when the
    // loop gets to the posted change.
    m_upgrading.store(upgrading);
    // The hosts read it in the USB-disk block, and the copy refuses on it.
    // Set under the manager's lock, which the loop may wait for: posted,
    // never waited for (at once on the loop or before one is bound).
    auto change = [this, upgrading] { model().upgradeFiles().setUpgrading(upgrading); };
    if (loopthread::onLoopOrUnbound()) {
        change();
    } else {
        // The change holds the new value by copy, since it may run after this method has returned.
        loop().post(std::move(change), "upgrade state");
    }
}

// Runs without the lock: it may wait for the loop. Kind 2 goes free last,
// so that no host starts the next upgrade before this one is reported.
void CUpgradeManager::onUpgradeDone() {
    logging::info("CUpgradeManager upgrade done");
    // The final states go out while kind 2 is still taken, and to the reply target of the upgrade
    // that is ending.
    upload({DB_UpgradeStatus});
    switchMonitoringOn();
    // The scheduler's thread ends an upgrade: the busy flag is the loop's.
    loop().runModelWork([this] { model().setDeviceWorkBusy(EDeviceWorkStatus_FwUpgrade, false); });
}

void CUpgradeManager::switchMonitoringOn() {
    uint8_t mode = 0;
    const auto readMode = [this, &mode] {
        // The mode is bits 16 to 23 of the word: 0x00020001 gives 2.
        mode = static_cast<uint8_t>((model().device().getMiscInfo() >> 16) & 0xFF);
    };
    // The working mode is the model's, read on its thread (or at once before
    // a loop is bound); once the loop has stopped the service is ending.
    if (!loop().runModelWork(readMode)) return;
    // In this mode the 0 set by matchAndStart simply stays in force.
    if (mode == kNoMonitoringMode) {
        logging::info("CUpgradeManager monitoring stays off in working mode {}", mode);
        return;
    }
    switchMonitoring(kMonitoringOn);
}

void CUpgradeManager::upload(std::vector<uint16_t> codes) {
    SUploadRequest request;
    request.codes = std::move(codes);
    // The target is read at the time of the upload, unlike the group blocks in stopScenePolling,
    // which keep the id and route handed in at the start.
    request.reply = replyTarget();
    uploads().requestUpload(request);
}
