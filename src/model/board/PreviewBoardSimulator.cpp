/*
 * Represents the board that drives the preview outputs and works out where each input appears on
 * the preview picture. The list methods walk the input boards of the owning tree, sort the ports
 * by rank and turn each one into a flat record; their order alone decides a window's place and
 * size. Source records add size, rate, colour and protection state, taken from the port's signal
 * or from the run-time state. The port and switch setters change the board's own state and assert
 * the loop thread, while the list builders only read.
 */
#include "model/board/PreviewBoardSimulator.h"

#include <algorithm>

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "model/board/BoardEnvironment.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"

namespace {

// A window list never holds more entries than its 8-bit position can number.
constexpr size_t kMaxWindows = 256;

// The port may be null, but a port that is given must have a video source, since that pointer is
// used unchecked.
bool signalValid(const CInputPortSimulator* port) {
    return port != nullptr && port->getVideoSource()->getSignalInfo().connected();
}

// These are board types, not video types: 0x11 occurs in both numberings, so the two must not be
// mixed up.
bool previewedBoard(uint8_t type) { return type == 0x11 || type == 0x26 || type == 0x18; }

// A board that belongs to no tree gets an empty vector, so the lists come out empty instead of
// failing.
std::vector<CInputBoardSimulator*> validInputBoards(const CDeviceSimulator* tree) {
    return tree != nullptr ? tree->getInputBoardList(true) : std::vector<CInputBoardSimulator*>{};
}

// The sort is stable, so ports of equal rank keep the order in which the tree gave them and
// windows do not swap places between calls.
void orderByPriority(std::vector<CInputPortSimulator*>& ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const CInputPortSimulator* a, const CInputPortSimulator* b) {
        return CPreviewBoardSimulator::inputPriority(a->getVideoType()) <
               CPreviewBoardSimulator::inputPriority(b->getVideoType());
    });
}

SPreviewWindowEntry windowEntry(const CInputPortSimulator* port, size_t position) {
    SPreviewWindowEntry e;
    const CInputBoardSimulator* board = port->getBoard();
    e.slot = board->getSlot();
    e.boardType = board->getBoardType();
    e.videoType = port->getVideoType();
    e.videoIdx = port->getVideoIdx();
    // The first two positions are reported with signal 1 whatever their ports receive; from
    // position 2 on, the value follows the real signal.
    e.signal = position < 2 ? 1 : (signalValid(port) ? 1 : 0);
    e.position = static_cast<uint8_t>(position);
    return e;
}

}  // namespace

CPreviewBoardSimulator::CPreviewBoardSimulator(uint16_t slot, uint8_t boardType, uint8_t boardSet,
                                               int32_t online) {
    update(slot, boardType, boardSet, online);
    // Any slot other than 0xC0 marks the board as out of range.
    setSlotOutOfRange(slot != 0xC0);
    // This goes straight into the chip list, without the duplicate check that addChipEntry makes
    // for records.
    addChip(0, 2, 3);
    addOutputPort();
}

// The ordinal is the port count before the insertion, so the first port gets 0. Ports are held by
// unique_ptr, so pointers handed out earlier stay valid when the vector grows.
CVideoOutputPortSimulator* CPreviewBoardSimulator::addOutputPort() {
    TAMRIK_ASSERT_LOOP_THREAD();
    const auto ordinal = static_cast<uint16_t>(m_ports.size());
    m_ports.push_back(std::make_unique<CVideoOutputPortSimulator>(0xB0, 0, ordinal, this));
    return m_ports.back().get();
}

// Refreshes the signal of port 0, adding a port if none answers to that index, and passes on the
// result of setSignalInfo.
int CPreviewBoardSimulator::updateVideoInfo() {
    TAMRIK_ASSERT_LOOP_THREAD();
    logging::debug("{} bConnection ={}", "updateVideoInfo", 0);
    CVideoOutputPortSimulator* port = findOutputPort(0);
    if (port == nullptr) port = addOutputPort();
    // The code is widened to 64 bits before the shift, so its upper bits are not lost when it
    // moves up one byte.
    return port->setSignalInfo(static_cast<uint64_t>(getPortSignalCode(0xC0, 0xB0, 0)) << 8);
}

CVideoOutputPortSimulator* CPreviewBoardSimulator::findOutputPort(uint8_t portIndex) const {
    for (const auto& p : m_ports) {
        if (p->isPortIndex(portIndex)) return p.get();
    }
    return nullptr;
}

// The pointers are borrowed: the board keeps ownership, and callers must not delete them.
std::vector<CVideoOutputPortSimulator*> CPreviewBoardSimulator::getOutputPorts() const {
    std::vector<CVideoOutputPortSimulator*> out;
    for (const auto& p : m_ports) out.push_back(p.get());
    return out;
}

std::vector<COutputPortSimulator*> CPreviewBoardSimulator::getPorts() const {
    std::vector<COutputPortSimulator*> out;
    for (const auto& p : m_ports) out.push_back(p.get());
    return out;
}

int CPreviewBoardSimulator::resetOutputPorts() {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (const auto& p : m_ports) {
        p->setDisplayInfo(SVideoOutputDisplayInfo{});
        p->setPreviewPresetInfo(SPreviewPresetInfo{});
    }
    return 1;
}

// Clears both switches directly, not through their setters, and then the display and preset data
// of the ports; the ports themselves stay.
void CPreviewBoardSimulator::resetParams() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_echoEnable = 0;
    m_webPlayEnable = 0;
    resetOutputPorts();
}

// Returns 1 only when the value changes, so a caller can tell a repeated command from a new one.
int CPreviewBoardSimulator::setEchoEnable(uint8_t v) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_echoEnable == v) return 0;
    m_echoEnable = v;
    return 1;
}

int CPreviewBoardSimulator::setWebPlayEnable(uint8_t v) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_webPlayEnable == v) return 0;
    m_webPlayEnable = v;
    return 1;
}

// The default shares rank 0 with 0x40, so an unlisted type sorts among the first and can take one
// of the two large windows.
int CPreviewBoardSimulator::inputPriority(uint8_t videoType) {
    switch (videoType) {
        case 0x40: return 0;
        case 0x41: return 1;
        case 0x22: return 2;
        case 0x21: return 3;
        case 0x20: return 4;
        case 0x25: return 5;
        case 0x11: return 6;
        default: return 0;
    }
}

// With bySignal set, group a takes the live ports and every 0x25 port, live or not and on any
// board type; group b takes the ports without signal. Other video types count only on previewed
// boards.
std::vector<SPreviewWindowEntry> CPreviewBoardSimulator::getInputList(bool bySignal) const {
    if (!bySignal) return getLayerList();
    std::vector<CInputPortSimulator*> a;
    std::vector<CInputPortSimulator*> b;
    for (CInputBoardSimulator* board : validInputBoards(tree())) {
        for (CInputPortSimulator* port : board->getInputPorts()) {
            if (port->getVideoType() == 0x25) a.push_back(port);
            else if (previewedBoard(board->getBoardType())) (signalValid(port) ? a : b).push_back(port);
        }
    }
    // Each group is sorted on its own before joining, so a 0x40 port without signal still comes
    // after a live 0x11 port.
    orderByPriority(a);
    orderByPriority(b);
    a.insert(a.end(), b.begin(), b.end());
    std::vector<SPreviewWindowEntry> out;
    for (size_t i = 0; i < a.size() && i < kMaxWindows; ++i) {
        SPreviewWindowEntry e = windowEntry(a[i], i);
        // Positions 0 and 1 are stacked in the left half, at y 0 and y 1080.
        if (i < 2) {
            e.x = 0;
            e.y = static_cast<uint16_t>(i * 1080);
            e.width = 2048;
            e.height = 1080;
        } else if (i <= 8) {
            // Seven tiles fill two columns of the right half. Position 8 gives t = 6, so x = 2048
            // and y = 3 * 540 = 1620, which leaves the cell at 3072, 1620 free.
            const size_t t = i - 2;
            e.x = static_cast<uint16_t>(2048 + (t % 2) * 1024);
            e.y = static_cast<uint16_t>((t / 2) * 540);
            e.width = 1024;
            e.height = 540;
        } else {
            // The free cell is split into quarters: position 12 gives t = 3, so x = 3584 and y =
            // 1890. Later positions continue in rows below it, from y 2160.
            const size_t t = i - 9;
            e.x = static_cast<uint16_t>(3072 + (t % 2) * 512);
            e.y = static_cast<uint16_t>(1620 + (t / 2) * 270);
            e.width = 512;
            e.height = 270;
        }
        out.push_back(e);
    }
    return out;
}

// Takes all ports of previewed boards, with or without signal, in one ranked group. Unlike the
// signal order, it gives 0x25 ports on other boards no place.
std::vector<SPreviewWindowEntry> CPreviewBoardSimulator::getLayerList() const {
    std::vector<CInputPortSimulator*> a;
    for (CInputBoardSimulator* board : validInputBoards(tree())) {
        if (!previewedBoard(board->getBoardType())) continue;
        for (CInputPortSimulator* port : board->getInputPorts()) a.push_back(port);
    }
    orderByPriority(a);
    std::vector<SPreviewWindowEntry> out;
    for (size_t i = 0; i < a.size() && i < kMaxWindows; ++i) {
        SPreviewWindowEntry e = windowEntry(a[i], i);
        if (i < 2) {
            // The first window goes to the right half and the second to the left.
            e.x = i == 0 ? 2048 : 0;
            e.y = 0;
            e.width = 2048;
            e.height = 1152;
        } else {
            // The rest form rows of five below the large windows: position 7 gives t = 5, so x = 0
            // and y = 1238 + 461 = 1699.
            const size_t t = i - 2;
            e.x = static_cast<uint16_t>((t % 5) * 819);
            e.y = static_cast<uint16_t>(1238 + (t / 5) * 461);
            e.width = 819;
            e.height = 461;
        }
        out.push_back(e);
    }
    return out;
}

SPreviewSourceEntry CPreviewBoardSimulator::sourceEntry(const CInputPortSimulator* port) const {
    SPreviewSourceEntry e;
    e.slot = port->getBoard()->getSlot();
    e.boardType = port->getBoard()->getBoardType();
    e.videoType = port->getVideoType();
    e.videoIdx = port->getVideoIdx();
    // These two types take their picture data from the group 0 loopback, not from their own
    // source. If there is none, the size and rate stay zero, and groupBits stays zero in either
    // case.
    if (e.videoType == 0x40 || e.videoType == 0x41) {
        e.kind = 9;
        SPreviewLoopback loop;
        if (boardlinks::group0Loopback(runTimeState(), loop)) {
            e.width = loop.width;
            e.height = loop.height;
            e.colourFlags = loop.colourFlags;
            e.frameRate = loop.frameRate;
            // The target holds seven bytes, so loop.vsyncBytes must not be longer.
            std::copy(std::begin(loop.vsyncBytes), std::end(loop.vsyncBytes), e.vsync30);
        }
        return e;
    }
    e.kind = 7;
    if (signalValid(port)) {
        const CVideoSource* source = port->getVideoSource();
        const SVideoSignalInfo s = source->getSignalInfo();
        e.width = s.width;
        e.height = s.height;
        // Only rate and colour may come from a cell; width, height and hdcp remain those of the
        // mosaic's own source. With no live cell, its own rate is used too.
        SVideoSignalInfo rateFrom = s;
        if (e.videoType == 0x25) {
            // A mosaic shows the rate and colour of its first live cell.
            std::vector<SVideoMosaicCell> cells;
            source->getMosaic(&cells);
            const CDeviceSimulator* boards = tree();
            for (const SVideoMosaicCell& c : cells) {
                CInputPortSimulator* cellPort =
                    boards != nullptr ? boards->getInputPortSimulator(c.slot, c.boardType, c.videoIdx, true) : nullptr;
                if (cellPort != nullptr && cellPort->getVideoSource()->getSignalInfo().connected()) {
                    rateFrom = cellPort->getVideoSource()->getSignalInfo();
                    break;
                }
            }
        }
        // The fraction is dropped. Going through a wide integer keeps the conversion defined for
        // rates that do not fit 16 bits.
        e.frameRate = static_cast<uint16_t>(static_cast<int64_t>(rateFrom.frameRate));
        e.colourFlags = rateFrom.flags2 & 3;
        e.hdcp = (source->getHdcpState() & 0x0C) != 0 ? 1 : 0;
    }
    // Filled in for ports without signal as well, so their routing is still reported.
    e.groupBits = boardlinks::outputGroupBits(runTimeState(), port);
    return e;
}

// Covers every port of the listed boards in tree order, with no type filter, ranking or window
// limit.
std::vector<SPreviewSourceEntry> CPreviewBoardSimulator::getSourceList() const {
    std::vector<SPreviewSourceEntry> out;
    for (CInputBoardSimulator* board : validInputBoards(tree())) {
        for (CInputPortSimulator* port : board->getInputPorts()) out.push_back(sourceEntry(port));
    }
    return out;
}
