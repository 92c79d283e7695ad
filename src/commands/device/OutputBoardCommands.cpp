// Class 0x0B: output boards and ports. A video output port is named by the
// six-byte video id (slot, board type or 255 for any, board index, video
// type, port index); a netport by its id (below 20: the netports of the
// LED boards of the fibre mode the main board reports, kept in step with
// the same id on the boards of the other mode; from 20 up: fibre-board
// netports). No command of the class ever answers. Main loop thread.
// Rows 0x0b0200 (a video output port's brightness), 0x0b3000 (netport area,
// refused: areas belong to the output groups), 0x0b3100 (netport backup
// flag), 0x0b3200 (simple layout and the netport's area in its group),
// 0x0b3300 (complex layout, at most 60 cards), 0x0b3401 (every output port
// off or on), 0x0b3402 (one netport), 0x0b3403 (netports 0 to 39 by bitmap).

#include "commands/device/DeviceTables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Log.h"

#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

// The brightness block of the video output boards; hosts know it by number.
constexpr uint16_t kOutputVideoBrightBlock = 0x0094;
// Ids from here name fibre-board netports; a simple layout also goes to
// the fibre netport at its own id plus this.
constexpr uint16_t kFiberNetportIdBase = 20;
constexpr uint16_t kMaxLayoutCards = 60;
constexpr size_t kLayoutCardSize = 10;
constexpr size_t kComplexLayoutHeadSize = 10;
// The disable bitmap of 0x0b3403 holds 40 bits.
constexpr uint16_t kDisableBitmapBits = 40;
constexpr uint32_t kPortAreaItem = 8;

void saveNetportBoard(CCommandCall& c, const CNetportSimulator& netport, const DataBlockCodes& codes) {
    if (const CSubBoardSimulator* board = netport.getBoard())
        c.netportBoardChanged(board->getSlot(), board->getBoardType(), codes);
}

void setOutputVideoBright(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint16_t slot = r.get16(0);
    const uint8_t boardType = r.get8(2);
    const uint8_t videoIdx = r.get8(5);
    COutputPortSimulator* port = c.context.boards().getVideoOutputPort(slot, boardType, videoIdx, true);
    if (port == nullptr || port->getBoard() == nullptr) return;
    if (!port->setBright(r.get16(6))) return;
    // The board the lookup found, also when the host named it by type 255.
    const uint16_t boardSlot = port->getBoard()->getSlot();
    const uint8_t type = port->getBoard()->getBoardType();
    c.context.sendBoardFrames(EBoardFrames::OutputVideoBright, boardSlot, type, videoIdx);
    c.videoOutputBoardChanged(boardSlot, type, {kOutputVideoBrightBlock});
}

void logNetportArea(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    logging::info("{}:SSetNetportArea portIdx=0x{:02x}, x=0x{:02x}, y=0x{:02x}, width=0x{:02x}, height=0x{:02x}",
                  c.name(), r.get16(0), r.get32(2), r.get32(6), r.get32(10), r.get32(14));
}

bool netportAreaAlways(CCommandCall&) { return true; }

// Areas belong to the output groups: every frame of this command is refused.
const SRefusal kNetportAreaRefusals[] = {
    {netportAreaAlways, kNoStatus,
     "CHostToArmFrame0b3000:SSetNetportArea unsupport current interface, please use output group interface!"},
};

void setNetportBackup(CCommandCall& c) {
    const uint16_t portIdx = c.reader().get16(0);
    const uint8_t flag = c.p[2];
    logging::info("{}:SSetOutputPortBackup  portIdx=0x{:02x}, flag={}", c.name(), portIdx, flag);
    CDeviceSimulator& boards = c.context.boards();
    CNetportSimulator* netport = boards.findNetportById(portIdx, true);
    if (netport == nullptr) return;
    if (!netport->setBackup(flag & 1)) return;
    saveNetportBoard(c, *netport, {DB_FobNetportOrNobInfo});
    if (CNetportSimulator* twin = boards.findBackupNetportById(portIdx, true)) {
        twin->setBackup(flag & 1);
        saveNetportBoard(c, *twin, {DB_FobNetportOrNobInfo});
    }
    c.context.sendDeviceFrames(EDeviceFrames::NetportBackup);
}

// The fibre netport gets the netport's layout; with the configured fibre
// mode 1 its cards go in reverse order.
void copyLayoutToFiber(CCommandCall& c, const CNetportSimulator& from, CNetportSimulator& to) {
    const SRcvCardLayout layout = from.getLayout();
    SRcvCardLayout copy = layout;
    const uint8_t fiberMode = static_cast<uint8_t>(c.deviceRecord().getMiscInfo() >> 24);
    if (fiberMode == 1) {
        // A count past the 60 entries the block holds reverses those 60.
        const size_t count = std::min<size_t>(layout.count, kMaxLayoutCards);
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(copy.cards + i * kLayoutCardSize, layout.cards + (count - 1 - i) * kLayoutCardSize,
                        kLayoutCardSize);
        }
    }
    to.setComplexLayout(layout.count, copy.cards, sizeof(copy.cards));
}

// The netport's rectangle in its group: the entry of its index, or a new one.
bool setPortArea(COutputGroupPorts& group, uint16_t netportIdx, uint16_t x, uint16_t y, uint32_t width, uint32_t height) {
    const auto portIndex = static_cast<uint8_t>(netportIdx);
    SOGOutputPortInfo entry;
    const bool found = group.getOutputPortInfo(static_cast<uint64_t>(portIndex) << 40, entry);
    if (!found) entry = SOGOutputPortInfo{};
    entry.videoIdx = portIndex;
    entry.x = x;
    entry.y = y;
    // The products are taken unsigned; the entry keeps their 32 bits.
    entry.width = static_cast<int32_t>(width);
    entry.height = static_cast<int32_t>(height);
    if (found) return group.setOutputPortInfo(entry.id, entry);
    return group.addOutputPortInfo(entry, false);
}

void setSimpleLayout(CCommandCall& c) {
    logging::info("CHostToArmFrame0b3200 start...");
    logFrameDump(c.request().data, static_cast<size_t>(c.request().bufferSize));
    wire::ByteReader r = c.reader();
    const uint16_t netportIdx = r.get16(0);
    const uint8_t connection = r.get8(2);
    const uint16_t y = r.get16(3);
    const uint16_t x = r.get16(5);
    const uint16_t w = r.get16(7);
    const uint16_t h = r.get16(9);
    const uint16_t col = r.get16(11);
    const uint16_t row = r.get16(13);
    CDeviceSimulator& boards = c.context.boards();
    CNetportSimulator* netport = boards.findNetportById(netportIdx, true);
    if (netport == nullptr) return;
    logging::info("connection:{} x:{} y:{} w:{} h:{} col:{} row:{} netportIdx:{}", connection, x, y, w, h, col, row,
                  netportIdx);
    SSimpleLayoutParam param;
    static_assert(sizeof(param) == 13, "the simple layout is the payload's 13 bytes from offset 2");
    std::memcpy(static_cast<void*>(&param), c.p.data() + 2, sizeof(param));
    const bool layoutChanged = netport->setSimpleLayout(param) != 0;
    logging::info("CHostToArmFrame0b3200 setSimpleLayout bChange {}", int{layoutChanged});
    COutputGroup* group = netport->getOutputGroup();
    saveNetportBoard(c, *netport, {});
    if (CNetportSimulator* twin = boards.findBackupNetportById(netportIdx, true)) {
        twin->setSimpleLayout(param);
        saveNetportBoard(c, *twin, {});
        if (group == nullptr) group = twin->getOutputGroup();
    }
    const uint16_t fiberId = static_cast<uint16_t>(netportIdx + kFiberNetportIdBase);
    CNetportSimulator* fiber = boards.findFiberNetportById(fiberId);
    if (fiber != nullptr) copyLayoutToFiber(c, *netport, *fiber);
    if (group == nullptr) return;
    const uint8_t groupIdx = group->identity().getGroupIdx();
    c.context.sendLayout({groupIdx}, netportIdx, 0, nullptr, 0, true);
    if (fiber != nullptr) c.context.sendLayout({groupIdx}, fiberId, 0, nullptr, 0, true);
    const bool areaChanged =
        setPortArea(group->ports(), netportIdx, x, y, uint32_t{w} * uint32_t{col}, uint32_t{h} * uint32_t{row});
    const bool changed = layoutChanged || areaChanged;
    logging::info("CHostToArmFrame0b3200 setFobOrNobOutputPortArea bChange {}", int{changed});
    if (!changed) return;
    c.context.writeFpgaParams(
        SFpgaParamWrite{{EFpgaParamBlock::PortArea, EFpgaParamBlock::NetportBright}, {groupIdx}, 0});
    c.groupItemChanged(groupIdx, kPortAreaItem, {DB_OGParamCnt});
    c.groupChanged(groupIdx, {DB_OGOutputPortPos});
}

void setComplexLayout(CCommandCall& c) {
    logging::info("CHostToArmFrame0b3300 start...");
    logFrameDump(c.request().data, static_cast<size_t>(c.request().bufferSize));
    wire::ByteReader r = c.reader();
    const uint16_t portIdx = r.get16(0);
    const uint8_t flag = r.get8(2);
    const uint8_t layoutMode = r.get8(4);
    const uint16_t cardCount = r.get16(5);
    logging::info("{}:SSetComplexLayout portIdx=0x{:02x}, flag={},recCardCnt={}", c.name(), portIdx, flag, cardCount);
    CDeviceSimulator& boards = c.context.boards();
    CNetportSimulator* netport = portIdx < kFiberNetportIdBase ? boards.findNetportById(portIdx, true)
                                                                : boards.findFiberNetportById(portIdx);
    if (netport == nullptr) return;
    // A netport holds at most 60 cards: a larger count is refused before
    // anything is read for it.
    if (cardCount > kMaxLayoutCards) {
        logging::info("CHostToArmFrame0b3300  bChange:{}", 0);
        return;
    }
    // The row's list read holds the cards after the head.
    const std::vector<uint8_t> cards(c.p.begin() + kComplexLayoutHeadSize, c.p.end());
    const bool changed =
        netport->setComplexLayout(cardCount, cards.data(), static_cast<uint16_t>(cards.size())) != 0;
    logging::info("CHostToArmFrame0b3300  bChange:{}", int{changed});
    if (!changed) return;
    saveNetportBoard(c, *netport, {});
    COutputGroup* group = netport->getOutputGroup();
    if (portIdx < kFiberNetportIdBase) {
        if (CNetportSimulator* twin = boards.findBackupNetportById(portIdx, true)) {
            twin->setComplexLayout(cardCount, cards.data(), static_cast<uint16_t>(cards.size()));
            saveNetportBoard(c, *twin, {});
            if (group == nullptr) group = twin->getOutputGroup();
        }
    }
    std::vector<uint8_t> groups;
    if (group != nullptr) groups.push_back(group->identity().getGroupIdx());
    if (groups.empty()) return;
    c.context.sendLayout(groups, portIdx, layoutMode, cards.data(), cards.size(), (flag & 1) != 0);
}

void disableAllOutputPorts(CCommandCall& c) {
    const uint8_t disable = c.p[0];
    logging::info("{}:SDisableEntireProcOutputPort disable={}", c.name(), disable);
    if (!c.deviceRecord().setOutputPortsDisabled(disable)) return;
    for (COutputBoardSimulator* board : c.context.boards().getOutputBoardList(true)) {
        for (CNetportSimulator* netport : board->getNetportList()) {
            if (netport != nullptr) netport->setDisable(disable);
        }
    }
    c.context.sendDeviceFrames(EDeviceFrames::PortDisable);
    c.basicParamChanged({DB_ProcessorBasicInfo});
}

void disableOneNetport(CCommandCall& c) {
    const uint16_t netportIdx = c.reader().get16(0);
    const uint8_t disable = c.p[2];
    logging::info("{}:SDisableProcSingleOutputPort netportIdx={},disable={}", c.name(), netportIdx, disable);
    CNetportSimulator* netport = c.context.boards().findNetportById(netportIdx, true);
    if (netport == nullptr) return;
    if (netport->setDisable(disable)) c.context.sendDeviceFrames(EDeviceFrames::PortDisable);
}

void disableNetportsByBitmap(CCommandCall& c) {
    const uint16_t count = c.reader().get16(0);
    const uint8_t* bits = c.p.data() + 2;
    CDeviceSimulator& boards = c.context.boards();
    bool changed = false;
    // Only the ids the bitmap has bits for.
    const uint16_t last = std::min(count, kDisableBitmapBits);
    for (uint16_t id = 0; id < last; ++id) {
        CNetportSimulator* netport = boards.findNetportById(id, true);
        if (netport == nullptr) continue;
        const auto bit = static_cast<uint8_t>((bits[id / 8] >> (id % 8)) & 1);
        if (netport->setDisable(bit)) changed = true;
    }
    if (changed) c.context.sendDeviceFrames(EDeviceFrames::PortDisable);
}

const uint32_t kOutputBoardStubs[] = {0x0b0100, 0x0b3601, 0x0b3602, 0x0b3701, 0x0b3702, 0x0bce00, 0x0bed00};

}  // namespace

std::span<const SCommandRow> outputBoardRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x0b0200, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = setOutputVideoBright, .dump = EDump::None},
        {.number = 0x0b3000, .payloadLen = 18, .actionLog = logNetportArea, .refusals = kNetportAreaRefusals},
        {.number = 0x0b3100, .payloadLen = 3, .refusals = kStoredHeldRefusals, .handler = setNetportBackup},
        // These two log their start before the dump, so their handlers dump.
        {.number = 0x0b3200, .payloadLen = 15, .refusals = kStoredHeldRefusals, .handler = setSimpleLayout, .dump = EDump::None},
        {.number = 0x0b3300, .payloadLen = kComplexLayoutHeadSize, .refusals = kStoredHeldRefusals, .handler = setComplexLayout, .dump = EDump::None,
         .list = {.countAt = 5, .countBytes = 2, .itemSize = kLayoutCardSize, .maxCount = kMaxLayoutCards}},
        {.number = 0x0b3401, .payloadLen = 1, .refusals = kStoredHeldRefusals, .handler = disableAllOutputPorts},
        {.number = 0x0b3402, .payloadLen = 3, .handler = disableOneNetport},
        {.number = 0x0b3403, .payloadLen = 7, .handler = disableNetportsByBitmap},
    };
    return kRows;
}

std::span<const uint32_t> outputBoardStubNumbers() { return kOutputBoardStubs; }
