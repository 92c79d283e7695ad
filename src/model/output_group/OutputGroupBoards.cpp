// The operations of an output group and of a preset scene that look at the
// boards in the chassis: output-port layout, vsync source and frequency,
// layer source and capacity checks, preset validation and capture.

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/loop/LoopThread.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/GroupEnvironment.h"
#include "model/output_group/OutputGroupBoards.h"
#include "model/output_group/OutputGroupIdentity.h"
#include "model/output_group/OutputGroupLayers.h"
#include "model/output_group/OutputGroupPorts.h"
#include "model/output_group/PresetScene.h"

namespace {

// Reaches the chassis through the board tree of the linked model and turns what it finds into port
// records, vsync, layer marks and preset state. A null tree counts as a chassis without boards.
// Layer work runs on a copy of the layer list that is handed back through setOGLayers.
// updateLayerSourceState sets the source-present flag that judgeResourceCapacity filters on, so it
// has to run first for the capacity marks to follow a board change. The preset functions read the
// preset's own layers and captured settings instead of the group's families.
constexpr uint8_t kVideoInputBoardSet = 4;
constexpr size_t kMaxPortsPerLedBoard = 40;

// The video input boards that take part in the checks: valid, online and of
// the video-input board set.
std::vector<CInputBoardSimulator*> videoInputBoards(const CDeviceSimulatorHelper* model) {
    // Without a tree the list stays empty, so callers find no source for any video layer and no
    // default vsync source.
    std::vector<CInputBoardSimulator*> out;
    const CDeviceSimulator* sim = grouplinks::boardTree(model);
    if (sim == nullptr) return out;
    for (CInputBoardSimulator* b : sim->getInputBoardList(true)) {
        if (b != nullptr && b->getBoardSet() == kVideoInputBoardSet && b->isValid()) out.push_back(b);
    }
    return out;
}

// The video source of the layer's own input port, or null.
CVideoSource* layerVideoSource(const std::vector<CInputBoardSimulator*>& boards, const SOGLayerInfo& l) {
    // A board matches by slot and type; the board index plays no part. When the matching board has
    // no such port, or the port has no source, the search goes on and ends in null.
    for (CInputBoardSimulator* b : boards) {
        if (b->getSlot() != l.boardSlot || b->getBoardType() != l.boardType) continue;
        CInputPortSimulator* port = b->getInputPort(l.videoIdx);
        if (port != nullptr && port->getVideoSource() != nullptr) return port->getVideoSource();
    }
    return nullptr;
}

// The port list comes from two unrelated board classes, so the cast picks the one that applies. A
// null board or another class gives an empty list, which the callers skip.
std::vector<COutputPortSimulator*> portsOf(CSubBoardSimulator* board) {
    if (auto* out = dynamic_cast<COutputBoardSimulator*>(board)) return out->getPorts();
    if (auto* preview = dynamic_cast<CPreviewBoardSimulator*>(board)) return preview->getPorts();
    return {};
}

// Unpacks a port location from its low bits upward: 16 bits of slot, then 8 bits each for board
// type, board index, video type and video index. For example 0x030201050007 gives slot 7, board
// type 5, board index 1, video type 2 and video index 3. The position and size are left for the
// caller to fill in.
SOGOutputPortInfo entryFromLocation(uint64_t loc) {
    SOGOutputPortInfo e;
    e.slot = static_cast<uint16_t>(loc & 0xFFFF);
    e.boardType = static_cast<uint8_t>(loc >> 16);
    e.boardIdx = static_cast<uint8_t>(loc >> 24);
    e.videoType = static_cast<uint8_t>(loc >> 32);
    e.videoIdx = static_cast<uint8_t>(loc >> 40);
    return e;
}

// Unlike portsOf, this accepts output boards only; any other board gives an empty list.
std::vector<CNetportSimulator*> ledPortsOf(CSubBoardSimulator* board) {
    auto* out = dynamic_cast<COutputBoardSimulator*>(board);
    return out != nullptr ? out->getNetportList() : std::vector<CNetportSimulator*>{};
}

}  // namespace

// Rebuilds the port records from the boards present and binds those ports to the group. The old
// records are cleared and a starting layout is stored before the chassis is looked at, so canvas
// type 2 or a missing tree leaves the group without port records. The final layout is stored at
// the end, once the ports have been counted.
void COutputGroupBoards::outputGroupOutputInfoInit() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_portFamily.clearOutputPorts();
    SOGOutputPortJoint joint{0, 1, 0, 0};
    m_portFamily.setOutputPortLayout(joint);
    const uint8_t canvasType = m_identity.getCanvasType();
    if (canvasType == 2) return;
    CDeviceSimulator* sim = grouplinks::boardTree(m_identity.linkedModel());
    if (sim == nullptr) return;

    if (m_identity.getScreenType() != 0) {
        const auto boards = sim->getNetportBoardList(true);
        for (CSubBoardSimulator* board : boards) {
            const auto ports = ledPortsOf(board);
            // Only the first port is tested, and it decides for the whole board: if it is null or
            // has no board, none of that board's ports are used.
            if (ports.empty() || ports.front() == nullptr || ports.front()->getBoard() == nullptr) continue;
            logging::info("outputGroupOutputInfoInit output port cnt = {}, netportBoardList cnt={}", ports.size(),
                         boards.size());
            for (size_t i = 0; i < ports.size() && i < kMaxPortsPerLedBoard; ++i) {
                SOGOutputPortInfo e = entryFromLocation(ports[i]->getPortLocation());
                // Ports fill a grid of 5 columns and 4 rows, 3840 by 2160 in all, and the grid
                // starts over after 20 ports. Port 7 lands at x = 2 * 768 = 1536, y = 1 * 540 =
                // 540, and port 27 gets the same place.
                e.x = static_cast<int32_t>(((i % 20) % 5) * 768);
                e.y = static_cast<int32_t>(((i % 20) / 5) * 540);
                e.width = 768;
                e.height = 540;
                m_portFamily.addOutputPortInfo(e, false);
                ports[i]->setOutputGroup(m_owner);
                // Recorded only when a port has really been bound, since this is the tree the
                // group's destructor uses for unbinding.
                m_portTree = sim;
            }
        }
        joint.lineCount = 1;
        joint.columnCount = static_cast<uint8_t>(m_portFamily.getOutputPortCount());
    } else {
        for (CSubBoardSimulator* board : sim->getVideoOutputBoardList(true)) {
            const auto ports = portsOf(board);
            if (ports.empty()) continue;
            for (size_t n = 0; n < ports.size(); ++n) {
                SOGOutputPortInfo e = entryFromLocation(ports[n]->getPortLocation());
                // Two ports to a row, so port 3 lands at x = 1920, y = 1080.
                e.x = static_cast<int32_t>((n % 2) * 1920);
                e.y = static_cast<int32_t>((n / 2) * 1080);
                e.width = 1920;
                e.height = 1080;
                m_portFamily.addOutputPortInfo(e, false);
                ports[n]->setOutputGroup(m_owner);
                m_portTree = sim;
            }
            // Only the first board that has ports supplies the canvas; the LED branch above goes
            // through all its boards instead.
            break;
        }
        const size_t count = m_portFamily.getOutputPortCount();
        // Four ports give 2 columns and 2 lines. With no port or a single one, columns is 0, and
        // the test below avoids a division by zero and leaves both counts at 0.
        const size_t columns = count / 2;
        joint.columnCount = static_cast<uint8_t>(columns);
        joint.lineCount = static_cast<uint8_t>(columns != 0 ? count / columns : 0);
        logging::debug("{}: columnCnt={}, lineCnt={}", "outputGroupOutputInfoInit", joint.columnCount,
                      joint.lineCount);
    }
    joint.portCount = static_cast<uint8_t>(m_portFamily.getOutputPortCount());
    m_portFamily.setOutputPortLayout(joint);
}

// Points the ports at this group again without touching the port records or the layout. The choice
// of boards and ports has to stay the same as in outputGroupOutputInfoInit: up to
// kMaxPortsPerLedBoard ports of each usable LED board, or the first video output board that has
// ports. Otherwise records and bound ports would no longer describe the same set.
void COutputGroupBoards::bindOutputPorts() {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_identity.mappedCanvas()) return;
    CDeviceSimulator* sim = grouplinks::boardTree(m_identity.linkedModel());
    if (sim == nullptr) return;
    if (m_identity.getScreenType() != 0) {
        for (CSubBoardSimulator* board : sim->getNetportBoardList(true)) {
            const auto ports = ledPortsOf(board);
            if (ports.empty() || ports.front() == nullptr || ports.front()->getBoard() == nullptr) continue;
            for (size_t i = 0; i < ports.size() && i < kMaxPortsPerLedBoard; ++i) ports[i]->setOutputGroup(m_owner);
            m_portTree = sim;
        }
        return;
    }
    for (CSubBoardSimulator* board : sim->getVideoOutputBoardList(true)) {
        const auto ports = portsOf(board);
        if (ports.empty()) continue;
        for (COutputPortSimulator* port : ports) port->setOutputGroup(m_owner);
        m_portTree = sim;
        break;
    }
}

bool COutputGroupBoards::defaultVsyncSource(SOGVsyncSourceVideo& out) const {
    for (CInputBoardSimulator* board : videoInputBoards(m_identity.linkedModel())) {
        CInputPortSimulator* port = board->getInputPort(0);
        // A board without a port 0 is passed over for the next one. The output argument is written
        // only on success, so on false the caller keeps what it had.
        if (port == nullptr) continue;
        out = {board->getSlot(), board->getBoardType(), board->getBoardIdx(), port->getVideoType(),
               port->getVideoIdx()};
        return true;
    }
    return false;
}

// Works out the frequency from the vsync mode and hands it, with the source, to the ports family.
// Mode 1 takes the device's output frequency, mode 0 the frame rate of the chosen input, and other
// modes keep the custom frequency. The result tells whether the stored current vsync changed.
bool COutputGroupBoards::calCurrentVsync() {
    TAMRIK_ASSERT_LOOP_THREAD();
    const SOGVsyncInfo vsync = m_portFamily.getVsyncInfo();
    SOGCurrentVsyncSource candidate;
    candidate.mode = vsync.mode;
    candidate.slot = vsync.source.boardSlot;
    candidate.boardType = vsync.source.boardType;
    candidate.boardIdx = vsync.source.boardIdx;
    candidate.videoType = vsync.source.videoType;
    candidate.videoIdx = vsync.source.videoIdx;

    float freq = vsync.customFreq;
    if (candidate.mode == 1) {
        freq = grouplinks::deviceOutputVsyncFreq(m_identity.linkedModel());
    } else if (candidate.mode == 0) {
        // The custom frequency must not leak into this mode: if the tree, the port or its video
        // source is missing, the result is 0.
        freq = 0.0f;
        CDeviceSimulator* sim = grouplinks::boardTree(m_identity.linkedModel());
        CInputPortSimulator* port =
            sim != nullptr ? sim->getInputPortSimulator(candidate.slot, candidate.boardType, candidate.videoIdx, true)
                           : nullptr;
        // The frame rate is held in hundredths of a hertz, so 5994 becomes 59.94.
        if (port != nullptr && port->getVideoSource() != nullptr)
            freq = port->getVideoSource()->getSignalInfo().frameRate / 100.0f;
    }

    // Stored only when the source or the frequency (by 0.01 Hz) changed.
    if (!m_portFamily.setCurrentVsync(candidate, freq)) return false;
    logging::info("{}: change current vsync!", "calCurrentVsync");
    return true;
}

// Refreshes the closed and source-present flags of the layers against the boards now in the
// chassis. Without a tree the board list is empty, so open layers that depend on a board lose the
// source-present flag.
void COutputGroupBoards::updateLayerSourceState() {
    TAMRIK_ASSERT_LOOP_THREAD();
    CDeviceSimulator* sim = grouplinks::boardTree(m_identity.linkedModel());
    const auto boards = sim != nullptr ? sim->getSubBoardList(true) : std::vector<CSubBoardSimulator*>{};
    std::vector<SOGLayerInfo> layers = m_layerFamily.getLayers();
    for (auto& l : layers) {
        // Closed layers are left as they are, so this function never opens one again.
        if (l.flag & kLayerFlagClosed) continue;
        // These sources do not come from an input board, so they count as present whatever the
        // chassis holds.
        if (l.sourceType == EOGLayerSourceType_BackgroundImage || l.sourceType == EOGLayerSourceType_Subtitle ||
            l.sourceType == EOGLayerSourceType_Logo) {
            l.flag |= kLayerFlagSourcePresent;
        } else if (l.videoType == kLayerVideoTypeUnshowable) {
            l.flag |= kLayerFlagClosed;
        } else {
            // Only the board is looked for, not its port. A layer can therefore be marked present
            // and still have no video source, which judgeResourceCapacity has to allow for.
            const bool present = std::any_of(boards.begin(), boards.end(), [&](CSubBoardSimulator* b) {
                return b != nullptr && b->isValid() && b->getBoardSet() == kVideoInputBoardSet &&
                       b->getSlot() == l.boardSlot && b->getBoardType() == l.boardType;
            });
            l.flag = present ? (l.flag | kLayerFlagSourcePresent) : (l.flag & ~kLayerFlagSourcePresent);
        }
    }
    m_layerFamily.setOGLayers(layers);
}

// Keeps bit 0 of the layer status in step with whether the source's capacity is exceeded, and
// returns true when at least one layer changed. Layers that are closed, without a present source
// or of another source type keep their old status.
bool COutputGroupBoards::judgeResourceCapacity() {
    TAMRIK_ASSERT_LOOP_THREAD();
    const auto boards = videoInputBoards(m_identity.linkedModel());
    std::vector<SOGLayerInfo> layers = m_layerFamily.getLayers();
    bool changed = false;
    for (auto& l : layers) {
        if (l.sourceType != EOGLayerSourceType_Video || (l.flag & kLayerFlagClosed) ||
            !(l.flag & kLayerFlagSourcePresent))
            continue;
        CVideoSource* source = layerVideoSource(boards, l);
        // A layer whose source cannot be found counts as not exceeded, which also takes back an
        // earlier mark.
        const uint8_t exceeded = (source != nullptr && source->isCapacityExceeded(l.layerCapacity)) ? 1 : 0;
        if ((l.status & 1) == exceeded) continue;
        // A change of bit 0 also clears bits 1 and 2, while the higher bits stay: status 0x0E with
        // the capacity exceeded becomes 0x08 | 1 = 0x09. When bit 0 already agrees, the line above
        // leaves all bits alone.
        l.status = (l.status & ~uint8_t(0x07)) | exceeded;
        logging::info("{}: layerIdx = {}, resourceExceed = {}", "judgeResourceCapacity", int32_t(l.layerId), exceeded);
        changed = true;
    }
    if (changed) m_layerFamily.setOGLayers(layers);
    return changed;
}

// Takes a snapshot of the picture settings of the input ports that have a video source, grouped by
// board slot and type. The old snapshot goes first, so a missing tree leaves it empty.
void SPresetSceneInfo::captureVideoSettings(const CDeviceSimulatorHelper* model) {
    m_videoSettings.clear();
    const CDeviceSimulator* sim = grouplinks::boardTree(model);
    if (sim == nullptr) return;
    for (CInputBoardSimulator* board : sim->getInputBoardList(true)) {
        if (board == nullptr) continue;
        for (CInputPortSimulator* port : board->getInputPorts()) {
            if (port == nullptr || port->getVideoSource() == nullptr) continue;
            const CVideoSource* source = port->getVideoSource();
            SPresetVideoSetting s;
            s.boardSlot = board->getSlot();
            s.boardType = board->getBoardType();
            s.videoType = port->getVideoType();
            s.videoIdx = port->getVideoIdx();
            s.bright = source->getBright();
            const SVideoPictureAdjust pa = source->getPictureAdjust();
            const SVideoColorTemperature ct = source->getColorTemperature();
            // The preset keeps these two records as raw storage, so the copies below are only
            // right while the sizes agree; a change on one side stops the build here.
            static_assert(sizeof(pa) == sizeof(s.pictureAdjust) && sizeof(ct) == sizeof(s.colorTemperature));
            std::memcpy(s.pictureAdjust, &pa, sizeof(s.pictureAdjust));
            std::memcpy(s.colorTemperature, &ct, sizeof(s.colorTemperature));
            // The key comes into being with the board's first captured port. A board without any
            // video source gets no entry, and checkValid does not ask for it later.
            m_videoSettings[{s.boardSlot, s.boardType}].push_back(s);
        }
    }
}

// Returns whether the validity changed, not whether the preset is valid; false can also mean that
// it is still invalid. The layers are checked first, then the boards behind the captured video
// settings.
bool SPresetSceneInfo::checkValid(const CDeviceSimulatorHelper* model) {
    const auto boards = videoInputBoards(model);
    const PresetSceneName name = getName();
    // The name may fill its array without a terminating zero, so the length is bounded by the
    // array size.
    const std::string nameText(name.data(), strnlen(name.data(), name.size()));
    bool valid = true;
    for (auto& l : m_ogInfo.layers) {
        const bool active = (l.flag & kLayerFlagSourcePresent) && !(l.flag & kLayerFlagClosed);
        bool failed = false;
        if (l.sourceType == EOGLayerSourceType_Ipc && active) {
            failed = !grouplinks::ipcKnown(model, l.ipcId);
        } else if ((l.sourceType == EOGLayerSourceType_Video || l.sourceType == EOGLayerSourceType_Video2) &&
                   active) {
            if (l.videoType == kLayerVideoTypeUnshowable) {
                // Such a layer is closed in the preset's own record and skips the window check, so
                // it does not make the preset invalid.
                l.flag |= kLayerFlagClosed;
                continue;
            }
            // Only a port of the layer's own board can be its source.
            failed = layerVideoSource(boards, l) == nullptr;
        }
        if (!failed) {
            // Inactive layers get this check too. The sums are made in 64 bits so that a large
            // position plus a large size cannot overflow and pass; a window starting 100 short of
            // kWindowLimit may be at most 100 wide.
            failed = !(l.x >= -kWindowLimit && l.y >= -kWindowLimit &&
                       int64_t(l.x) + l.width <= kWindowLimit && int64_t(l.y) + l.height <= kWindowLimit);
        }
        if (failed) {
            logging::debug("invalid Preset = {}, inBackGround = {}", nameText, 0);
            valid = false;
            break;
        }
    }
    // The boards matter here only if the preset brings its colour and brightness back; then each
    // captured slot and type pair needs a matching online board.
    if (m_loadColorAndBright != 0) {
        for (const auto& entry : m_videoSettings) {
            const auto& key = entry.first;
            const bool found = std::any_of(boards.begin(), boards.end(), [&](CInputBoardSimulator* b) {
                return b->isOnline() && b->getSlot() == key.first && b->getBoardType() == key.second;
            });
            if (!found) {
                logging::debug("invalid Preset = {}, matchBoard= {}", nameText, 0);
                valid = false;
                break;
            }
        }
    }
    const uint8_t v = valid ? 1 : 0;
    if (m_valid == v) return false;
    m_valid = v;
    return true;
}

// Keeps one flag for the whole preset, so a single layer over its limit is enough and the loop
// stops there. Returns true only when the flag flips. A preset for which isResourceNull holds
// returns early and keeps its flag as it was.
bool SPresetSceneInfo::judgeResourceCapacity(const CDeviceSimulatorHelper* model) {
    if (isResourceNull()) return false;
    const auto boards = videoInputBoards(model);
    bool exceeded = false;
    for (const auto& l : m_ogInfo.layers) {
        if (l.sourceType != EOGLayerSourceType_Video || !(l.flag & kLayerFlagSourcePresent) ||
            (l.flag & kLayerFlagClosed))
            continue;
        CVideoSource* source = layerVideoSource(boards, l);
        if (source != nullptr && source->isResourceExceeded(l.layerCapacity)) {
            exceeded = true;
            break;
        }
    }
    if (((m_flags & kFlagResourceExceeded) != 0) == exceeded) return false;
    m_flags = exceeded ? (m_flags | kFlagResourceExceeded) : (m_flags & ~kFlagResourceExceeded);
    logging::info("{}: preset = {}, resourceExceed = {}", "judgeResourceCapacity", m_id, exceeded);
    return true;
}
