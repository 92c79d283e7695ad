/*
 * Collects the parts of reports from IP boards and turns a finished signal report into changes on
 * the board model, upload requests and a preview push. setFrame checks a frame, files it in
 * m_parts under its sub-command and board, and leaves that pair in m_subCmd and m_board.
 * isComplete and process look only at the list those two name, so they belong right after the
 * setFrame call they answer for. m_arrival holds one entry for each list in m_parts, so the limits
 * on age and number can find the oldest; dropList removes from both together.
 */
#include "params/fpga_reports/IpBoardFrame.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "params/ParamsServices.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "protocol/PreviewLists.h"
#include "util/Wire.h"

namespace {

// The header checks in setFrame read two bytes at offset 40, so 42 bytes is the least that holds
// them.
constexpr int64_t kIpMinFrameSize = 42;
// The input signal report reads fields up to offset 74.
constexpr int64_t kMinSignalReportSize = 75;
constexpr uint16_t kMaxTransLen = 3432;
constexpr uint16_t kMaxPayloadLen = 3414;
constexpr uint8_t kSignalReport = 0x20;
constexpr uint8_t kMaxPorts = 11;
constexpr size_t kPortRecord = 96;
// The four 96-byte records lie back to back at 275, 371, 467 and 563, ending at 659. Where a frame
// stops earlier the type byte reads as zero, and processSubFrame20 skips the record.
constexpr size_t kExtraRecordsAt[2] = {275, 371};
constexpr size_t kPortRecordsAt[2] = {467, 563};
constexpr uint8_t kMaxVideoIdx = 10;
constexpr uint16_t kIpPreviewSourceInfoBlock = 0x10CB;
constexpr uint16_t kIpPreviewLayerInfoBlock = 0x03CB;

bool isSplit(wire::ByteReader& r) { return r.get8(17) == 1 && r.get8(24) == 2; }

// (count, index) of a part; a report sent whole counts as one part.
std::pair<uint16_t, uint16_t> countAndIndex(const _stFrameWrapper& fw) {
    wire::ByteReader r(fw.data, static_cast<size_t>(fw.bufferSize));
    const uint16_t count = r.get16(32);
    if (isSplit(r)) return {count, r.get16(34)};
    // Only a zero count is raised to one; a non-zero count is kept although the frame is not
    // split.
    return {count == 0 ? uint16_t{1} : count, r.get16(34)};
}

// One port record; bytes past the part's end read as zero (an absent record).
struct SPortRecord {
    uint8_t b[kPortRecord] = {};
    SPortRecord(const _stFrameWrapper& fw, size_t at) {
        // A negative size would turn into a huge size_t, so it is clamped first. With 500 bytes
        // and a record at 467, b[0] to b[32] are filled and the rest stay zero.
        const size_t size = static_cast<size_t>(std::max<int64_t>(fw.bufferSize, 0));
        for (size_t i = 0; i < kPortRecord && at + i < size; ++i) b[i] = fw.data[at + i];
    }
};

// Updates a port's video source from a record; true when anything changed.
bool applyRecord(CVideoSource& source, const SPortRecord& rec, uint8_t videoType, uint8_t keepMask,
                 uint8_t lowBitsMask) {
    SVideoSignalInfo signal = source.getSignalInfo();
    const uint8_t portFlags = rec.b[15];
    // keepMask, lowBitsMask and bit 5 (0x20) must cover the byte without overlap, as 0xD3 with
    // 0x0C and 0xD0 with 0x0F do. Old flags 0xFF, port flags 0x04 and an even b[32] give 0xD3 |
    // 0x04 = 0xD7 with the first pair.
    signal.flags2 = static_cast<uint8_t>((signal.flags2 & keepMask) | (portFlags & lowBitsMask) |
                                         ((rec.b[32] & 1) << 5));
    bool changed = source.signalInfo(signal) != 0;
    // The setter stands before || so that it runs even when changed is already true; the other way
    // round, an earlier change would skip it.
    changed = source.setHdcpState(rec.b[16]) != 0 || changed;
    uint8_t hdr[35] = {};
    hdr[0] = rec.b[32];
    hdr[5] = rec.b[43];
    hdr[33] = getPortSignalCode(rec.b[34], videoType, static_cast<uint8_t>((portFlags >> 2) & 3));
    hdr[34] = rec.b[32];
    changed = source.setHdrInfo(hdr) != 0 || changed;
    return changed;
}

// Looks the port up by index alone; videoType counts only when the port has to be added. The
// result can be null, which both callers check.
CInputPortSimulator* portOf(CInputBoardSimulator& board, uint8_t videoType, uint8_t videoIdx) {
    CInputPortSimulator* port = board.getInputPort(videoIdx);
    return port != nullptr ? port : board.addInputPort(videoType, videoIdx, videoIdx);
}

}  // namespace

// Uses find, not operator[], so that asking for an unknown pair leaves no empty list behind for
// pendingLists to count. The pointer dies with the list, so it must not be used after dropList on
// the same pair.
std::list<FrameWrapperPtr>* CFpgaToArmFrame08::currentList() {
    auto sub = m_parts.find(m_subCmd);
    if (sub == m_parts.end()) return nullptr;
    auto board = sub->second.find(m_board);
    return board == sub->second.end() ? nullptr : &board->second;
}

CFpgaToArmFrame08::CFpgaToArmFrame08(std::string className, SteadyClock clock)
    : CFpgaReportFrame(std::move(className)), m_clock(std::move(clock)) {}

size_t CFpgaToArmFrame08::pendingParts() const {
    size_t n = 0;
    for (const auto& [sub, boards] : m_parts) {
        for (const auto& [board, list] : boards) n += list.size();
    }
    return n;
}

// board is read again after the erase, so it must not refer to an entry being removed: callers
// pass m_board or a copy of the arrival.
void CFpgaToArmFrame08::dropList(uint8_t subCmd, const SBoardKey& board) {
    auto sub = m_parts.find(subCmd);
    if (sub != m_parts.end()) {
        sub->second.erase(board);
        if (sub->second.empty()) m_parts.erase(sub);
    }
    m_arrival.remove_if([&](const SArrival& a) { return a.subCmd == subCmd && a.board == board; });
}

void CFpgaToArmFrame08::dropStaleLists(std::chrono::steady_clock::time_point now) {
    // Arrivals are appended with the current time, so the loop can stop at the first young one. A
    // list started at 0 s is due at exactly 10 s, but goes only when the next frame passes the
    // checks, as no timer runs here.
    while (!m_arrival.empty() && now - m_arrival.front().started >= kListLifetime) {
        const SArrival stale = m_arrival.front();
        logging::warn("Ip Board Frame parts unfinished for {} s dropped, slot=0x{:2x}, subCmd=0x{:02x}",
                     kListLifetime.count(), stale.board.slot, stale.subCmd);
        dropList(stale.subCmd, stale.board);
    }
}

// The outer map is keyed by sub-command, so its own size would not be the number of lists.
size_t CFpgaToArmFrame08::pendingLists() const {
    size_t n = 0;
    for (const auto& [sub, boards] : m_parts) n += boards.size();
    return n;
}

void CFpgaToArmFrame08::setFrame(const FrameWrapperPtr& frame) {
    if (!frame || frame->data == nullptr || frame->bufferSize < kIpMinFrameSize) {
        logging::error("bufferSize error, fw->bufferSize = {}\n", frame ? frame->bufferSize : 0);
        return;
    }
    wire::ByteReader r(frame->data, static_cast<size_t>(frame->bufferSize));
    const uint16_t slot = r.get16(1);
    const uint8_t subCmd = r.get8(36);
    // A signal report must hold the fields it is read by.
    if (subCmd == kSignalReport && frame->bufferSize < kMinSignalReportSize) {
        logging::error("bufferSize error, fw->bufferSize = {}\n", frame->bufferSize);
        return;
    }
    const uint16_t transLen = r.get16(22);
    if (transLen < 1 || transLen > kMaxTransLen) {
        logging::error("Fpga Frame transLen over, len = {}, slot=0x{:2x}, chipIdx={}", transLen, slot, r.get8(7));
        return;
    }
    const uint16_t payloadLen = r.get16(40);
    if (payloadLen < 1 || payloadLen > kMaxPayloadLen) {
        logging::error("Ip Board Frame payloadLen over, len = {}, slot=0x{:2x}", payloadLen, slot);
        return;
    }
    const uint16_t count = r.get16(32);
    const uint16_t index = r.get16(34);
    // A split frame with a count of 0 is refused whatever its index.
    if (isSplit(r) && index >= count) {
        logging::error("Ip Board Frame index error, slot=0x{:2x}, subCmdIdx = {}, subCmdCnt = {}", slot, index, count);
        return;
    }
    const auto now = m_clock.now();
    // Must come before currentList(), since it may erase the very list that pointer would name.
    dropStaleLists(now);
    // Refused frames return above, so the pair still names the list of the last frame that got
    // this far.
    m_subCmd = subCmd;
    m_board = SBoardKey{slot, r.get8(6)};
    std::list<FrameWrapperPtr>* list = currentList();
    const auto [partCount, partIndex] = countAndIndex(*frame);
    if (list != nullptr && (partIndex == 0 || list->size() >= partCount)) {
        // A first part starts the report over; a list never holds more
        // parts than its count (what it holds can no longer complete).
        dropList(m_subCmd, m_board);
        list = nullptr;
        // With count 3 and parts 0, 1, 1 held, an arriving part 2 is discarded along with the
        // list.
        if (partIndex != 0) return;
    }
    if (list == nullptr) {
        // A new (sub-command, board): the oldest pending list makes room.
        if (pendingLists() >= kMaxPendingLists && !m_arrival.empty()) {
            // With 16 lists held, a 17th pair pushes out the oldest and the total stays at 16.
            const SArrival oldest = m_arrival.front();
            dropList(oldest.subCmd, oldest.board);
        }
        m_arrival.push_back(SArrival{m_subCmd, m_board, now});
        list = &m_parts[m_subCmd][m_board];
    }
    list->push_back(frame);

    for (int64_t line = 0; line * 16 < frame->bufferSize; ++line) {
        std::string text;
        for (int64_t i = line * 16; i < std::min<int64_t>(frame->bufferSize, line * 16 + 16); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02x", frame->data[i]);
            text += hex;
        }
        logging::debug(" 0x{:02x}: {}", line, text);
    }
}

bool CFpgaToArmFrame08::isComplete() {
    std::list<FrameWrapperPtr>* list = currentList();
    if (list == nullptr || list->empty()) return false;
    const auto [count, index] = countAndIndex(*list->back());
    // A report still growing is left alone. With count 3, parts 0 and 2 pass this test but fail
    // the size test below (2 against 3), and the list is dropped.
    if (index + 1 != count) return false;
    bool inOrder = list->size() == count;
    uint16_t expected = 0;
    for (const FrameWrapperPtr& part : *list) {
        if (!inOrder) break;
        inOrder = countAndIndex(*part).second == expected++;
    }
    if (!inOrder) dropList(m_subCmd, m_board);
    return inOrder;
}

std::vector<FrameWrapperPtr> CFpgaToArmFrame08::process() {
    if (m_subCmd == kSignalReport) processSubFrame20();
    // Runs for every sub-command, so completed reports other than 0x20 are released without
    // touching the model.
    dropList(m_subCmd, m_board);
    return {};
}

void CFpgaToArmFrame08::processSubFrame20() {
    std::list<FrameWrapperPtr>* list = currentList();
    // The model the FPGA link carries, which app attaches with the driver.
    IParamsServices& params = services();
    const CDeviceSimulator& tree = params.fpgaReportTree();
    if (list == nullptr) return;
    // Keyed by board, so a board with several changed ports gets one upload request.
    std::map<SBoardKey, bool> changed;
    for (const FrameWrapperPtr& fw : *list) {
        wire::ByteReader r(fw->data, static_cast<size_t>(fw->bufferSize));
        // setFrame has already refused signal reports too short for offset 74. A number above the
        // limit skips this part only; it does not set how many records are read.
        if (r.get8(74) > kMaxPorts) {
            logging::error("输入端口数量大于最大数量{}", kMaxPorts);
            continue;
        }
        // The board to update is named inside the report; the header's slot and type in m_board
        // only group the parts.
        const uint16_t ipSlot = r.get16(44);
        const uint8_t ipType = r.get8(50);
        for (size_t at : kPortRecordsAt) {
            const SPortRecord rec(*fw, at);
            const uint8_t videoType = rec.b[0];
            const uint8_t videoIdx = rec.b[1];
            if (videoType == 0 || videoIdx > kMaxVideoIdx) continue;
            CInputBoardSimulator* board = tree.getInputBoardSimulator(ipSlot, ipType, true);
            if (board == nullptr) {
                logging::error("{} getInputBoardSimulator fail, slot = {}, boardType = {}", "processSubFrame20", ipSlot,
                              ipType);
                continue;
            }
            CInputPortSimulator* port = portOf(*board, videoType, videoIdx);
            if (port != nullptr && port->getVideoSource() != nullptr &&
                applyRecord(*port->getVideoSource(), rec, videoType, 0xD3, 0x0C)) {
                changed[SBoardKey{ipSlot, ipType}] = true;
            }
        }
        uint16_t slot = 18;
        for (size_t at : kExtraRecordsAt) {
            const SPortRecord rec(*fw, at);
            const uint8_t videoType = rec.b[0];
            if (videoType == 0) {
                // An absent first record still uses up slot 18, so the second is looked up at 19.
                ++slot;
                continue;
            }
            CInputBoardSimulator* board = tree.getInputBoardSimulator(slot, 0x26, true);
            if (board == nullptr) {
                logging::error("{} getInputBoardSimulator fail, slot = {}, boardType = {}", "processSubFrame20", slot,
                              0x26);
                continue;
            }
            CInputPortSimulator* port = portOf(*board, videoType, 0);
            if (port != nullptr && port->getVideoSource() != nullptr &&
                applyRecord(*port->getVideoSource(), rec, videoType, 0xD0, 0x0F)) {
                changed[SBoardKey{slot, 0x26}] = true;
            }
            ++slot;
        }
    }
    // A report that repeats known values ends here, with no uploads and no push to the clients.
    if (changed.empty()) return;
    params.requestUpload({.codes = {kIpPreviewSourceInfoBlock}});
    params.requestUpload({.codes = {kIpPreviewLayerInfoBlock}});
    for (const auto& [key, yes] : changed)
        params.requestUpload({.kind = EUploadKind::BoardVideoInfo, .slot = key.slot, .boardType = key.boardType});
    sendPreviewSourceInfo(answers(), params.fpgaReportTree(), protocol());
}
