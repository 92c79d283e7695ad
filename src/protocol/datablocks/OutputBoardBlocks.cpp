// Output side, port by port: video output signals and brightness, fibre and
// net ports with their link state and areas, the quick net-port detection,
// the preview board's interfaces, and any board's chip versions and
// temperatures.

#include <algorithm>

#include "model/DeviceModel.h"
#include "model/board/BaseBoard.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/ProtocolModelView.h"
#include "model/state/HostBlockValues.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"

namespace {

// Fills binary answer blocks about output hardware with fixed-size entries at hand-set byte
// offsets. The per-port builders give writePortBlock a board list, a function that fetches a
// board's ports and a lambda that writes one entry; lists of records per board go through
// writeBoardRecords instead. The quick detection and preview board builders lay out their blocks
// themselves. A builder returns 0 when not even the block header fits, and it keeps no state
// between calls: input comes from the request, output goes to the writer. The table at the end
// pairs block codes with builders, while the brightness builder stands outside it with external
// linkage.
constexpr uint32_t kVideoPortEntry = 16;
constexpr uint32_t kPortLinkEntry = 12;
constexpr uint32_t kPortAreaEntry = 24;
constexpr uint32_t kSimpleNetportEntry = 20;
constexpr uint32_t kSimpleFiberEntry = 2;
constexpr uint32_t kBoardHead = 32;
constexpr uint32_t kChipVersionEntry = 32;
constexpr uint32_t kTemperatureEntry = 16;
constexpr uint8_t kLinkBit = 1;  // bit 24 of the link status

// Shifts before masking, so the result is 0 or 1 and callers can place it in any bit: a status of
// 0x03000000 gives 3 after the shift and 1 after the mask.
uint8_t linkBit(uint64_t linkStatus) { return static_cast<uint8_t>((linkStatus >> 24) & kLinkBit); }

// The output ports of a video output board, whatever kind of board it is.
std::vector<COutputPortSimulator*> videoOutputPorts(CBaseBoard* board) {
    // The board's run-time type decides where the ports come from. A board of neither kind, or a
    // null pointer, fails both casts and yields an empty list, which writePortBlock passes over.
    if (auto* preview = dynamic_cast<CPreviewBoardSimulator*>(board)) return preview->getPorts();
    if (auto* output = dynamic_cast<COutputBoardSimulator*>(board)) return output->getPorts();
    return {};
}

std::vector<CNetportSimulator*> netports(CBaseBoard* board) {
    if (auto* output = dynamic_cast<COutputBoardSimulator*>(board)) return output->getNetportList();
    return {};
}

// Writes one entry per port of each board with the board-based rule: a
// board whose whole port list does not fit ends the block.
template <typename Port, typename WriteEntry>
uint32_t writePortBlock(CBlockWriter& w, uint16_t code, uint32_t entrySize, const BoardList& boards,
                        const std::function<std::vector<Port*>(CBaseBoard*)>& portsOf, WriteEntry writeEntry) {
    // Without room for the header nothing is written, and the 0 returned stands for no block.
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(code, entrySize);
    uint32_t offset = kDataBlockHeaderLen;
    uint32_t count = 0;
    for (CBaseBoard* board : boards) {
        if (board == nullptr) continue;
        // The list is fetched once per board, so the size tested for room and the ports written
        // come from the same snapshot.
        const std::vector<Port*> ports = portsOf(board);
        if (ports.empty()) continue;
        // Room is tested for the whole board before its first entry, so a board is never cut in
        // the middle. With 12-byte entries, 20 ports need 240 bytes; if they do not fit, later
        // boards are not tried either, even smaller ones.
        if (!w.fits(offset, static_cast<size_t>(entrySize) * ports.size())) break;
        for (size_t k = 0; k < ports.size(); ++k) {
            // A null port takes no entry, so the next port's entry follows directly. The index k
            // still advances and stays the position in the board's own list.
            if (ports[k] == nullptr) continue;
            writeEntry(offset, *board, *ports[k], k);
            offset += entrySize;
        }
        count += static_cast<uint32_t>(ports.size());
    }
    // The count is summed in 32 bits and capped, so that a large total stays at 0xFFFF instead of
    // wrapping to a small number.
    return w.finish(offset, static_cast<uint16_t>(std::min<uint32_t>(count, 0xFFFF)));
}

// Common first six bytes of the video signal and brightness entries: slot in bytes 0-1, board type
// in 2, port type in 4, port index in 5. Byte 3 is not written, and the caller's own value starts
// at byte 6.
void putPortHead(CBlockWriter& w, uint32_t at, const CBaseBoard& board, const COutputPortSimulator& port) {
    w.put16(at, board.getSlot());
    w.put8(at + 2, board.getBoardType());
    w.put8(at + 4, port.getPortType());
    w.put8(at + 5, port.getPortIndex());
}

uint32_t buildOutputBoardVideoSignalBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writePortBlock<COutputPortSimulator>(
        w, DB_OutputBoardVideoSignal, kVideoPortEntry, request.getVideoOutputBoards(), videoOutputPorts,
        [&w](uint32_t at, const CBaseBoard& board, const COutputPortSimulator& port, size_t) {
            putPortHead(w, at, board, port);
            // Only ports of the video output class carry signal information. For another kind of
            // port the entry is still produced, with bytes 6-13 left unwritten, so that the port
            // keeps its place in the block.
            if (auto* video = dynamic_cast<const CVideoOutputPortSimulator*>(&port)) w.put64(at + 6, video->getSignalInfo());
        });
}

// The area of a net port in its board's output group (group 0 when the
// board's ports belong to none): bytes 10-25 of the group's port record.
void putPortArea(CBlockWriter& w, const COutputGroupListView& groups, uint32_t at, const CBaseBoard& board,
                 const COutputPortSimulator& port) {
    // The board's own group wins; group 0 is looked up only when the board is no output board or
    // has no group. If there is still no group, or the group does not know the port's location,
    // the function returns without touching the 16 bytes at the given position.
    const COutputGroup* group = nullptr;
    if (auto* output = dynamic_cast<const COutputBoardSimulator*>(&board)) group = output->getOutputGroup();
    if (group == nullptr) group = groups.find(0);
    SOGOutputPortInfo info;
    if (group == nullptr || !group->ports().getOutputPortInfo(port.getPortLocation(), info)) return;
    w.put32(at, static_cast<uint32_t>(info.x));
    w.put32(at + 4, static_cast<uint32_t>(info.y));
    w.put32(at + 8, static_cast<uint32_t>(info.width));
    w.put32(at + 12, static_cast<uint32_t>(info.height));
}

uint32_t buildFobOr5GobInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    // The lambda spells out its return type because its two returns, a port list and empty braces,
    // could not be deduced to one type.
    auto fibrePorts = [](CBaseBoard* board) -> std::vector<CFiberPortSimulator*> {
        if (auto* fibre = dynamic_cast<CFiberBoardSimulator*>(board)) return fibre->getFiberPorts();
        return {};
    };
    return writePortBlock<CFiberPortSimulator>(
        w, DB_FobOr5GobInfo, kPortLinkEntry, request.getFiberBoards(), fibrePorts,
        [&w](uint32_t at, const CBaseBoard& board, const CFiberPortSimulator& port, size_t) {
            w.put16(at, board.getSlot());
            w.put8(at + 2, board.getBoardType());
            w.put8(at + 4, static_cast<uint8_t>(port.getPortId()));
            w.put8(at + 5, port.getPortType());
            w.put8(at + 6, port.getPortIndex());
            const uint64_t link = port.getLinkStatus();
            // Spreads the low five bytes of the link status over entry bytes 7-11, lowest byte
            // first: i = 3 puts bits 24-31 into byte 10, and i = 4 fills byte 11, the last of the
            // 12-byte entry.
            for (uint32_t i = 0; i < 5; ++i) w.put8(at + 7 + i, static_cast<uint8_t>(link >> (8 * i)));
            // Takes status bits 24-31 again, but replaces bit 1 with the port's backup state. A
            // status byte of 0x03 with backup 0 becomes 0x01, and 0x01 with backup 1 becomes 0x03.
            // The write to byte 10 has to come after the loop, which would otherwise overwrite it.
            const uint8_t last = static_cast<uint8_t>(((link >> 24) & ~0x02u) | ((port.getBackupState() & 1) << 1));
            w.put8(at + 10, last);
        });
}

uint32_t buildFobNetportOrNobInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writePortBlock<CNetportSimulator>(
        w, DB_FobNetportOrNobInfo, kPortLinkEntry, request.getNetportBoards(), netports,
        [&w](uint32_t at, const CBaseBoard& board, const CNetportSimulator& port, size_t k) {
            w.put16(at, board.getSlot());
            w.put8(at + 2, board.getBoardType());
            w.put8(at + 4, static_cast<uint8_t>(port.getFobIndex()));
            w.put16(at + 5, port.getPortId());
            w.put8(at + 7, port.getPortType());
            // The port is numbered by its position in the board's list, not by its port id, which
            // is already in bytes 5-6.
            w.put8(at + 8, static_cast<uint8_t>(k));
            w.put8(at + 9, static_cast<uint8_t>(port.getLinkStatus() >> 16));
            // Link state goes into bit 0 and backup into bit 1: a port with link and backup 1
            // gives 3, without link 2.
            w.put8(at + 10, static_cast<uint8_t>(linkBit(port.getLinkStatus()) | (port.getBackup() << 1)));
        });
}

uint32_t buildOutputPortAreaBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writePortBlock<CNetportSimulator>(
        w, DB_OutputPortArea, kPortAreaEntry, request.getNetportBoards(), netports,
        [&w, &request](uint32_t at, const CBaseBoard& board, const CNetportSimulator& port, size_t) {
            w.put16(at, board.getSlot());
            w.put8(at + 2, board.getBoardType());
            w.put8(at + 4, static_cast<uint8_t>(port.getFobIndex()));
            w.put16(at + 5, port.getPortId());
            // The area's four 32-bit values take entry bytes 7-22 of 24. They start on an odd
            // offset because the 16-bit port id ends at byte 6.
            putPortArea(w, request.model().groupList(), at + 7, board, port);
        });
}

// Writes two runs of entries back to back, 20 bytes per net port and then 2 bytes per fibre port,
// with no marker between them. Three net ports and two fibre ports take 60 + 4 bytes after the
// header. The header fields are set one by one here, since bytes 8-10 carry two capacity values.
uint32_t buildSimplyDetectNetportBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    const SCapacityInfo capacity = request.model().capacity();
    w.put32(0, kDataBlockMagic);
    w.put16(4, DB_SimplyDetectNetport);
    w.put16(8, static_cast<uint16_t>(capacity.values[2]));
    w.put8(10, static_cast<uint8_t>(capacity.values[4]));
    const CDeviceSimulator& tree = request.model().tree();
    uint32_t offset = kDataBlockHeaderLen;
    for (CSubBoardSimulator* b : tree.getNetportBoardList(true)) {
        auto* board = dynamic_cast<COutputBoardSimulator*>(b);
        if (board == nullptr) continue;
        const std::vector<CNetportSimulator*> ports = board->getOutputNetportList();
        // As in writePortBlock, a board goes in whole or not at all. The break ends only the net
        // port run; the fibre run below continues from the offset reached.
        if (!w.fits(offset, kSimpleNetportEntry * ports.size())) break;
        for (const CNetportSimulator* port : ports) {
            if (port == nullptr) continue;
            // Bit 0 is set for every port written and bit 1 is the link state, so a port reads 3
            // with link and 1 without.
            w.put8(offset, static_cast<uint8_t>(1 | (linkBit(port->getLinkStatus()) << 1)));
            w.put16(offset + 2, port->getBright());
            putPortArea(w, request.model().groupList(), offset + 4, *board, *port);
            offset += kSimpleNetportEntry;
        }
    }
    for (CFiberBoardSimulator* board : tree.getFiberBoardList(true)) {
        if (board == nullptr) continue;
        const std::vector<CFiberPortSimulator*> ports = board->getFiberPorts();
        if (!w.fits(offset, kSimpleFiberEntry * ports.size())) break;
        for (const CFiberPortSimulator* port : ports) {
            if (port == nullptr) continue;
            w.put8(offset, static_cast<uint8_t>(1 | (linkBit(port->getLinkStatus()) << 1)));
            offset += kSimpleFiberEntry;
        }
    }
    // The length can be stored only now, after both runs have moved the offset to its final value.
    w.put16(6, static_cast<uint16_t>(offset));
    return offset;
}

uint32_t buildOtherBoardInterfaceInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OtherBoardInterfaceInfo, 2);
    CPreviewBoardSimulator* preview = request.model().tree().getPreviewBoard(true);
    // Having no preview board is a valid answer: a block with just the header and a count of 0,
    // not a return of 0.
    if (preview == nullptr) return w.finish(kDataBlockHeaderLen, 0);
    const std::vector<COutputPortSimulator*> ports = preview->getPorts();
    // The port count is stored in a single byte, so at most 255 ports are reported.
    const size_t n = std::min<size_t>(ports.size(), 255);
    // Offsets here count from the block start: the board head begins at byte 32 and the port pairs
    // at 40, so 8 ports give 40 + 16 = 56 bytes.
    const uint32_t length = static_cast<uint32_t>(40 + 2 * n);
    if (!w.fits(0, length)) return 0;
    w.put8(32, preview->getBoardType());
    w.put8(33, static_cast<uint8_t>(n));
    for (size_t k = 0; k < n; ++k) {
        // A null port keeps its two-byte place, left unwritten, because the position is worked out
        // from k. The ports after it do not move up as they do in writePortBlock.
        if (ports[k] == nullptr) continue;
        w.put8(40 + 2 * k, ports[k]->getPortType());
        w.put8(41 + 2 * k, ports[k]->getPortIndex());
    }
    w.put16(6, static_cast<uint16_t>(length));
    // Counts boards, not ports: there is one preview board, and its number of ports is in byte 33.
    w.put8(12, 1);
    return length;
}

// Per board with records: a 32-byte board head and its records.
template <typename Record>
uint32_t writeBoardRecords(CBlockWriter& w, uint16_t code, uint32_t recordSize, const BoardList& boards,
                           std::vector<Record> (*recordsOf)(const CBaseBoard&)) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(code, recordSize);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (CBaseBoard* board : boards) {
        if (board == nullptr) continue;
        const std::vector<Record> records = recordsOf(*board);
        if (records.empty()) continue;
        // The head has one byte for the number of records, so a longer list is cut to its first
        // 255. The room test and the offset step use the same n and must stay in line with it.
        const size_t n = std::min<size_t>(records.size(), 255);
        if (!w.fits(offset, kBoardHead + recordSize * n)) break;
        // The head starts with its own size, 32, and the records follow straight after it. Three
        // 16-byte temperature records make a unit of 32 + 48 = 80 bytes.
        w.put16(offset, kBoardHead);
        w.put16(offset + 2, board->getSlot());
        w.put8(offset + 4, board->getBoardType());
        w.put8(offset + 6, static_cast<uint8_t>(n));
        for (size_t k = 0; k < n; ++k) w.putRecord(offset + kBoardHead + recordSize * k, records[k]);
        offset += static_cast<uint32_t>(kBoardHead + recordSize * n);
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, static_cast<uint8_t>(count));
    return offset;
}

// These two wrappers exist because writeBoardRecords takes a plain function pointer, to which a
// member function of the board cannot be converted.
std::vector<SChipVersionInfo> chipVersions(const CBaseBoard& board) { return board.getChipVersionInfos(); }
std::vector<SBoardTemperatureInfo> temperatures(const CBaseBoard& board) { return board.getTemperatureInfos(); }

uint32_t buildVersionInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeBoardRecords<SChipVersionInfo>(w, DB_VersionInfo, kChipVersionEntry, request.getOtherBoards(),
                                               chipVersions);
}

uint32_t buildBoardInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeBoardRecords<SBoardTemperatureInfo>(w, DB_BoardInfo, kTemperatureEntry, request.getOtherBoards(),
                                                    temperatures);
}

}  // namespace

// Same board list, port lookup and entry head as the video signal block, with the 16-bit
// brightness in bytes 6-7 and bytes 8-15 left unwritten.
uint32_t buildOutputPortBrightBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writePortBlock<COutputPortSimulator>(
        w, kOutputPortBrightBlock, kVideoPortEntry, request.getVideoOutputBoards(), videoOutputPorts,
        [&w](uint32_t at, const CBaseBoard& board, const COutputPortSimulator& port, size_t) {
            putPortHead(w, at, board, port);
            w.put16(at + 6, port.getBright());
        });
}

std::span<const SBlockBuilderEntry> outputBoardBlockBuilders() {
    // The table must be static: the returned span only points at it, and a local array would be
    // gone after the return.
    static constexpr SBlockBuilderEntry kTable[] = {
        {DB_SimplyDetectNetport, buildSimplyDetectNetportBlock},
        {DB_OtherBoardInterfaceInfo, buildOtherBoardInterfaceInfoBlock},
        {DB_OutputBoardVideoSignal, buildOutputBoardVideoSignalBlock},
        {DB_FobOr5GobInfo, buildFobOr5GobInfoBlock},
        {DB_FobNetportOrNobInfo, buildFobNetportOrNobInfoBlock},
        {DB_OutputPortArea, buildOutputPortAreaBlock},
        {DB_VersionInfo, buildVersionInfoBlock},
        {DB_BoardInfo, buildBoardInfoBlock},
    };
    return kTable;
}
