/*
 * Packs parts of the device model into FPGA frames, one for each non-null output group except
 * where a group is filtered out, and returns them as lists without sending anything. The pair and
 * mosaic builders resolve video ids to FPGA slot and board type through the board tree. When a
 * board cannot be resolved, they stop filling records but still append the frame. Facts that hold
 * for the whole device are worked out before the group loop, so the frames differ mainly in their
 * address and in what the group itself shows.
 */
#include "fpga/HotBackupFrames.h"

#include "platform/Log.h"

#include <algorithm>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/output_group/OutputGroupListView.h"
#include "model/state/BasicData.h"

namespace {

constexpr uint8_t kMosaicVideoType = 0x25;
constexpr size_t kMaxPairs = 5;
// One enable byte plus two sides of nine bytes, of which putPairSide fills the first six. Pair 1
// starts at 21 + 18 = 39, with its master at 40 and its backup at 49. Five pairs end at 21 + 90 =
// 111, exactly the frame length, so raising kMaxPairs also needs a longer frame.
constexpr size_t kPairRecord = 18;
constexpr size_t kMaxMosaicCells = 4;  // room in the frame
// Four records of 8 bytes from offset 26 end at 58, the length given to appendTo.
constexpr size_t kMosaicCellRecord = 8;

// Writes board and video of one side of a pair at `at`; false when the
// board is not there.
bool putPairSide(const CDeviceSimulator& tree, wire::ByteWriter& w, size_t at, const SVideoId& video, int logLine) {
    CInputBoardSimulator* board = tree.getInputBoardSimulator(video.boardSlot, video.boardType, true);
    if (board == nullptr) {
        logging::debug("{}/{} getInputBoardSimulator fail!", "setInputVideoHotBackup_ex", logLine);
        return false;
    }
    w.put16(at, board->getFpgaSlot());
    w.put8(at + 2, board->getFpgaBoardType());
    w.put8(at + 3, board->getBoardIdx());
    w.put8(at + 4, video.videoType);
    w.put8(at + 5, video.videoIdx);
    return true;
}

// The first input port of a mosaic video over the valid boards of the tree,
// or null.
CInputPortSimulator* findMosaicPort(const CDeviceSimulator& tree) {
    // The first match in board order, then port order, wins, so a single mosaic video serves the
    // whole device.
    for (CInputBoardSimulator* board : tree.getInputBoardList(true)) {
        for (CInputPortSimulator* port : board->getInputPorts()) {
            if (port != nullptr && port->getVideoType() == kMosaicVideoType) return port;
        }
    }
    return nullptr;
}

}  // namespace

std::list<FrameWrapperPtr> buildInputVideoHotBackup_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                                       const std::vector<COutputGroup*>& groups) {
    static constexpr const char* kName = "setInputVideoHotBackup_ex";
    std::list<FrameWrapperPtr> out;
    const auto [globalEnable, pairs] = device.getInputHotBackupInfo();
    const bool active = globalEnable != 0 && !device.inBypassMode();
    // The same capped count bounds the loop and goes into byte 20, so a sixth pair is neither
    // announced nor written.
    const size_t count = std::min(pairs.size(), kMaxPairs);
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        CFpgaFrameBuilder b(0x52);
        b.group(group->identity().getGroupIdx());
        wire::ByteWriter& w = b.w();
        w.put8(19, active ? 1 : 0);
        w.put8(20, static_cast<uint8_t>(count));
        for (size_t i = 0; i < count; ++i) {
            const size_t at = 21 + i * kPairRecord;
            // Only the enable byte depends on the active state. The master and backup ids are
            // written either way, so the FPGA receives the pairs even while switching is off.
            w.put8(at, active ? pairs[i].ihbInfo_enable : 0);
            if (!putPairSide(tree, w, at + 1, pairs[i].master, 5526)) break;
            if (!putPairSide(tree, w, at + 10, pairs[i].backup, 5539)) break;
        }
        b.appendTo(out, 111, kName);
    }
    return out;
}

std::list<FrameWrapperPtr> buildInputVideoSplice_ex(const CDeviceSimulator& tree, const COutputGroupListView& groupList,
                                                    const std::vector<COutputGroup*>& groups) {
    static constexpr const char* kName = "setInputVideoSplice_ex";
    std::list<FrameWrapperPtr> out;
    CInputPortSimulator* mosaicPort = findMosaicPort(tree);
    std::vector<SVideoMosaicCell> cells;
    SVideoMosaicSize size;
    // getMosaic returns the overall size and fills the cell list through the pointer. Without a
    // port or source the list stays empty, so no cell records are written below.
    if (mosaicPort != nullptr && mosaicPort->getVideoSource() != nullptr)
        size = mosaicPort->getVideoSource()->getMosaic(&cells);
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        CFpgaFrameBuilder b(0x53);
        // The frame is addressed by the active canvas, while the layers below are looked up by the
        // group's own index. The two can differ.
        b.group(group->getActiveCanvasIdx());
        wire::ByteWriter& w = b.w();
        const auto layers = groupList.layerList(group->identity().getGroupIdx(), false);
        const bool showsMosaic = std::any_of(layers.begin(), layers.end(),
                                             [](const SOGLayerInfo& l) { return l.videoType == kMosaicVideoType; });
        w.put8(19, showsMosaic ? 1 : 0);
        // The mosaic description goes into every group's frame, whether or not the group shows it.
        // Only byte 19 tells the groups apart.
        if (mosaicPort != nullptr) {
            // Bounded by both the listed cells and the grid, so cells[i] stays in range. A grid of
            // 2 rows by 3 columns with six listed cells gives 6, which byte 20 then reports as 4.
            const size_t count = std::min(cells.size(), static_cast<size_t>(size.rows) * size.columns);
            // The count byte says how many cells there are; the frame has
            // room for four records, and never more are written.
            w.put8(20, static_cast<uint8_t>(std::min<size_t>(count, kMaxMosaicCells)));
            // 0 means more columns than rows, 1 more rows than columns, 2 a square grid: 1 row by
            // 4 columns gives 0, and 2 by 2 gives 2.
            w.put8(21, size.rows < size.columns ? 0 : (size.rows > size.columns ? 1 : 2));
            // Size of one cell, with the remainder dropped: a width of 3840 over 2 columns gives
            // 1920. The zero tests prevent a division by zero.
            w.put16(22, static_cast<uint16_t>(size.columns != 0 ? size.width / size.columns : 0));
            w.put16(24, static_cast<uint16_t>(size.rows != 0 ? size.height / size.rows : 0));
            for (size_t i = 0; i < count && i < kMaxMosaicCells; ++i) {
                const SVideoMosaicCell& cell = cells[i];
                CInputBoardSimulator* board = tree.getInputBoardSimulator(cell.slot, cell.boardType, true);
                if (board == nullptr) {
                    logging::debug("{} getInputBoardSimulator fail!", kName);
                    break;
                }
                const size_t at = 26 + i * kMosaicCellRecord;
                w.put16(at, board->getFpgaSlot());
                w.put8(at + 2, board->getFpgaBoardType());
                w.put8(at + 4, cell.videoType);
                w.put8(at + 5, cell.videoIdx);
            }
        }
        b.appendTo(out, 58, kName);
    }
    return out;
}

std::list<FrameWrapperPtr> sendDualDeviceBackupInfo_ex(const std::vector<COutputGroup*>& groups) {
    static constexpr const char* kName = "sendDualDeviceBackupInfo_ex";
    std::list<FrameWrapperPtr> out;
    for (COutputGroup* group : groups) {
        if (group == nullptr || group->identity().getCanvasType() == 2) continue;
        CFpgaFrameBuilder b(0x43);
        b.group(group->identity().getGroupIdx());
        // Offset 20 is the last byte of the 21-byte frame.
        b.w().put8(20, static_cast<uint8_t>(group->ports().getInputSignalBackup()));
        b.appendTo(out, 21, kName);
    }
    return out;
}
