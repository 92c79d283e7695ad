/*
 * Builds the layout frames (command 0x8A) and the vsync frames (command 0x34) for output groups,
 * and posts them. The _ex functions return frame lists, and thin wrappers such as updateLayout and
 * sendVsync hand those lists to the output. A layout update surrounds the layout data of each
 * group with an enable frame before and after it. For vsync, chooseVsync picks a source or a
 * fallback kind per displayed group, and buildVsync_ex both encodes that choice and stores it in
 * the group, so building vsync frames changes the model.
 */
#include "fpga/LayoutVsyncFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/output/OutputFrame.h"
#include "fpga/BatchFrames.h"
#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "fpga/RcvCardBroadcast.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/output_group/OutputGroupListView.h"
#include "model/state/BasicData.h"

namespace {

constexpr uint8_t kVideoTypeMosaic = 0x25;

// Packs the whole list into one serial frame, so it is posted as a single unit in list order. An
// empty list posts nothing.
void postSerial(IFrameOutput& output, const std::list<FrameWrapperPtr>& frames) {
    if (frames.empty()) return;
    auto serial = std::make_shared<COutputSerialFrame>(FrameWrapperList(frames.begin(), frames.end()));
    serial->setCompositeId(0);
    postOutputFrame(output, serial);
}

// Groups that are a mapped canvas get no enable frames and are skipped when a layout goes to all
// ports.
bool layoutGroup(const COutputGroup* g) { return g != nullptr && !g->identity().mappedCanvas(); }

void addLayoutFrame(std::list<FrameWrapperPtr>& frames, uint8_t groupIdx, uint16_t ordinal, uint8_t layoutByte,
                    const uint8_t* data, size_t n) {
    CFpgaFrameBuilder b(0x8A);
    b.group(groupIdx).interval(2);
    b.w().put16(17, ordinal);
    // The length counts the four bytes 24 to 27 plus the data, while the frame ends at 28 + n. For
    // n = 100 the field holds 104 and the frame is 128 bytes long. The field has 16 bits, so n + 4
    // must stay below 65536.
    b.w().put16(21, static_cast<uint16_t>(n + 4));
    b.w().put8(23, 2);
    b.w().put8(24, 2);
    b.w().put8(27, layoutByte);
    b.w().putBytes(28, data, n);
    b.appendTo(frames, n + 28, "setLayout_ex");
}

// ---- vsync ----

uint8_t deviceFrameMultiple(const CBasicData& device) { return static_cast<uint8_t>(device.getCurVsyncInfo() & 0xFF); }

// 125 MHz ticks of one period; 0 for a frequency that is 0, not finite or
// too low for 32 bits.
uint32_t periodTicks(float freq) {
    // At 60 Hz the result is 125000000 / 60, cut to 2083333. At 0.02 Hz it would be 6250000000,
    // which does not fit, so 0 is returned; the range test must precede the cast because
    // converting an out-of-range float is undefined.
    if (!std::isfinite(freq) || freq <= 0) return 0;
    const float ticks = 125000000.0f / freq;
    if (!std::isfinite(ticks) || ticks >= 4294967296.0f) return 0;
    return static_cast<uint32_t>(ticks);
}

bool signalConnected(const CInputPortSimulator& port) {
    // A port without a video source counts as not connected. Otherwise bit 0 of the signal flags
    // decides.
    const CVideoSource* video = port.getVideoSource();
    return video != nullptr && (video->getSignalInfo().flags & 1) != 0;
}

// The valid board and port of a source in the tree, logged when missing.
bool findSource(const CDeviceSimulator& tree, const char* name, uint16_t slot, uint8_t type, uint8_t videoIdx,
                CInputBoardSimulator*& board, CInputPortSimulator*& port) {
    // board and port may be null or stale after a false return, so callers use them only after
    // true.
    board = tree.getInputBoardSimulator(slot, type, true);
    if (board == nullptr) {
        logging::info("{}: can't find slot = 0x{:x}, boardType = 0x{:x}", name, slot, type);
        return false;
    }
    port = tree.getInputPortSimulator(slot, type, videoIdx, true);
    if (port == nullptr) {
        logging::info("{}: can't find slot = 0x{:x}, boardType = 0x{:x}, videoIdx = 0x{:x}", name, slot, type,
                     videoIdx);
        return false;
    }
    return true;
}

// The record is stored in the group, while fpgaSlot and videoIdx go into the frame. For a resolved
// mosaic all of them describe the chosen cell, not the mosaic input itself.
struct VsyncChoice {
    SOGCurrentVsyncSource record;
    uint16_t fpgaSlot = 0;
    uint8_t videoIdx = 0;
};

SOGCurrentVsyncSource recordOf(const CInputBoardSimulator& board, const CInputPortSimulator& port) {
    SOGCurrentVsyncSource r;
    r.mode = 0;
    r.slot = board.getSlot();
    r.boardType = board.getBoardType();
    r.boardIdx = board.getBoardIdx();
    r.videoType = port.getVideoType();
    r.videoIdx = port.getVideoIdx();
    return r;
}

// A layer with a live input (a mosaic input resolved to its first usable
// cell when mosaic is set).
bool fromLayer(const CDeviceSimulator& tree, const SOGLayerInfo& layer, bool mosaic, VsyncChoice& out) {
    CInputBoardSimulator* board = nullptr;
    CInputPortSimulator* port = nullptr;
    // out is written only once every lookup has succeeded, so a layer that fails leaves it
    // untouched for the next candidate.
    if (!findSource(tree, "setVsync_ex", layer.boardSlot, layer.boardType, layer.videoIdx, board, port)) return false;
    if (!signalConnected(*port)) return false;
    if (mosaic && port->getVideoType() == kVideoTypeMosaic) {
        SMosaicSource cell;
        if (!findMosaicValidInput(tree, port->getVideoSource(), cell)) return false;
        // The cell found carries FPGA slot and board type, not the model's own slot numbers, so it
        // has to be looked up through the FpgaSlot variants.
        CInputBoardSimulator* cellBoard = tree.getInputBoardByFpgaSlot(cell.fpgaSlot, cell.fpgaBoardType, true);
        if (cellBoard == nullptr) {
            logging::info("{}: can't find slot = 0x{:x}, boardType = 0x{:x}", "setVsync_ex", cell.fpgaSlot,
                         cell.fpgaBoardType);
            return false;
        }
        CInputPortSimulator* cellPort =
            tree.getInputPortByFpgaSlot(cell.fpgaSlot, cell.fpgaBoardType, cell.videoIdx, true);
        if (cellPort == nullptr) {
            logging::info("{}: can't find slot = 0x{:x}, boardType = 0x{:x}, videoIdx = 0x{:x}", "setVsync_ex",
                         cell.fpgaSlot, cell.fpgaBoardType, cell.videoIdx);
            return false;
        }
        out.record = recordOf(*cellBoard, *cellPort);
        out.fpgaSlot = cell.fpgaSlot;
        out.videoIdx = cell.videoIdx;
        return true;
    }
    // With mosaic set the record is read from the board and port found in the tree, otherwise it
    // repeats the layer's own fields. The FPGA slot comes from the board in both cases.
    if (mosaic) {
        out.record = recordOf(*board, *port);
    } else {
        out.record = SOGCurrentVsyncSource{0, layer.boardSlot, layer.boardType, layer.boardIdx, layer.videoType,
                                           layer.videoIdx};
    }
    out.fpgaSlot = board->getFpgaSlot();
    out.videoIdx = layer.videoIdx;
    return true;
}

// Kind 0 (out filled), 1 or 2.
uint8_t chooseVsync(const CDeviceSimulator& tree, const CBasicData& device, const COutputGroup& g, VsyncChoice& out) {
    const SOGVsyncInfo info = g.ports().getVsyncInfo();
    const uint8_t mode = device.getDeviceMode();
    const auto layers = g.layers().getOGLayersBySourceType(0, true);
    // The group's own vsync mode counts only with low delay off and a device mode other than 1. In
    // all other cases the layers decide further down, and mosaic inputs are then not resolved to a
    // cell.
    if (g.colour().getLowDelayEnable() == 0 && mode != 1) {
        switch (info.mode) {
            case 0: {
                CInputBoardSimulator* board = nullptr;
                CInputPortSimulator* port = nullptr;
                const SVideoId& s = info.source;
                if (findSource(tree, "setVsync_ex", s.boardSlot, s.boardType, s.videoIdx, board, port) &&
                    signalConnected(*port)) {
                    out.record = recordOf(*board, *port);
                    out.fpgaSlot = board->getFpgaSlot();
                    out.videoIdx = s.videoIdx;
                    return 0;
                }
                // A configured source that is missing or has no signal gives kind 2 at once; the
                // layers are not tried as a substitute.
                return 2;
            }
            case 1: return deviceFrameMultiple(device) != 0 ? 1 : 2;
            case 3:
                // Kind 1 needs a multiple of exactly 1 here, while mode 1 above accepts any value
                // but 0. With a multiple of 2, mode 1 gives kind 1 and mode 3 searches the layers
                // from last to first.
                if (deviceFrameMultiple(device) == 1) return 1;
                for (auto it = layers.rbegin(); it != layers.rend(); ++it)
                    if (fromLayer(tree, *it, true, out)) return 0;
                return 2;
            default:
                return 2;
        }
    }
    // Device mode 1 takes the first layer in list order with a live input, other modes the last
    // one. With live layers A, B, C that is A or C.
    if (mode == 1) {
        for (const auto& layer : layers)
            if (fromLayer(tree, layer, false, out)) return 0;
    } else {
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (fromLayer(tree, *it, false, out)) return 0;
    }
    return 2;
}

}  // namespace

std::list<FrameWrapperPtr> enableLayout_ex(const CBasicData& device,
                                           const std::vector<COutputGroup*>& groups, uint8_t value) {
    std::list<FrameWrapperPtr> frames;
    // A nonzero low byte of the device's layout info makes byte 24 equal to 1 whatever value is
    // passed, even 0. Otherwise it is the group's setting masked by value: value 0 always gives 0,
    // value 1 passes on bit 0 of the setting.
    const bool forced = (device.getLayoutInfo() & 0xFF) != 0;
    for (const COutputGroup* g : groups) {
        if (!layoutGroup(g)) continue;
        CFpgaFrameBuilder b(0x8A);
        b.group(g->identity().getGroupIdx());
        b.w().put16(17, 0xFFFF);
        b.w().put16(21, 1);
        b.w().put8(23, 1);
        b.w().put8(24, forced ? 1 : static_cast<uint8_t>(g->ports().getEnableLayout() & value));
        b.appendTo(frames, 25, "enableLayout_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildLayout_ex(const CDeviceSimulator& tree, const std::vector<COutputGroup*>& groups,
                                        uint16_t portId, uint8_t layoutByte, const uint8_t* data, size_t length,
                                        bool useStored) {
    std::list<FrameWrapperPtr> frames;
    // Apart from kAllNetports, ids 0 to 19 are looked up as netports and 20 to 39 as fiber
    // netports. Larger ids give an empty list.
    if (portId != kAllNetports && portId >= 40) return frames;
    // These checks concern the caller's data only, which is ignored when the stored layouts are
    // used. A null pointer with length 0 passes and yields a frame without layout bytes.
    if (!useStored && (length > kMaxLayoutBytes || (data == nullptr && length != 0))) {
        logging::error("{}: layout of {} bytes refused", "setLayout_ex", length);
        return frames;
    }
    auto layoutOf = [&](const CNetportSimulator& port, std::vector<uint8_t>& stored) -> std::pair<const uint8_t*, size_t> {
        if (!useStored) return {data, length};
        const SRcvCardLayout layout = port.getLayout();
        // layout is a local that is gone when the lambda returns, so its bytes are copied into the
        // caller's buffer. The returned pointer holds until the next call reuses that buffer,
        // hence each frame is added before the next port is read.
        stored.assign(layout.cards, layout.cards + sizeof(layout.cards));
        return {stored.data(), stored.size()};
    };
    std::vector<uint8_t> stored;
    if (portId == kAllNetports) {
        // Every layout group gets one frame for each port of each output board, so 2 groups and 16
        // ports make 32 frames.
        for (const COutputGroup* g : groups) {
            if (!layoutGroup(g)) continue;
            for (CSubBoardSimulator* sub : tree.getNetportBoardList(true)) {
                auto* board = dynamic_cast<COutputBoardSimulator*>(sub);
                if (board == nullptr) continue;
                for (const CNetportSimulator* port : board->getNetportList()) {
                    if (port == nullptr) continue;
                    const auto [bytes, n] = layoutOf(*port, stored);
                    addLayoutFrame(frames, g->identity().getGroupIdx(), port->getPortOrdinal(), layoutByte, bytes, n);
                }
            }
        }
        return frames;
    }
    const CNetportSimulator* port = nullptr;
    if (portId < 20) {
        if (tree.findNetportBoardById(portId, true) != nullptr) port = tree.findNetportById(portId, true);
    } else {
        port = tree.findFiberNetportById(portId);
    }
    if (port == nullptr) return frames;
    // A single port gets one frame, addressed to the first group of the list, or to group 0 if the
    // list is empty or starts with null. Callers wanting a frame per group must pass the groups
    // one by one, as updateLayout_ex does.
    const uint8_t groupIdx = !groups.empty() && groups.front() != nullptr ? groups.front()->identity().getGroupIdx() : 0;
    const auto [bytes, n] = layoutOf(*port, stored);
    addLayoutFrame(frames, groupIdx, port->getPortOrdinal(), layoutByte, bytes, n);
    return frames;
}

std::list<FrameWrapperPtr> updateLayout_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                           const std::vector<COutputGroup*>& groups, uint16_t portId,
                                           uint8_t layoutByte, const uint8_t* data, size_t length, bool useStored) {
    std::list<FrameWrapperPtr> frames;
    // The order matters: enable with value 0, then the layout, then enable with value 1, finished
    // for one group before the next begins. An id that matches no port leaves just the enable
    // frames.
    for (COutputGroup* g : groups) {
        if (g == nullptr) continue;
        frames.splice(frames.end(), enableLayout_ex(device, {g}, 0));
        frames.splice(frames.end(), buildLayout_ex(tree, {g}, portId, layoutByte, data, length, useStored));
        frames.splice(frames.end(), enableLayout_ex(device, {g}, 1));
    }
    return frames;
}

void updateLayout(IFrameOutput& output, const CDeviceSimulator& tree, const CBasicData& device,
                  const std::vector<COutputGroup*>& groups, uint16_t portId, uint8_t layoutByte, const uint8_t* data,
                  size_t length, bool useStored) {
    // One serial frame holds the whole sequence, so the enable frames and the layout between them
    // are posted together.
    postSerial(output, updateLayout_ex(tree, device, groups, portId, layoutByte, data, length, useStored));
}

std::list<FrameWrapperPtr> enableOGLayout_ex(const CBasicData& device,
                                             const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (COutputGroup* g : groups) {
        if (!layoutGroup(g)) continue;
        frames.splice(frames.end(), enableLayout_ex(device, {g}, 1));
        // This tests the group's own setting, not the byte just sent, so the broadcast frame is
        // also added when the device forces that byte to 1.
        if (g->ports().getEnableLayout() == 0) frames.splice(frames.end(), makeRcvCardBroadcastFrame());
    }
    return frames;
}

void enableOGLayout(IFrameOutput& output, const CBasicData& device, const std::vector<COutputGroup*>& groups) {
    sendFrameList(output, enableOGLayout_ex(device, groups));
}

std::list<FrameWrapperPtr> buildVsync_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                         const COutputGroupListView& groupList) {
    std::list<FrameWrapperPtr> frames;
    // Running count of groups with kind 0, including the current one; it goes into byte 29. Kinds
    // 0, 2, 0 in display order therefore send 1, 1, 2, which makes the order of the groups part of
    // the result.
    uint32_t sources = 0;
    for (COutputGroup* g : groupList.displayed()) {
        if (g == nullptr) continue;
        const SOGVsyncInfo info = g->ports().getVsyncInfo();
        VsyncChoice choice;
        const uint8_t kind = chooseVsync(tree, device, *g, choice);
        float freq = g->ports().getCurrentVsyncFrequency();
        if (kind == 0) {
            ++sources;
            logging::debug("vsyncCnt = {}", sources);
        } else {
            // Without a source, the stored record must be blank apart from its mode. Kind 1 keeps
            // the group's current frequency, kind 2 takes the custom one.
            choice = VsyncChoice{};
            choice.record.mode = kind;
            if (kind == 2) freq = info.customFreq;
        }
        choice.record.mode = kind;
        // The group remembers the choice as its current vsync, so the next call reads the
        // frequency set here through getCurrentVsyncFrequency.
        g->ports().setCurrentVsync(choice.record, freq);
        logging::debug("{}: vsync={} CurVsyncSrc={} slot={} bType={} vType={} vIdx={}", "setVsync_ex", uint8_t{info.flag},
                      kind, uint16_t{choice.record.slot}, uint8_t{choice.record.boardType},
                      uint8_t{choice.record.videoType}, uint8_t{choice.record.videoIdx});
        // Every frame starts zeroed: bytes not written for this group are 0,
        // never the previous group's.
        auto build = [&](uint8_t groupIdx) {
            CFpgaFrameBuilder b(0x34);
            b.group(groupIdx);
            b.w().put8(20, kind);
            // The period sent is that of the custom frequency for every kind, not that of freq,
            // which is only stored in the group.
            b.w().put32(21, periodTicks(info.customFreq));
            b.w().put8(29, static_cast<uint8_t>(sources));
            if (kind == 0) {
                b.w().put16(30, choice.fpgaSlot);
                b.w().put8(32, choice.videoIdx);
            }
            b.appendTo(frames, 34, "setVsync_ex");
        };
        build(g->identity().getGroupIdx());
        uint8_t partnerIdx = 0;
        // The mapped partner canvas gets the same record, frequency and source count, and a frame
        // that differs only in its group index. It does not choose a source itself here and does
        // not raise the count.
        if (g->ports().getDoubleCanvasMapCanvas(partnerIdx)) {
            if (COutputGroup* partner = groupList.find(partnerIdx)) {
                partner->ports().setCurrentVsync(choice.record, freq);
                build(partner->identity().getGroupIdx());
            }
        }
    }
    return frames;
}

void sendVsync(IFrameOutput& output, CFpgaBatchNumbers& numbers, const CDeviceSimulator& tree, const CBasicData& device,
               const COutputGroupListView& groupList, const std::vector<COutputGroup*>& groups, bool flag) {
    // One unit: start and end with one number, never shared with another batch.
    postSerial(output, wrapInBatch(numbers, groupList, groups, flag, buildVsync_ex(tree, device, groupList)));
}

bool findMosaicValidInput(const CDeviceSimulator& tree, const CVideoSource* video, SMosaicSource& out) {
    if (video == nullptr) return false;
    std::vector<SVideoMosaicCell> cells;
    video->getMosaic(&cells);
    if (cells.empty()) return false;
    // Orders the cells by column, then downwards: (960,0), (0,540), (0,0) become (0,0), (0,540),
    // (960,0). Sorting must come first because std::unique drops only adjacent duplicates. The
    // stable sort makes the first listed of several cells at one position the one that stays.
    std::stable_sort(cells.begin(), cells.end(), [](const SVideoMosaicCell& a, const SVideoMosaicCell& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    cells.erase(std::unique(cells.begin(), cells.end(),
                            [](const SVideoMosaicCell& a, const SVideoMosaicCell& b) {
                                return a.x == b.x && a.y == b.y;
                            }),
                cells.end());
    for (const SVideoMosaicCell& cell : cells) {
        CInputBoardSimulator* board = nullptr;
        CInputPortSimulator* port = nullptr;
        // A cell without a known board, port or signal is passed over, so the first live cell in
        // the sorted order wins.
        if (!findSource(tree, "findMosaicValidInput", cell.slot, cell.boardType, cell.videoIdx, board, port)) continue;
        if (!signalConnected(*port)) continue;
        // Slot, board type and board index are the FPGA's values from the board, while video type
        // and index come from the cell. fromLayer depends on this when it looks the cell up again.
        out = {board->getFpgaSlot(), board->getFpgaBoardType(), board->getFpgaBoardIdx(), cell.videoType,
               cell.videoIdx};
        logging::debug("{} find valid video in mosaic slot={} bType={} vType={} vIdx={}", "findMosaicValidInput",
                      uint16_t{cell.slot}, uint8_t{cell.boardType}, uint8_t{cell.videoType}, uint8_t{cell.videoIdx});
        return true;
    }
    return false;
}
