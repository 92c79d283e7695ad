/*
 * Writes one firmware program into the flash of the chips listed in m_chips, in three stages:
 * erase, page writes and a CRC check. upgrade looks up the flash address and reads the whole
 * program for its CRC before anything is sent, so a missing address or a short package leaves the
 * flash untouched. Each stage sends through sendFlashOperation, which picks a direct frame or the
 * FPGA; erase and check then poll flags that are read on the loop thread. Results are gathered per
 * slot in m_slotStates, under m_stateMutex, and reportUpgradeStatus passes them on with the
 * progress.
 */
#include "upgrade/FlashBoardFwUpgrade.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/Log.h"
#include "platform/Sleep.h"
#include "platform/WorkStop.h"

#include "fpga/FlashAudioFrames.h"
#include "model/board/BoardPlug.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/state/UpgradeModelView.h"
#include "protocol/FrontPanelLock.h"
#include "upgrade/FlashFrames.h"
#include "upgrade/FwFileUnpack.h"
#include "util/Crc32.h"
#include "util/Wire.h"
#include "platform/Locks.h"

namespace {

constexpr uint8_t kFbMainBoardType = 0xF0;
constexpr uint8_t kFbFrontPanelType = 0xF8;
constexpr uint8_t kFbPowerBoardType = 0xF9;
constexpr uint16_t kFbAllBoards = 0xFFFF;
constexpr uint8_t kFbAllSelections = 0xFF;
// How long upgrade waits before its second and last try to open the package.
constexpr auto kFbReopenWait = std::chrono::milliseconds(500);
// The chip's version record keeps where its program starts in the flash.
constexpr size_t kFbProgramAddressAt = 16;

// A chip key is used here as slot, board type, selection, chip type and chip index, in elements 0
// to 4.
uint16_t kFbeySlot(const UpgradeChipKey& k) { return static_cast<uint16_t>(k[0]); }

}  // namespace

CFlashBoardFwUpgrade::CFlashBoardFwUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program,
                                           uint16_t requestId, const SFrameRoute& route, CJobCreator creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {
    // Chips that share a slot share one entry, keyed by the slot's low byte; setSlotState and
    // reportUpgradeStatus cut the slot the same way and must keep doing so.
    for (const UpgradeChipKey& k : m_chips) m_slotStates.emplace(static_cast<uint8_t>(k[0]), 0);
    logging::debug("CFlashBoardFwUpgrade constructed");
}

// The flags live in the chassis: read and cleared on the loop that owns it.
void CFlashBoardFwUpgrade::clearChipFlags() const {
    loop().runModelWork([this] {
        for (const UpgradeChipKey& k : m_chips) {
            model().clearChipFlashFlags(kFbeySlot(k), static_cast<uint8_t>(k[1]), static_cast<uint8_t>(k[3]),
                                        static_cast<uint8_t>(k[4]));
        }
    });
}

// Flag 0 is taken as erased, 1 as check finished and 2 as check passed. The result is read right
// after runModelWork, so that call has to have run the closure by then.
bool CFlashBoardFwUpgrade::chipFlag(const UpgradeChipKey& k, uint8_t flag) const {
    bool set = false;
    loop().runModelWork([&] {
        set = getChipFlashState(model().tree(), kFbeySlot(k), static_cast<uint8_t>(k[1]), static_cast<uint8_t>(k[3]),
                                static_cast<uint8_t>(k[4]), flag);
    });
    return set;
}

// States set in this class: 0 from the start and after a good check, 1 when an erase was not
// confirmed, 2 when the check failed or the run was stopped, 3 when the run could not begin.
void CFlashBoardFwUpgrade::setSlotState(uint8_t state, uint16_t slot) {
    platform::LockGuard lock(m_stateMutex);
    m_slotStates[static_cast<uint8_t>(slot)] = state;
}

void CFlashBoardFwUpgrade::reportUpgradeStatus() {
    // Read once, so that the chips of one report carry the same progress.
    const uint16_t now = progress();
    for (const UpgradeChipKey& k : m_chips) {
        uint8_t state = 0;
        {
            // The lock covers only the lookup; the report itself is made without it.
            platform::LockGuard lock(m_stateMutex);
            state = m_slotStates.try_emplace(static_cast<uint8_t>(k[0]), 0).first->second;
        }
        reportChipStatus(k, now, state);
    }
}

void CFlashBoardFwUpgrade::lockIO(bool lock) {
    if (!m_chips.empty() && m_chips.front()[1] == kFbFrontPanelType) {
        CArmToFrontFrame0040::lockFrontPanel(output(), lock);
    }
}

// Gives no address when the board is not found, when the chip is not in its list or when it has no
// version record. Otherwise the address is the four bytes at offset 16 of that record.
std::optional<uint32_t> CFlashBoardFwUpgrade::findVersionAddress(ILoopDoor& loop, const IUpgradeModelView& model,
                                                                 uint16_t slot,
                                                                 uint8_t boardType, uint8_t chipType, uint8_t chipIdx) {
    std::optional<uint32_t> address;
    loop.runModelWork([&] {
        const CSubBoardSimulator* board = model.tree().findSubBoard(slot, boardType, true);
        if (board == nullptr) return;
        const auto& chips = board->getChipList();
        const bool listed = std::any_of(chips.begin(), chips.end(),
                                        [&](const SChipEntry& e) { return e[1] == chipIdx && e[2] == chipType; });
        if (!listed) return;
        const auto record = board->findChipVersionInfo(chipType, chipIdx);
        if (record) address = wire::load32(record->bytes + kFbProgramAddressAt);
    });
    return address;
}

// Needs at least one chip, as it reads the first key; upgrade calls it only after its own test for
// an empty list. Each call with true must be followed by one with false, or the flags and the
// front panel stay taken.
void CFlashBoardFwUpgrade::takeLines(bool take) {
    const uint8_t boardType = static_cast<uint8_t>(m_chips.front()[1]);
    if (boardType == kFbPowerBoardType) m_powerBoardLocked = take;
    if (boardType == kFbFrontPanelType) {
        m_frontPanelLocked = take;
        CArmToFrontFrame0040::lockFrontPanel(output(), take);
    }
    lockIO(take);
}

void CFlashBoardFwUpgrade::upgrade() {
    if (m_program == nullptr || m_chips.empty()) {
        logging::error("CFlashBoardFwUpgrade: no program or no chip to upgrade");
        for (const UpgradeChipKey& k : m_chips) setSlotState(3, kFbeySlot(k));
        reportUpgradeStatus();
        return;
    }
    const uint32_t dataLength = m_program->dataLength();
    calcUpgradeWorkload(dataLength);
    // The first chip speaks for the list: its slot, type and index choose the address at which the
    // program is written for all of them.
    const UpgradeChipKey key = m_chips.front();
    const uint16_t slot = kFbeySlot(key);
    const uint8_t boardType = m_program->boardType();
    const uint8_t keyBoardType = static_cast<uint8_t>(key[1]);
    const uint8_t chipType = static_cast<uint8_t>(key[3]);
    const uint8_t chipIdx = static_cast<uint8_t>(key[4]);
    logging::info("CFlashBoardFwUpgrade::upgrade slot{}, boardType{}", key[0], boardType);
    // Held until upgrade returns, so the stages of two runs under this claim cannot mix.
    platform::ScopedClaim run(m_runClaim);

    // This and the package checks come before the erase on purpose: a failure here ends with state
    // 3 and the old program still in place.
    const std::optional<uint32_t> address = findVersionAddress(loop(), model(), slot, boardType, chipType, chipIdx);
    if (!address) {
        logging::error("FindEachBoardVersionAddress failed. slot{}, boardType{}, chipType{}, chipIdx{}", key[0],
                       boardType, key[3], key[4]);
        setSlotState(3, slot);
        reportUpgradeStatus();
        return;
    }
    std::ifstream package(m_program->path, std::ios::binary);
    if (!package) {
        platform::sleepFor(kFbReopenWait);
        package.open(m_program->path, std::ios::binary);
    }
    if (!package) {
        logging::error("open fwFile={} failed", m_program->path);
        setSlotState(3, slot);
        reportUpgradeStatus();
        return;
    }
    // A chip written through the FPGA takes whole 64 KiB blocks only.
    const bool wholeBlocks = chipTypeParse(m_program->chipType()) == 1;
    // The mask rounds down to whole sectors and works only for a sector size that is a power of
    // two. With 65536-byte sectors, 200000 bytes become 196608, and the last 3392 are left out of
    // the CRC, the writes and the check alike.
    const uint32_t crcLength = wholeBlocks ? (dataLength & ~(SFlashTiming::kSectorBytes - 1)) : dataLength;
    bool complete = true;
    // Taken over exactly the bytes that will be written; this value goes into the trailer of a
    // framed image and into the final check.
    const uint32_t crc = calcStreamCrc32(package, m_program->dataStart, m_program->dataStart + crcLength, &complete);
    if (!complete) {
        // A package cut short would put the wrong bytes into the chips.
        logging::error("open fwFile={} failed: the program ends early", m_program->path);
        setSlotState(3, slot);
        reportUpgradeStatus();
        return;
    }

    // From here on both ways out have to call takeLines(false).
    takeLines(true);
    flashBoardClean(*address);
    bool noneErased = false;
    {
        platform::LockGuard lock(m_stateMutex);
        // flashBoardClean has marked the slots it could not confirm with 1. Only if that is true
        // of all of them is the run given up; one erased slot is enough to go on. A stop during
        // the erase usually ends here too, since no chip has confirmed yet.
        noneErased = std::all_of(m_slotStates.begin(), m_slotStates.end(), [](const auto& s) { return s.second == 1; });
    }
    if (noneErased) {
        takeLines(false);
        // 10000 is the progress value set at each of the three endings that follow the erase.
        setUpgradePercent(10000);
        setSlotState(1, slot);
        reportUpgradeStatus();
        return;
    }
    // Framing follows the chip's key: front panel, power board and the main board's chips other
    // than type 1 get it, the rest receive the bare program.
    const bool framed = keyBoardType == kFbFrontPanelType || keyBoardType == kFbPowerBoardType ||
                        (keyBoardType == kFbMainBoardType && chipType != 1);
    // flashBoardWrite returns false only when the service stops, so the branch below is the stop's
    // and not a report of a bad write.
    if (!platform::workStopRequested() && flashBoardWrite(package, *address, crcLength, crc, framed)) {
        flashBoardCrcCheck(*address, crcLength, crc);
    } else {
        // The service stops: the page in flight went out whole, the chips
        // are not written through and end failed.
        logging::error("CFlashBoardFwUpgrade stopped: slot{}, boardType{}, chipType{}, chipIdx{} not written", key[0],
                       boardType, key[3], key[4]);
        setUpgradePercent(10000);
        for (const UpgradeChipKey& k : m_chips) setSlotState(2, kFbeySlot(k));
        reportUpgradeStatus();
    }
    takeLines(false);
}

// Sends one erase for all chips and polls for their answers. Progress grows by 100 a poll until
// the planned work is reached, and the flags are not read before that, which gives the erase a
// minimum time; m_sectors * 40 polls are the maximum.
void CFlashBoardFwUpgrade::flashBoardClean(uint32_t address) {
    logging::info("FlashBoardClean start");
    const int limit = m_sectors * 40;
    const int eraseWork = m_sectors * SFlashTiming::kSectorEraseWork;
    const uint32_t eraseBytes = static_cast<uint32_t>(m_sectors) * SFlashTiming::kSectorBytes;
    sendFlashOperation(SFlashOp::kErase, address, eraseBytes, nullptr, 0, 0);
    std::vector<bool> erased(m_chips.size(), false);
    // A flag left from an earlier operation would pass for this erase's answer.
    clearChipFlags();
    int added = 0;
    for (int poll = 0; poll < limit && !platform::workStopRequested(); ++poll) {
        platform::sleepFor(SFlashTiming::kErasePoll);
        logging::debug("flashBoardClean: {}/{}", poll, limit);
        if (added < eraseWork) {
            added += 100;
            setUpgradePercent(static_cast<uint16_t>(addWorkDone(100)));
        }
        bool all = false;
        if (added >= eraseWork) {
            all = true;
            for (size_t i = 0; i < m_chips.size(); ++i) {
                const UpgradeChipKey& k = m_chips[i];
                // A confirmed erase is remembered in erased, so the chip is not asked again.
                if (!erased[i]) {
                    erased[i] = chipFlag(k, 0);
                    logging::info("loop {}/{} slot={}, chipType={}, chipIdx={} eraseSuccess={}", poll, limit, k[0],
                                  k[3], k[4], erased[i]);
                }
                all = all && erased[i];
            }
            if (all) {
                // Takes back what the steps of 100 overshot. For 250 units of work, three polls
                // add 300 and this adds 250 - 300 = -50.
                setUpgradePercent(static_cast<uint16_t>(addWorkDone(eraseWork - added)));
                logging::info("allEarse Success");
            }
        }
        if (poll % 10 == 0) reportUpgradeStatus();
        if (all) break;
    }
    for (size_t i = 0; i < m_chips.size(); ++i) {
        const UpgradeChipKey& k = m_chips[i];
        logging::info("slot={}, chipType={}, chipIdx={} eraseSuccess={}", k[0], k[3], k[4], erased[i]);
        // Only a missing confirmation is stored; an erased chip leaves its slot's state as it was.
        if (!erased[i]) setSlotState(1, kFbeySlot(k));
    }
    reportUpgradeStatus();
}

bool CFlashBoardFwUpgrade::flashBoardWrite(std::istream& package, uint32_t address, uint32_t length, uint32_t crc,
                                           bool framed) {
    // Framed: the length, the program and its CRC, so that the
    // microcontroller can check what it boots.
    const uint64_t head = framed ? 4 : 0;
    // With 256-byte pages, a framed program of 1000 bytes makes an image of 1008 bytes in 4 pages:
    // the length at 0, the program at 4 and the CRC at 1004, followed by 16 zero bytes of padding.
    const uint64_t imageLength = length + (framed ? 8 : 0);
    uint8_t prefix[4], trailer[4];
    wire::store32(prefix, length);
    wire::store32(trailer, crc);
    logging::info("flashBoardWrite: start address {} secs {}. \r\n", address,
                  static_cast<double>(imageLength) * 5.5 / 256);
    const uint64_t pages = (imageLength + SFlashTiming::kPageBytes - 1) / SFlashTiming::kPageBytes;
    // Reports about once per 1000 units of work: a page weight of 10 gives every 100th page. The
    // fallback of 10 avoids a division by zero.
    const int every = 1000 / (m_pageWeight > 0 ? m_pageWeight : 10);
    // The chips get time to store a page before the next one: for a weight of 10 that is 12.5 ms
    // framed and 10.5 ms otherwise.
    const auto pause = std::chrono::microseconds(m_pageWeight * 1000 + (framed ? 2500 : 500));
    uint8_t page[SFlashTiming::kPageBytes];
    for (uint64_t i = 0; i < pages; ++i) {
        // A stop is looked for only between pages, so a page is sent whole or not at all.
        if (platform::workStopRequested()) {
            logging::error("FlashBoardWrite stopped after page {} of {}", i, pages);
            return false;
        }
        const uint64_t from = i * SFlashTiming::kPageBytes;
        const uint64_t to = std::min<uint64_t>(from + SFlashTiming::kPageBytes, imageLength);
        // Full pages are sent, so the unused end of the last one must hold zeros and not bytes of
        // the page before.
        std::fill(std::begin(page), std::end(page), 0);
        // The part of the program that falls on this page, in image offsets. It can be empty: a
        // framed program of 252 bytes fills page 0 together with its length, and page 1 holds only
        // the CRC.
        const uint64_t dataFrom = std::max(from, head), dataTo = std::min(to, head + length);
        if (dataFrom < dataTo) {
            package.clear();
            package.seekg(static_cast<std::streamoff>(m_program->dataStart + dataFrom - head));
            package.read(reinterpret_cast<char*>(page + (dataFrom - from)),
                         static_cast<std::streamsize>(dataTo - dataFrom));
        }
        // Goes byte by byte because the CRC may straddle two pages: for 250 program bytes it lies
        // at 254 to 257, two bytes on each.
        for (uint64_t at = from; at < to; ++at) {
            if (at < head) page[at - from] = prefix[at];
            else if (at >= head + length) page[at - from] = trailer[at - head - length];
        }
        sendFlashOperation(SFlashOp::kWrite256, static_cast<uint32_t>(address + from), SFlashTiming::kPageBytes, page,
                           0, static_cast<uint32_t>(m_pageWeight));
        platform::sleepForMicroseconds(pause);
        setUpgradePercent(static_cast<uint16_t>(addWorkDone(m_pageWeight)));
        if (i % every == 0) reportUpgradeStatus();
    }
    reportUpgradeStatus();
    logging::info("FlashBoardWrite finish. \r\n");
    return true;
}

// Asks the chips to check what was written and polls for the two answers. The length is that of
// the program alone, without the framing's 8 bytes.
void CFlashBoardFwUpgrade::flashBoardCrcCheck(uint32_t address, uint32_t length, uint32_t crc) {
    sendFlashOperation(SFlashOp::kCheck, address, length, nullptr, crc, static_cast<uint32_t>(m_pageWeight));
    std::vector<bool> finished(m_chips.size(), false), good(m_chips.size(), false);
    clearChipFlags();
    int added = 0;
    bool armed = false;
    for (int poll = 0; poll < SFlashTiming::kCheckPolls && !platform::workStopRequested(); ++poll) {
        platform::sleepFor(SFlashTiming::kCheckPoll);
        logging::debug("flashBoardCrcCheck: remain {}/{}", poll, SFlashTiming::kCheckPolls);
        // The flags wait on the progress before this poll's step: at 300 a poll it is 1500 on the
        // sixth poll and 1800 on the seventh, the first to pass 1700. The earliest end is
        // therefore the eighth poll.
        const int before = added;
        if (added <= 4999) {
            added += 300;
            setUpgradePercent(static_cast<uint16_t>(addWorkDone(300)));
        }
        bool done = false;
        if (before >= 1700) {
            bool all = true;
            for (size_t i = 0; i < m_chips.size(); ++i) {
                const UpgradeChipKey& k = m_chips[i];
                // Unlike the erase, both flags are read afresh each time, so the verdict rests on
                // the latest reading.
                finished[i] = chipFlag(k, 1);
                good[i] = chipFlag(k, 2);
                logging::info("flashBoardCrcCheck slot: {} verifyFinish {} verifySuccess={}", k[0], finished[i],
                              good[i]);
                all = all && finished[i];
            }
            // The flags are read twice before they count, so that a chip
            // caught between its two flags is asked again.
            if (all) {
                done = armed;
                armed = true;
            }
        }
        if (poll % 3 == 0) reportUpgradeStatus();
        if (done) break;
    }
    setUpgradePercent(10000);
    for (size_t i = 0; i < m_chips.size(); ++i) {
        const UpgradeChipKey& k = m_chips[i];
        logging::info("flashBoardCrcCheck slot: {} verifyFinish {} verifySuccess={}", k[0], finished[i], good[i]);
        // A chip that had not answered when the polls ran out or the service stopped counts as
        // failed. The result replaces a 1 left by flashBoardClean, so a chip whose erase went
        // unconfirmed can still end well.
        setSlotState(finished[i] && good[i] ? 0 : 2, kFbeySlot(k));
    }
    reportUpgradeStatus();
}

std::vector<uint8_t> CFlashBoardFwUpgrade::flashOpPayload(uint8_t operation, uint32_t address, uint32_t length,
                                                          const uint8_t* data, uint32_t crc) const {
    SFlashOp op;
    if (!m_chips.empty()) {
        const UpgradeChipKey& first = m_chips.front();
        op.boardType = static_cast<uint8_t>(first[1]);
        op.chipIdx = static_cast<uint8_t>(first[4]);
        const uint8_t chipType = static_cast<uint8_t>(first[3]);
        // One chip is addressed by its own slot and selection, several by the values for all. Two
        // chips in slots 4 and 5 give slot 0xFFFF and selection 0xFF; type 2 chips of an analog
        // input board all in slot 4 keep slot 4 and the first key's selection.
        bool single = m_chips.size() == 1;
        // The chips of an analog input board are selected together: one
        // board as long as they share its slot.
        if (isAnalogInputBoardType(op.boardType) && chipType == 2) {
            single = std::all_of(m_chips.begin(), m_chips.end(),
                                 [&](const UpgradeChipKey& k) { return k[0] == first[0]; });
        }
        op.slot = single ? static_cast<uint16_t>(first[0]) : kFbAllBoards;
        op.selection = single ? static_cast<uint8_t>(first[2]) : kFbAllSelections;
        op.target = chipType == 2 ? SFlashOp::kTargetChipType2 : SFlashOp::kTargetChipType1;
    }
    op.operation = operation;
    op.address = address;
    op.length = length;
    // A data pointer must refer to a whole page, as its length is not passed; erase and check give
    // null and add no data.
    return buildFlashOpPayload(op, data, data != nullptr ? SFlashTiming::kPageBytes : 0, crc);
}

void CFlashBoardFwUpgrade::sendFlashOperation(uint8_t operation, uint32_t address, uint32_t length,
                                              const uint8_t* data, uint32_t crc, uint32_t pace) {
    const std::vector<uint8_t> payload = flashOpPayload(operation, address, length, data, crc);
    const UpgradeChipKey& first = m_chips.front();
    const auto boardType = static_cast<uint8_t>(first[1]);
    const bool type2 = first[3] == 2;
    const uint16_t n = static_cast<uint16_t>(payload.size());
    // Three type 2 chips have their own direct frames: index 0 on the main board and the power
    // board, index 1 on the front panel. Any other chip goes through the FPGA, and only that way
    // uses pace.
    if (type2 && boardType == kFbMainBoardType && first[4] == 0) {
        OpMainArmBoardFlash(output(), n, payload.data());
    } else if (type2 && boardType == kFbPowerBoardType && first[4] == 0) {
        OpPowerBoardFlash(output(), n, payload.data());
    } else if (type2 && boardType == kFbFrontPanelType && first[4] == 1) {
        OpFrontPanelFlash(output(), n, payload.data());
    } else {
        sendFpgaFlashOperation(payload, pace);
    }
}

void CFlashBoardFwUpgrade::sendFpgaFlashOperation(const std::vector<uint8_t>& payload, uint32_t pace) {
    // Reached only inside a run, which holds the run's claim.
    if (payload.size() < SFlashOp::kHeadLength) return;
    // The fields are read back at fixed offsets of the head that buildFlashOpPayload lays out,
    // such as the target at 6 and the operation at 14, so a change of that layout has to be made
    // here as well.
    wire::ByteReader r(payload.data(), payload.size());
    uint8_t fpgaOp = 0;
    switch (r.get8(14)) {
        case SFlashOp::kCheck: fpgaOp = 135; break;
        case SFlashOp::kErase: fpgaOp = 50; break;
        case SFlashOp::kRead256: fpgaOp = 86; break;
        case SFlashOp::kWrite256: fpgaOp = 134; break;
        default: break;
    }
    const uint8_t target = r.get8(6);
    // Turns the payload's target back into a chip type: 1 and 2 mean type 2, 3 means type 1,
    // anything else 0.
    const uint8_t chipType = (target == 1 || target == 2) ? 2 : target == 3 ? 1 : 0;
    // An erase or a check is a bare head and gives null; otherwise this points into payload, which
    // must stay alive until the frame is sent.
    const uint8_t* data = payload.size() > SFlashOp::kHeadLength ? payload.data() + SFlashOp::kHeadLength : nullptr;
    // The run is on its own thread and the board list is the loop's: where
    // the chip answers is read there (a board may be plugged meanwhile),
    // each operation again; the frame is sent from here.
    std::optional<SFlashDestination> to;
    loop().runModelWork(
        [&] { to = flashDestination(model().tree(), r.get16(0), r.get8(2), chipType, r.get8(7)); });
    // Without a destination nothing is sent and the caller is not told; it can notice only by
    // flags that stay unset.
    if (to) sendFpgaFlashFrame(output(), *to, fpgaOp, r.get32(15), r.get32(19), data, pace);
}
