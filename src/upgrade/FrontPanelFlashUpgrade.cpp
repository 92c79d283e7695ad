/*
 * Writes a font or a logo picture into the front panel's flash and reports progress and result on
 * the way. Each job locks the panel, vets its file and hands the bytes to flashArea, which erases,
 * writes and checks in that order; a file that does not pass ends in refuse instead. Commands go
 * out as frames with no reply awaited; their outcome is read by polling flag bits in the panel's
 * chip record. The job is off the loop's thread, so that record is touched only inside
 * runModelWork.
 */
#include "upgrade/FrontPanelFlashUpgrade.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Log.h"
#include "platform/Sleep.h"

#include "model/board/DeviceSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/state/UpgradeModelView.h"
#include "protocol/FrontPanelLock.h"
#include "upgrade/FlashFrames.h"
#include "util/Crc32.h"

namespace {

constexpr uint16_t kFpPanelSlot = 0xF8;
constexpr uint8_t kFpPanelBoardType = 0xF8;

// Whole file, or nothing when it cannot be read to its end or holds more
// than `limit` bytes.
bool fpReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uintmax_t limit) {
    std::error_code ec;
    // The size is taken first, so an oversized file is turned down before memory is set aside for
    // it. A file that shrinks before the read gives a short count and false. An empty file gives
    // true with out empty, so callers that need bytes test for that.
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > limit) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<uintmax_t>(in.gcount()) == size;
}

// One flash flag of the panel's chip that holds the font and logo areas
// (0 erase done, 1 check done, 2 check good), as the panel's status reports
// leave it in the chip's version record. The panel's chip list names only
// its microcontroller, so the record is read directly: a lookup through the
// chip list would never see this chip's flags.
// Flags left from an earlier erase or check must not answer this one.
// The upgrade runs off the loop: the panel's record is read and cleared on
// the loop that owns the chassis.
void fpClearChipFlags(ILoopDoor& loop, IUpgradeModelView& model) {
    loop.runModelWork([&model] {
        model.clearRecordFlashFlags(kFpPanelSlot, kFpPanelBoardType, CFrontPanelFlashUpgrade::kChipType,
                                    CFrontPanelFlashUpgrade::kChipIdx);
    });
}

// Flag 0 is bit 3, flag 1 is bit 2 and flag 2 is bit 0 of the flash state: 0x05 reads as check
// done and good, 0x04 as done but bad, 0x08 as erase done. A missing panel or record reads as not
// set, so a polling caller just tries again.
bool fpChipFlag(ILoopDoor& loop, const IUpgradeModelView& model, unsigned flag) {
    static constexpr unsigned kBits[3] = {3, 2, 0};
    if (flag >= 3) return false;
    bool set = false;
    loop.runModelWork([&] {
        const CSubBoardSimulator* panel = model.tree().findSubBoard(kFpPanelSlot, kFpPanelBoardType, true);
        if (panel == nullptr) return;
        const auto record =
            panel->findChipVersionInfo(CFrontPanelFlashUpgrade::kChipType, CFrontPanelFlashUpgrade::kChipIdx);
        set = record && ((record->flashState() >> kBits[flag]) & 1) != 0;
    });
    return set;
}

}  // namespace

CFrontPanelFlashUpgrade::CFrontPanelFlashUpgrade(const std::string& path, uint16_t requestId, const SFrameRoute& route,
                                                 CJobCreator creator)
    : CFwUpgradeBase({}, nullptr, requestId, route, creator), m_path(path) {}

void CFrontPanelFlashUpgrade::lockIO(bool lock) { CArmToFrontFrame0040::lockFrontPanel(output(), lock); }

// The CRC covers the bytes as given and the check names the same length, so the zeros that fill up
// the last page stay outside the compared range. No step stops the next: a failed erase sets
// result 1, yet the write and the check still run and the check sets the result again.
void CFrontPanelFlashUpgrade::flashArea(uint32_t address, const std::vector<uint8_t>& bytes) {
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    CCrc32 crc32;
    const uint32_t crc = crc32.update(bytes.data(), length, true);
    calcUpgradeWorkload(length);
    eraseFlash(address);
    writeFlash(address, bytes.data(), length);
    logoOrFontLibFlashCrcCheck(address, length, crc);
}

bool CFrontPanelFlashUpgrade::fileExists() {
    std::error_code ec;
    if (!m_path.empty() && std::filesystem::is_regular_file(m_path, ec)) return true;
    logging::error("Upgrade file not exists: {}", m_path);
    refuse(2);
    return false;
}

void CFrontPanelFlashUpgrade::refuse(uint8_t result) {
    setUpgradeResult(result);
    reportUpgradeStatus();
    lockIO(false);
}

bool CFrontPanelFlashUpgrade::frontPanelPresent() const {
    bool present = false;
    loop().runModelWork([&] {
        present = model().tree().findSubBoard(kFpPanelSlot, kFpPanelBoardType, true) != nullptr;
    });
    return present;
}

// With data, length is also the number of bytes carried. Erase and check pass no data, and there
// length only names the range.
void CFrontPanelFlashUpgrade::sendFlashOperation(uint8_t operation, uint32_t address, uint32_t length,
                                                 const uint8_t* data, uint32_t crc) {
    SFlashOp op;
    op.slot = kFpPanelSlot;
    op.boardType = kFpPanelBoardType;
    op.selection = 0;
    op.target = SFlashOp::kTargetChipType2;
    op.chipIdx = 0;
    op.operation = operation;
    op.address = address;
    op.length = length;
    const std::vector<uint8_t> payload = buildFlashOpPayload(op, data, data != nullptr ? length : 0, crc);
    OpFrontPanelFlash(output(), static_cast<uint16_t>(payload.size()), payload.data());
}

void CFrontPanelFlashUpgrade::eraseFlash(uint32_t address) {
    logging::debug("FrontPanelLogoOrFontLibFlashClean start\n");
    fpClearChipFlags(loop(), model());
    const uint32_t eraseBytes = static_cast<uint32_t>(m_sectors) * SFlashTiming::kSectorBytes;
    sendFlashOperation(SFlashOp::kErase, address, eraseBytes, nullptr, 0);
    const int eraseWork = m_sectors * SFlashTiming::kSectorEraseWork;
    bool erased = false;
    if (m_sectors >= 1) {
        int added = 0;
        // Each round credits 100 units of work until the expected total is reached, and only from
        // then on are the panel and the erase flag looked at. There are 40 rounds per sector, so
        // kSectorEraseWork must not exceed 4000, or the flag would never be read. With no sectors
        // the erase counts as failed.
        for (int poll = 0; poll < m_sectors * 40; ++poll) {
            platform::sleepFor(SFlashTiming::kErasePoll);
            if (added < eraseWork) {
                added += 100;
                setUpgradePercent(static_cast<uint16_t>(addWorkDone(100)));
            }
            if (added >= eraseWork) {
                if (!frontPanelPresent()) break;
                if (fpChipFlag(loop(), model(), 0)) {
                    // Steps of 100 can overshoot the total, so this difference is zero or
                    // negative: for a total of 250, three rounds add 300 and this adds -50.
                    setUpgradePercent(static_cast<uint16_t>(addWorkDone(eraseWork - added)));
                    logging::debug("eraser success\r\n");
                    erased = true;
                }
            }
            if (poll % 10 == 0) reportUpgradeStatus();
            if (erased) break;
        }
    }
    if (!erased) {
        logging::debug("FrontPanelLogoOrFontLibFlashClean failed");
        setUpgradeResult(1);
    }
    reportUpgradeStatus();
    logging::debug("FrontPanelLogoOrFontLibFlashClean end\n");
}

void CFrontPanelFlashUpgrade::writeFlash(uint32_t address, const uint8_t* data, uint32_t length) {
    logging::debug("FrontPanelLogoOrFontLibFlashWrite start\n");
    if (frontPanelPresent()) {
        // Rounds up so that a partial last page is sent too: with 256-byte pages, 600 bytes make 3
        // pages, the last with 88 bytes and 168 zeros.
        const uint32_t pages = (length + SFlashTiming::kPageBytes - 1) / SFlashTiming::kPageBytes;
        // Spaces the reports about 1000 units of work apart: a weight of 10 reports at pages 0,
        // 100, 200. The weight must stay at 1000 or below, since the modulo in the loop needs at
        // least 1 here.
        const int every = 1000 / (m_pageWeight > 0 ? m_pageWeight : 10);
        const auto pause = std::chrono::microseconds(m_pageWeight * 1000 + 500);
        uint8_t page[SFlashTiming::kPageBytes];
        for (uint32_t i = 0; i < pages; ++i) {
            const uint32_t at = i * SFlashTiming::kPageBytes;
            const uint32_t n = std::min(SFlashTiming::kPageBytes, length - at);
            std::fill(std::begin(page), std::end(page), 0);
            std::copy(data + at, data + at + n, page);
            sendFlashOperation(SFlashOp::kWrite256, address + at, SFlashTiming::kPageBytes, page, 0);
            // Only this pause paces the sending, 10.5 ms at a weight of 10. A page that got lost
            // shows up no earlier than the CRC check.
            platform::sleepForMicroseconds(pause);
            setUpgradePercent(static_cast<uint16_t>(addWorkDone(m_pageWeight)));
            if (i % every == 0) reportUpgradeStatus();
        }
    }
    logging::debug("FrontPanelLogoOrFontLibFlashWrite end\n");
}

void CFrontPanelFlashUpgrade::logoOrFontLibFlashCrcCheck(uint32_t address, uint32_t length, uint32_t crc) {
    fpClearChipFlags(loop(), model());
    sendFlashOperation(SFlashOp::kCheck, address, length, nullptr, crc);
    bool finished = false;
    bool good = false;
    int added = 0;
    for (int poll = 0; poll < SFlashTiming::kCheckPolls; ++poll) {
        platform::sleepFor(SFlashTiming::kCheckPoll);
        if (!frontPanelPresent()) break;
        // Credit stops once it is past 5000: 17 rounds of 300 give 5100, and later rounds only
        // wait.
        if (added <= 5000) {
            added += 300;
            setUpgradePercent(static_cast<uint16_t>(addWorkDone(300)));
        }
        // These are two separate trips to the loop, and a status report may land between them.
        // With good read first, such a report could pair a finished check with an outdated good of
        // false, and a correct write would be reported as failed.
        finished = fpChipFlag(loop(), model(), 1);
        good = fpChipFlag(loop(), model(), 2);
        if (poll % 3 == 0) reportUpgradeStatus();
        if (finished) break;
    }
    logging::debug("logoOrFontLibFlashCrcCheck: finish {} crc {}", finished, good);
    // Set whatever the outcome, so only the result tells success from failure. Running out of
    // polls or losing the panel leaves finished false and gives 2.
    setUpgradePercent(10000);
    setUpgradeResult(finished && good ? 0 : 2);
    reportUpgradeStatus();
}

CFrontPanelFontUpgrade::CFrontPanelFontUpgrade(const std::string& path, uint16_t requestId, const SFrameRoute& route,
                                               CJobCreator creator)
    : CFrontPanelFlashUpgrade(path, requestId, route, creator) {}

// Once the panel is locked, each way out must unlock it. The early returns rely on refuse for
// that, which fileExists calls itself; a new one has to do the same.
void CFrontPanelFontUpgrade::upgrade() {
    lockIO(true);
    if (!fileExists()) return;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(m_path, ec);
    // A longer font would run over the logo's area; it is refused before it
    // is read.
    if (!ec && size > kFontMaxBytes) {
        logging::error("CFrontPanelFontUpgrade: upgrade file too large: {} bytes", size);
        refuse(2);
        return;
    }
    std::vector<uint8_t> font;
    // A size that could not be read is handled here: file_size returns the largest possible value
    // on error, which the test above would otherwise take for a font that is too large.
    if (ec || size == 0 || !fpReadWholeFile(m_path, font, kFontMaxBytes) || font.empty()) {
        logging::error("Upgrade file read failed: {}", m_path);
        refuse(2);
        return;
    }
    flashArea(kFontAddress, font);
    lockIO(false);
}

CFrontPanelLogoUpgrade::CFrontPanelLogoUpgrade(const std::string& path, uint16_t requestId, const SFrameRoute& route,
                                               CJobCreator creator)
    : CFrontPanelFlashUpgrade(path, requestId, route, creator) {}

// An oversized file also gets the reason "cannot be read" here; upgrade() tests the size
// beforehand and logs that case on its own.
bool CFrontPanelLogoUpgrade::readBmp(const std::string& path, SBmpPicture& picture, std::string& why) {
    std::vector<uint8_t> bytes;
    if (!fpReadWholeFile(path, bytes, kLogoMaxBytes)) {
        why = "cannot be read";
        return false;
    }
    return decodeBmp(bytes.data(), bytes.size(), picture, why);
}

void CFrontPanelLogoUpgrade::upgrade() {
    lockIO(true);
    if (!fileExists()) return;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(m_path, ec);
    if (ec) {
        logging::error("Upgrade file read failed: {}", m_path);
        refuse(2);
        return;
    }
    if (size > kLogoMaxBytes) {
        logging::error("CFrontPanelLogoUpgrade: upgrade file too large");
        refuse(2);
        return;
    }
    // Only a picture the panel can show is written; anything else would
    // replace a good logo with an empty one.
    SBmpPicture picture;
    std::string why;
    if (!readBmp(m_path, picture, why)) {
        logging::error("CFrontPanelLogoUpgrade: not a usable BMP picture ({}): {}", why, m_path);
        refuse(2);
        return;
    }
    const std::vector<uint8_t> image = buildLogoImage(picture);
    flashArea(kLogoAddress, image);
    reportUpgradeStatus();
    lockIO(false);
}
