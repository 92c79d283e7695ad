// Input boards and their videos: names, signals, clips, EDID, colour,
// balance, multi-clips, HDCP, splice members, net-port settings and the IP
// input boards' joint configurations, SIP servers and decoding.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/state/BasicData.h"
#include "model/state/ProtocolModelView.h"
#include "model/board/IpcLists.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"

namespace {

constexpr uint8_t kVideoIpBoardType = 0x24;
// Only ports with this video type are listed by the splice block.
constexpr uint8_t kSpliceVideoType = 0x25;
// The multi-clip, HDCP, splice and joint blocks have entries of varying length: a fixed head
// followed by a number of equal items. Their builders compute head + item * n and check that whole
// size before writing any of the entry.
constexpr uint32_t kMultiClipHead = 10;
constexpr uint32_t kMultiClipItem = 44;
constexpr uint32_t kHdcpHead = 28;
constexpr uint32_t kHdcpVideo = 8;
constexpr uint32_t kMosaicHead = 68;
constexpr uint32_t kMosaicMember = 24;
constexpr uint32_t kJointHead = 58;
constexpr uint32_t kJointCell = 22;
// Keeps the cell count within its one byte and a configuration within 58 + 22 * 64 = 1466 bytes.
constexpr size_t kMaxJointCells = 64;
constexpr uint32_t kSipEntry = 46;
constexpr uint32_t kMiscEntry = 22;

// The key that opens each video's entry: slot in 0 and 1, board type in 2, video type in 4 and
// video index in 5. Byte 3 is not written here; the splice block, which also sends the board
// index, puts that there itself. Payload fields must start at 6 or later.
void putVideoKey(CBlockWriter& w, uint32_t at, const CBaseBoard& board, const CInputPortSimulator& port) {
    w.put16(at, board.getSlot());
    w.put8(at + 2, board.getBoardType());
    w.put8(at + 4, port.getVideoType());
    w.put8(at + 5, port.getVideoIdx());
}

void putBoardKey(CBlockWriter& w, uint32_t at, const CBaseBoard& board) {
    w.put16(at, board.getSlot());
    w.put8(at + 2, board.getBoardType());
}

// A board that is not an input board, or a null one, fails the cast and gives an empty list, so
// callers can loop over the result without testing the board.
std::vector<CInputPortSimulator*> inputPorts(CBaseBoard* board) {
    if (auto* input = dynamic_cast<CInputBoardSimulator*>(board)) return input->getInputPorts();
    return {};
}

using VideoEntryWriter = void (*)(CBlockWriter& w, uint32_t at, const CVideoSource& video);

// One fixed-size entry per input video; a board whose videos do not all
// fit ends the block.
uint32_t writeVideoEntries(CBlockWriter& w, const CBlockRequest& request, uint16_t code, uint32_t entrySize,
                           VideoEntryWriter writeEntry) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(code, entrySize);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (CBaseBoard* board : request.getInputBoards()) {
        const std::vector<CInputPortSimulator*> ports = inputPorts(board);
        if (ports.empty()) continue;
        // Room is asked for every port, including those skipped below for having no video, so a
        // board goes in whole or not at all. Four ports with 72-byte entries ask for 288 bytes
        // even if only two of them carry a video.
        if (!w.fits(offset, static_cast<size_t>(entrySize) * ports.size())) break;
        for (const CInputPortSimulator* port : ports) {
            if (port == nullptr || port->getVideoSource() == nullptr) continue;
            // The key is written first and the writer gets the same start offset, so the offsets
            // in the writers below count from the start of the entry, key included.
            putVideoKey(w, offset, *board, *port);
            writeEntry(w, offset, *port->getVideoSource());
            offset += entrySize;
            ++count;
        }
    }
    return w.finish(offset, count);
}

// Drops the fraction, so 59.94 becomes 59. The range test comes before the cast because converting
// NaN, an infinity or a value outside the 16-bit range is undefined in C++; those give 0, as do
// zero and negative rates.
uint16_t wholeHertz(float rate) {
    return static_cast<uint16_t>(std::isfinite(rate) && rate > 0.0f && rate < 65536.0f ? rate : 0.0f);
}

// The lambdas passed here and below capture nothing, since VideoEntryWriter is a plain function
// pointer; whatever they need must come from the video. The name field runs to the end of the
// entry: 8 + 64 = 72.
uint32_t buildInputBoardVideoNameBlock(CBlockWriter& w, const CBlockRequest& r) {
    return writeVideoEntries(w, r, DB_InputBoardVideoName, 72, [](CBlockWriter& w, uint32_t at, const CVideoSource& v) {
        w.putText(at + 8, v.getNameField(), 64);
    });
}

uint32_t buildInputBoardVideoSignalBlock(CBlockWriter& w, const CBlockRequest& r) {
    return writeVideoEntries(w, r, DB_InputBoardVideoSignal, 28, [](CBlockWriter& w, uint32_t at, const CVideoSource& v) {
        const SVideoSignalInfo s = v.getSignalInfo();
        w.put8(at + 6, s.flags);
        w.put8(at + 7, s.kind);
        // Two switches share this byte: low delay in bit 0 and gray extension in bit 1. Low delay
        // off with gray extension on gives 2, both on give 3. The masks keep other bits of either
        // value from spilling into its neighbour.
        w.put8(at + 8, static_cast<uint8_t>((v.getLowDelay() & 1) | ((v.getGrayExtend() & 1) << 1)));
        w.put16(at + 13, s.width);
        w.put16(at + 15, s.height);
        w.put16(at + 21, wholeHertz(s.frameRate));
        w.put8(at + 23, s.flags2);
    });
}

uint32_t buildInputBoardVideoClipBlock(CBlockWriter& w, const CBlockRequest& r) {
    return writeVideoEntries(w, r, DB_InputBoardVideoClip, 20, [](CBlockWriter& w, uint32_t at, const CVideoSource& v) {
        const SVideoClipBlock c = v.getVideoClip();
        w.put8(at + 6, c.enable);
        // The enable byte at 6 puts the 16-bit fields on odd offsets. Keep them as separate puts:
        // a plain struct laid over the entry would be padded differently.
        w.put16(at + 7, c.x);
        w.put16(at + 9, c.y);
        w.put16(at + 11, c.width);
        w.put16(at + 13, c.height);
    });
}

uint32_t buildInputBoardVideoEDIDBlock(CBlockWriter& w, const CBlockRequest& r) {
    return writeVideoEntries(w, r, DB_InputBoardVideoEDID, 272, [](CBlockWriter& w, uint32_t at, const CVideoSource& v) {
        // The record begins straight after the key, which leaves it 272 - 6 = 266 bytes; a larger
        // one would run into the next entry.
        w.putRecord(at + 6, v.getEdid());
    });
}

// Builds a valid block with no entries, so the host gets an empty list that still names the entry
// size. That differs from returning 0, which happens only when even the header does not fit.
uint32_t headerOnly(CBlockWriter& w, uint16_t code, uint32_t entrySize) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(code, entrySize);
    return w.finish(kDataBlockHeaderLen, 0);
}

uint32_t buildInputBoardVideoSubtitleBlock(CBlockWriter& w, const CBlockRequest&) {
    return headerOnly(w, DB_InputBoardVideoSubtitle, 161);
}
uint32_t buildInputBoardVideoLogoBlock(CBlockWriter& w, const CBlockRequest&) {
    return headerOnly(w, DB_InputBoardVideoLogo, 16);
}

// Each 32-byte entry joins three separate groups of settings: brightness, colour temperature and
// picture adjustment. Bytes 17 to 20, between the last two groups, are not written here.
uint32_t buildInputBoardVideoColorAndBrightInfoBlock(CBlockWriter& w, const CBlockRequest& r) {
    return writeVideoEntries(w, r, DB_InputBoardVideoColorAndBrightInfo, 32,
                             [](CBlockWriter& w, uint32_t at, const CVideoSource& v) {
                                 w.put16(at + 6, v.getBright());
                                 const SVideoColorTemperature t = v.getColorTemperature();
                                 w.put8(at + 8, t.enable);
                                 w.put16(at + 9, t.temperature);
                                 w.put16(at + 11, t.red);
                                 w.put16(at + 13, t.green);
                                 w.put16(at + 15, t.blue);
                                 const SVideoPictureAdjust p = v.getPictureAdjust();
                                 // The cast keeps the low 16 bits, so a negative value travels as
                                 // two's complement: -5 goes out as 65531, and the reader has to
                                 // take the field as signed. The same holds for the brightness
                                 // compensation below.
                                 w.put16(at + 21, static_cast<uint16_t>(p.hue));
                                 w.put16(at + 23, p.saturation);
                                 w.put16(at + 25, static_cast<uint16_t>(p.brightCompensation));
                                 w.put16(at + 27, p.contrast);
                             });
}

uint32_t buildInputBoardVideoBalanceBlock(CBlockWriter& w, const CBlockRequest& r) {
    return writeVideoEntries(w, r, DB_InputBoardVideoBalance, 12, [](CBlockWriter& w, uint32_t at, const CVideoSource& v) {
        // Three one-byte values are packed in one number, lowest first: 0x00332211 is sent as
        // 0x11, 0x22, 0x33. The top byte is not sent.
        const uint32_t b = v.getBalance();
        w.put8(at + 6, static_cast<uint8_t>(b));
        w.put8(at + 7, static_cast<uint8_t>(b >> 8));
        w.put8(at + 8, static_cast<uint8_t>(b >> 16));
    });
}

// Each video with clips gets a 10-byte head and 44 bytes per clip sent, so entries differ in
// length and room is checked video by video, not once per board as in writeVideoEntries. Videos
// without clips are left out and not counted.
uint32_t buildInputBoardVideoMultiClipBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputBoardVideoMultiClip, kMultiClipItem);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (CBaseBoard* board : request.getInputBoards()) {
        for (const CInputPortSimulator* port : inputPorts(board)) {
            if (port == nullptr || port->getVideoSource() == nullptr) continue;
            std::vector<SVideoClip> clips;
            port->getVideoSource()->getMultiClip(&clips);
            if (clips.empty()) continue;
            // Item 0 is the video itself; hosts get the others. N - 1 is one byte.
            const size_t sent = std::min<size_t>(clips.size() - 1, 255);
            const size_t unit = kMultiClipHead + kMultiClipItem * sent;
            if (!w.fits(offset, unit)) break;  // ends this board only
            putVideoKey(w, offset, *board, *port);
            w.put8(offset + 6, static_cast<uint8_t>(sent));
            for (size_t i = 0; i < sent; ++i) {
                const SVideoClip& c = clips[i + 1];
                const uint32_t at = static_cast<uint32_t>(offset + kMultiClipHead + kMultiClipItem * i);
                // The number sent equals the clip's index in the list, so numbering starts at 1
                // and item 0 never appears.
                w.put8(at, static_cast<uint8_t>(i + 1));
                w.put8(at + 33, c.enable);
                w.put16(at + 34, c.x);
                w.put16(at + 36, c.y);
                w.put16(at + 38, c.width);
                w.put16(at + 40, c.height);
            }
            offset += static_cast<uint32_t>(unit);
            ++count;
        }
    }
    return w.finish(offset, count);
}

// One entry per input board: a 28-byte head with the board's own HDCP bytes, then 8 bytes per
// port. Four ports make 28 + 8 * 4 = 60 bytes. The entry size in the header is 0 because it
// varies, and each entry carries its port count and item size instead.
uint32_t buildInputBoardVideoHDCPInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputBoardVideoHDCPInfo, 0);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (CBaseBoard* b : request.getInputBoards()) {
        auto* board = dynamic_cast<CInputBoardSimulator*>(b);
        if (board == nullptr) continue;
        const std::vector<CInputPortSimulator*> ports = board->getInputPorts();
        if (ports.empty()) continue;
        // The port count is sent in one byte, so ports beyond 255 are left out.
        const size_t n = std::min<size_t>(ports.size(), 255);
        const size_t unit = kHdcpHead + kHdcpVideo * n;
        if (!w.fits(offset, unit)) break;
        putBoardKey(w, offset, *board);
        const std::array<uint8_t, 10> hdcp = board->getHdcpInfo();
        // The ten bytes go out in two runs that meet: eight at 4 to 11 and two at 12 and 13.
        w.putBytes(offset + 4, hdcp.data(), 8);
        w.putBytes(offset + 12, hdcp.data() + 8, 2);
        w.put8(offset + 24, static_cast<uint8_t>(n));
        w.put8(offset + 25, kHdcpVideo);
        for (size_t k = 0; k < n; ++k) {
            const CInputPortSimulator* port = ports[k];
            // A null port keeps its 8 bytes and stays in the count, so item k always stands for
            // port k. Closing the gap would shift every later port.
            if (port == nullptr) continue;
            const uint32_t at = static_cast<uint32_t>(offset + kHdcpHead + kHdcpVideo * k);
            w.put8(at, port->getVideoType());
            w.put8(at + 1, port->getVideoIdx());
            // A port without a video is still listed with its type and index; only its state byte
            // is left unwritten.
            if (port->getVideoSource() != nullptr) w.put8(at + 2, port->getVideoSource()->getHdcpState());
        }
        offset += static_cast<uint32_t>(unit);
        ++count;
    }
    return w.finish(offset, count);
}

// A missing port or a port without a video counts as having no signal, so callers may pass a
// lookup result without testing it.
bool hasSignal(const CInputPortSimulator* port) {
    return port != nullptr && port->getVideoSource() != nullptr && port->getVideoSource()->getSignalInfo().connected();
}

// The video that carries a splice member's picture: its hot-backup partner
// when the member has lost its signal and the partner has one.
SVideoId pictureSource(const CBasicData& device, const CDeviceSimulator& tree, const SVideoMosaicCell& cell) {
    SVideoId own{cell.slot, cell.boardType, cell.boardIdx, cell.videoType, cell.videoIdx};
    const auto [globalEnable, pairs] = device.getInputHotBackupInfo();
    // With the global switch off, the pairs are ignored and the member always stands for itself.
    if (globalEnable == 0) return own;
    for (const SInputHotBackupInfo& pair : pairs) {
        // A pair applies when it is enabled and its master matches in slot, board type, video type
        // and video index. The board index is not compared.
        if (pair.ihbInfo_enable == 0 || pair.master.boardSlot != own.boardSlot ||
            pair.master.boardType != own.boardType || pair.master.videoIdx != own.videoIdx ||
            pair.master.videoType != own.videoType) {
            continue;
        }
        const CInputPortSimulator* member = tree.getInputPortSimulator(own.boardSlot, own.boardType, own.videoIdx, true);
        const CInputPortSimulator* partner =
            tree.getInputPortSimulator(pair.backup.boardSlot, pair.backup.boardType, pair.backup.videoIdx, true);
        // Both conditions are needed: a member that has its signal keeps its place, and one
        // without it is replaced only by a partner that has a signal. If both are dark the member
        // itself is reported. The partner is taken as it is, without looking for a backup of its
        // own.
        if (partner != nullptr && !hasSignal(member) && hasSignal(partner)) return pair.backup;
        // The first enabled pair naming this member decides; later pairs with the same master are
        // not tried.
        break;
    }
    return own;
}

// Lists the splice videos of the requested boards, each as a 68-byte head and 24 bytes per member.
// A splice of four members takes 68 + 24 * 4 = 164 bytes.
uint32_t buildInputBoardVideoMosaicInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputBoardVideoMosaicInfo, 0);
    uint32_t offset = kDataBlockHeaderLen;
    for (CBaseBoard* board : request.getInputBoards()) {
        for (const CInputPortSimulator* port : inputPorts(board)) {
            if (port == nullptr || port->getVideoType() != kSpliceVideoType || port->getVideoSource() == nullptr) continue;
            std::vector<SVideoMosaicCell> cells;
            const SVideoMosaicSize size = port->getVideoSource()->getMosaic(&cells);
            // The member count goes out in one byte, so at most 255 members are sent, and the unit
            // is sized from the capped number to match.
            const size_t m = std::min<size_t>(cells.size(), 255);
            const size_t unit = kMosaicHead + kMosaicMember * m;
            w.put32(8, static_cast<uint16_t>(unit));
            if (!w.fits(offset, unit)) break;  // the next board is still tried
            putBoardKey(w, offset, *board);
            w.put8(offset + 3, board->getBoardIdx());
            w.put8(offset + 4, port->getVideoType());
            w.put8(offset + 5, port->getVideoIdx());
            w.put8(offset + 41, static_cast<uint8_t>(m));
            w.putRecord(offset + 48, size);
            for (size_t k = 0; k < m; ++k) {
                const uint32_t at = static_cast<uint32_t>(offset + kMosaicHead + kMosaicMember * k);
                // Only the identity may switch to the hot-backup partner; position and size below
                // still come from the cell, so the partner's picture fills the member's place. The
                // identity must stay within 8 bytes, as x follows at 8.
                w.putRecord(at, pictureSource(request.model().device(), request.model().tree(), cells[k]));
                w.put32(at + 8, static_cast<uint32_t>(cells[k].x));
                w.put32(at + 12, static_cast<uint32_t>(cells[k].y));
                w.put32(at + 16, static_cast<uint32_t>(cells[k].width));
                w.put32(at + 20, static_cast<uint32_t>(cells[k].height));
            }
            offset += static_cast<uint32_t>(unit);
        }
    }
    return w.finish(offset, 1);
}

uint32_t buildInputBoardNetPortInfoBlock(CBlockWriter& w, const CBlockRequest& r) {
    return writeVideoEntries(w, r, DB_InputBoardNetPortInfo, 40, [](CBlockWriter& w, uint32_t at, const CVideoSource& v) {
        // The 20-byte record is split by position: 2 bytes, 8 bytes, 4 bytes, and the last 6
        // turned into text. A change to that layout in the video source has to be matched here.
        const uint8_t* record = v.getNetportInfo();
        w.putBytes(at + 6, record, 2);
        w.putBytes(at + 8, record + 2, 8);
        w.putBytes(at + 16, record + 10, 4);
        // Six bytes become twelve lowercase hex digits without separators: 00 1a 2b 0c 0d 0e gives
        // "001a2b0c0d0e". The thirteenth byte is the terminator snprintf adds; it is not sent.
        char mac[13] = {};
        std::snprintf(mac, sizeof(mac), "%02x%02x%02x%02x%02x%02x", record[14], record[15], record[16], record[17],
                      record[18], record[19]);
        w.putBytes(at + 20, mac, 12);
    });
}

uint32_t buildInputBoardVideoRealTimeParameterBlock(CBlockWriter& w, const CBlockRequest& r) {
    // Just bit 0 of the freeze value is sent, so the byte is 0 or 1.
    return writeVideoEntries(w, r, DB_InputBoardVideoRealTimeParameter, 12,
                             [](CBlockWriter& w, uint32_t at, const CVideoSource& v) { w.put8(at + 8, v.getFreeze() & 1); });
}

// The IP input boards of the request, others skipped.
std::vector<CInputBoardSimulator*> ipBoards(const CBlockRequest& request) {
    std::vector<CInputBoardSimulator*> boards;
    for (CBaseBoard* b : request.getInputBoards()) {
        auto* board = dynamic_cast<CInputBoardSimulator*>(b);
        // The cast gives null for boards that are not input boards, so the null test has to come
        // before the type is asked.
        if (board != nullptr && board->getBoardType() == kVideoIpBoardType) boards.push_back(board);
    }
    return boards;
}

// For each IP input board, sends which joint configurations it holds, by id only;
// buildInputBoardIpcJointConfigInfoBlock sends their contents. An entry is 16 bytes plus 2 per id,
// so three ids take 22 bytes. The first board that does not fit ends the block.
uint32_t buildInputBoardIpcJointConfigCntBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputBoardIpcJointConfigCnt, 0);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (CInputBoardSimulator* board : ipBoards(request)) {
        CIpcJointListData& list = board->getIpcJointList();
        std::vector<uint16_t> ids;
        list.getJointConfigIds(ids);
        // The id count is a 16-bit field, so it is capped at what that can hold and the entry is
        // sized from the capped number.
        const size_t k = std::min<size_t>(ids.size(), 0xFFFF);
        if (!w.fits(offset, 16 + 2 * k)) break;
        putBoardKey(w, offset, *board);
        // Stays 0 when the list leaves it unset.
        uint16_t inUse = 0;
        list.getCurrentUseId(inUse);
        w.put16(offset + 12, inUse);
        w.put16(offset + 14, static_cast<uint16_t>(k));
        for (size_t i = 0; i < k; ++i) w.put16(offset + 16 + 2 * i, ids[i]);
        offset += static_cast<uint32_t>(16 + 2 * k);
        ++count;
    }
    return w.finish(offset, count);
}

// Unlike the other IP blocks this one covers a single board, the one the request's selection
// names, with one entry per selected configuration. Without a board the answer is still a block,
// holding no entries. A configuration that does not fit ends the list, so no partly written one is
// sent.
uint32_t buildInputBoardIpcJointConfigInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputBoardIpcJointConfigInfo, kJointCell);
    const SIpcJointSelection selection = request.getIpcJointConfigInfos();
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    if (selection.board != nullptr) {
        for (const SIpcJointConfig& config : selection.configs) {
            // Cells beyond 64 are left out. The count at 34 is the capped one, so hosts can find
            // the next entry at 58 + 22 * count: four cells give 146 bytes.
            const size_t c = std::min(config.vibIJCLICA_ipcArr.size(), kMaxJointCells);
            const size_t unit = kJointHead + kJointCell * c;
            if (!w.fits(offset, unit)) break;
            w.put16(offset, config.vibIJCLICA_configId);
            // Copies the whole name array, whatever its length in use. The cell count follows at
            // 34, so the array has 32 bytes of room; if it grew, the fields after it would
            // overwrite its end.
            w.putBytes(offset + 2, config.vibIJCLICA_configName, sizeof(config.vibIJCLICA_configName));
            w.put8(offset + 34, static_cast<uint8_t>(c));
            // The board's slot and type are repeated in each configuration, at 38 and 40, instead
            // of opening the entry as in the other board blocks.
            w.put16(offset + 38, selection.board->getSlot());
            w.put8(offset + 40, selection.board->getBoardType());
            w.put16(offset + 46, config.vibIJCLICA_row);
            w.put16(offset + 48, config.vibIJCLICA_column);
            w.put32(offset + 50, config.vibIJCLICA_totalWidth);
            w.put32(offset + 54, config.vibIJCLICA_totalHeight);
            for (size_t i = 0; i < c; ++i) {
                const SIpcJointCell& cell = config.vibIJCLICA_ipcArr[i];
                const uint32_t at = static_cast<uint32_t>(offset + kJointHead + kJointCell * i);
                w.put16(at, cell.vibIJCLICA_locationId);
                // Bytes 4 and 5 of a cell are not written here; the four 32-bit numbers start at 6
                // and fill the cell to its 22 bytes.
                w.put16(at + 2, cell.vibIJCLICAIA_ipcId);
                w.put32(at + 6, cell.vibIJCLICAIA_x);
                w.put32(at + 10, cell.vibIJCLICAIA_y);
                w.put32(at + 14, cell.vibIJCLICAIA_width);
                w.put32(at + 18, cell.vibIJCLICAIA_height);
            }
            offset += static_cast<uint32_t>(unit);
            ++count;
        }
    }
    return w.finish(offset, count);
}

uint32_t buildInputBoardSipServerInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputBoardSipServerInfo, kSipEntry);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (CInputBoardSimulator* board : ipBoards(request)) {
        if (!w.fits(offset, kSipEntry)) break;
        putBoardKey(w, offset, *board);
        const std::array<uint8_t, 36> sip = board->getSipServerInfo();
        // The 36-byte record is sent in runs of 4, 2 and 20 bytes, which lie next to each other
        // from 10 to 35 in the entry. That covers the record's first 26 bytes; its last 10 are not
        // sent.
        w.putBytes(offset + 10, sip.data(), 4);
        w.putBytes(offset + 14, sip.data() + 4, 2);
        w.putBytes(offset + 16, sip.data() + 6, 20);
        offset += kSipEntry;
        ++count;
    }
    return w.finish(offset, count);
}

uint32_t buildInputBoardMiscInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputBoardMiscInfo, kMiscEntry);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (CInputBoardSimulator* board : ipBoards(request)) {
        if (!w.fits(offset, kMiscEntry)) break;
        putBoardKey(w, offset, *board);
        w.put8(offset + 6, board->getNetPortDecodeMethod());
        // Picks bit 3 of the flags as 0 or 1: flags 0x08 give 1, flags 0x17 give 0.
        w.put8(offset + 7, static_cast<uint8_t>((board->getIpMiscFlags() >> 3) & 1));
        offset += kMiscEntry;
        ++count;
    }
    return w.finish(offset, count);
}

}  // namespace

// Hands out the pairs of block code and builder for input videos. The static table outlives the
// call, so the span may be kept. Each builder shares one signature and returns the block's length,
// or 0 when it has nothing to send.
std::span<const SBlockBuilderEntry> inputVideoBlockBuilders() {
    static constexpr SBlockBuilderEntry kTable[] = {
        {DB_InputBoardVideoName, buildInputBoardVideoNameBlock},
        {DB_InputBoardVideoSignal, buildInputBoardVideoSignalBlock},
        {DB_InputBoardVideoClip, buildInputBoardVideoClipBlock},
        {DB_InputBoardVideoEDID, buildInputBoardVideoEDIDBlock},
        {DB_InputBoardVideoSubtitle, buildInputBoardVideoSubtitleBlock},
        {DB_InputBoardVideoLogo, buildInputBoardVideoLogoBlock},
        {DB_InputBoardVideoColorAndBrightInfo, buildInputBoardVideoColorAndBrightInfoBlock},
        {DB_InputBoardVideoBalance, buildInputBoardVideoBalanceBlock},
        {DB_InputBoardVideoMultiClip, buildInputBoardVideoMultiClipBlock},
        {DB_InputBoardVideoHDCPInfo, buildInputBoardVideoHDCPInfoBlock},
        {DB_InputBoardVideoMosaicInfo, buildInputBoardVideoMosaicInfoBlock},
        {DB_InputBoardNetPortInfo, buildInputBoardNetPortInfoBlock},
        {DB_InputBoardIpcJointConfigCnt, buildInputBoardIpcJointConfigCntBlock},
        {DB_InputBoardIpcJointConfigInfo, buildInputBoardIpcJointConfigInfoBlock},
        {DB_InputBoardSipServerInfo, buildInputBoardSipServerInfoBlock},
        {DB_InputBoardMiscInfo, buildInputBoardMiscInfoBlock},
        {DB_InputBoardVideoRealTimeParameter, buildInputBoardVideoRealTimeParameterBlock},
    };
    return kTable;
}
