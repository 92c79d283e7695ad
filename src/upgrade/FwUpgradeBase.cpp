/*
 * Keeps an upgrader's progress and result and reports both to the model's upgrade status table.
 * calcUpgradeWorkload sets the expected work for a program length and addWorkDone turns finished
 * units into hundredths of a percent, so the first has to run before the second, which gives 0
 * while no total is set. The stored values pass through reportUpgradeStatus to reportChipStatus,
 * which codes them and changes the table on the model's loop. The worker at the end picks jobs by
 * type and runs their upgrade().
 */
#include "upgrade/FwUpgradeBase.h"

#include "core/loop/LoopAssert.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "platform/WorkStop.h"

#include "model/DeviceModel.h"
#include "model/state/UpgradeFileManager.h"
#include "model/state/UpgradeModelView.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "upgrade/FwFileUnpack.h"
#include "platform/Locks.h"

IUpgradeModelView& upgradeModel(IUpgradeModelView* handed) {
    // Upgrade code built without the model changes an empty one, never the device's.
    return handedUpgradeModelView(handed, "upgrade");
}

// The program is kept by pointer, not copied: its record belongs to the package reader and must
// stay alive as long as the upgrader.
CFwUpgradeBase::CFwUpgradeBase(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
                               const SFrameRoute& route, CJobCreator creator, int32_t type)
    : CBaseEvent(type, creator), m_chips(std::move(chips)), m_program(program), m_requestId(requestId), m_route(route) {}

bool CFwUpgradeBase::setUpgradePercent(uint16_t progress) {
    platform::LockGuard lock(m_mutex);
    m_progress = progress;
    return true;
}

bool CFwUpgradeBase::setUpgradeResult(uint8_t result) {
    platform::LockGuard lock(m_mutex);
    m_result = result;
    return true;
}

uint8_t CFwUpgradeBase::result() const {
    platform::LockGuard lock(m_mutex);
    return m_result;
}

uint16_t CFwUpgradeBase::progress() const {
    platform::LockGuard lock(m_mutex);
    return m_progress;
}

uint8_t CFwUpgradeBase::tranUpgradeResult(uint8_t percent, uint8_t result) {
    // At 45 % result 0 is sent as 255, while result 2 goes out as 2 at once; result 0 is sent as 0
    // only from 100 %.
    if (percent <= 99 && result == 0) return 255;
    if (result < 4) return result;
    logging::error("tranUpgradeResult upgrade fail, result={}", result);
    return 3;
}

void CFwUpgradeBase::reportUpgradeStatus() {
    reportChipStatus(m_chips.empty() ? UpgradeChipKey{} : m_chips.front(), progress(), result());
}

void CFwUpgradeBase::reportChipStatus(const UpgradeChipKey& key, uint16_t progress, uint8_t result) {
    // Cut down, not rounded: 9999 gives 99 and still counts as running.
    const uint8_t percent = static_cast<uint8_t>(progress / 100);
    const uint8_t reported = tranUpgradeResult(percent, result);
    SUploadRequest request;
    request.codes = {DB_ProcessorBasicInfo, DB_UpgradeStatus};
    request.reply.requestId = m_requestId;
    request.reply.route = m_route;
    // An upgrader's thread reports: the record is the loop's. Posted, never
    // waited for (a stop may hold the loop while the upgrader ends), and the
    // hosts are told once it is set; nothing of the upgrader is kept, which
    // may be gone by then.
    auto report = [&model = model(), uploads = m_uploads, key, entry = (static_cast<uint32_t>(reported) << 16) | percent,
                   request] {
        // The entry holds the coded result above bit 16 and the percent in the low byte: running
        // at 45 % is 0xFF002D.
        model.upgradeFiles().setChipUpgradeStatus(key, entry);
        handedUploadRequests(uploads).requestUpload(request);
    };
    if (loopthread::onLoopOrUnbound()) {
        report();
    } else {
        loop().post(std::move(report), "upgrade chip status");
    }
    logging::info("slot_number:0x{:02x},board_type:{},program_index:{}, sendStatusColorAdept percent:{}, result:{}",
                  key[0], key[1], key[4], percent, reported);
}

int32_t CFwUpgradeBase::addWorkDone(int32_t n) {
    m_workDone += n;
    // Keeps the division below from a zero total. With 10510 units expected, the first 300 give
    // 285, that is 2.85 %; the value is returned, not stored.
    if (m_workExpected <= 0) return 0;
    return static_cast<int32_t>(static_cast<float>(m_workDone) / static_cast<float>(m_workExpected) * 10000.0f);
}

void CFwUpgradeBase::calcUpgradeWorkload(uint32_t length) {
    m_workDone = 0;
    const int chipType = m_program != nullptr ? chipTypeParse(m_program->chipType()) : 0;
    if (m_program != nullptr && chipType == 1) {
        // This chip type counts whole sectors only: 100000 bytes are 1 sector and 256 pages.
        m_sectors = static_cast<int32_t>(length >> 16);
        m_pages = m_sectors * 256;
    } else {
        // Rounded up, so 100000 bytes are 2 sectors and 391 pages. The sum is made in 64 bits
        // because a length near the 32-bit limit would wrap.
        m_sectors = static_cast<int32_t>((static_cast<uint64_t>(length) + 65535) >> 16);
        m_pages = static_cast<int32_t>((static_cast<uint64_t>(length) + 255) >> 8);
    }
    m_pageWeight = 10;
    if (m_program != nullptr) {
        const uint8_t board = m_program->boardType();
        // Element 3 of the key is the chip type in device numbering; -1 for an empty chip list
        // matches no rule below.
        const int32_t firstChip = m_chips.empty() ? -1 : m_chips.front()[3];
        if ((board == 0x20 || board == 0x21 || board == 0x22 || board == 0x24) && firstChip == 2) {
            m_pageWeight = 6;
        } else if ((board == 0x23 || board == 0x25 || board == 0x26 || board == 0xB0) && firstChip == 2) {
            m_pageWeight = 7;
        } else if (board == 0xF0 && firstChip == 1) {
            m_pageWeight = 5;
        } else if (board == 0xF9) {
            m_pageWeight = 15;
        }
    }
    // 391 pages at weight 10 and 2 sectors give 3910 + 600 + 6000 = 10510 units.
    m_workExpected = m_pages * m_pageWeight + m_sectors * SFlashTiming::kSectorEraseWork + 6000;
}

bool CFwUpgradeBase::runShellCommand(const std::string& command, bool final) {
    const int status = platform::runShellCommand(command, m_archiveTools);
    // The status is read as a POSIX wait status: the low 7 bits are the ending signal, bits 8 to
    // 15 the exit code. 0x0100 gives 1, and 9 (killed) gives -1.
    m_lastShellExitCode = (status == -1 || (status & 0x7F) != 0) ? -1 : ((status >> 8) & 0xFF);
    if (status == -1 || (status & 0xFF7F) != 0) {
        setUpgradeResult(final ? 2 : 3);
        return false;
    }
    // A step that is not the final one leaves the result as it was.
    if (final) setUpgradeResult(0);
    return true;
}

void CFwUpgradeBase::fakeProgress() {
    for (uint16_t value : {uint16_t{3000}, uint16_t{6000}, uint16_t{9000}}) {
        setUpgradePercent(value);
        reportUpgradeStatus();
        // The service's stop ends the wait: the step beside it ends too.
        if (!platform::sleepUnlessStopped(platform::scaledWait(std::chrono::milliseconds(1000)))) return;
    }
}

void CUpgradeWorker::process(std::shared_ptr<CBaseEvent> event) {
    if (auto upgrader = std::dynamic_pointer_cast<CFwUpgradeBase>(event)) upgrader->upgrade();
}

bool CUpgradeWorker::canHandle(std::shared_ptr<CBaseEvent> event) {
    if (!event) return false;
    const int32_t t = event->m_type;
    // The type alone decides here; process() then drops an event that is not an upgrader.
    return t == EJobType_Upgrade || t == EJobType_UpgradeUnmade3 || t == EJobType_UpgradeUnmade4 || t == EJobType_BoardImage;
}
