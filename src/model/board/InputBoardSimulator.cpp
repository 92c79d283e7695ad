/*
 * Turns FPGA board records into input ports and their signal state. A record enters through
 * dealFpgaBoardInfo, which picks one of three layouts from the board type and chip index; the
 * layout method reads 16-byte port entries, finds or creates the port by video index, and hands
 * the signal to that port's video source. The layout methods report whether something changed, and
 * one change is enough to request a resource recheck. Ports are kept once made, so later records
 * update the same objects. Methods that change the board assert the loop thread.
 */
#include "model/board/InputBoardSimulator.h"

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "model/board/BoardEnvironment.h"
#include "model/board/BoardTypes.h"
#include "model/board/JsonValue.h"
#include "util/JsonObject.h"

namespace {

constexpr size_t kEntrySize = 16;

// Holds decoded values. The struct is not packed, so it must be filled field by field and not
// copied over the raw entry bytes.
struct SPortEntry {
    uint8_t videoType;
    uint8_t videoIdx;
    uint8_t flags;
    uint32_t period;
    uint16_t height;
    uint16_t width;
    uint8_t flags2;
};

// The period starts at byte 3 of the entry, and bytes 7 to 10 are not read. Height comes before
// width.
SPortEntry readEntry(const SFpgaBoardInfo& info, size_t off) {
    return SPortEntry{info.u8(off),      info.u8(off + 1),  info.u8(off + 2), info.u32(off + 3),
                      info.u16(off + 11), info.u16(off + 13), info.u8(off + 15)};
}

// Gives hundredths as a float with half a unit added: a period of 2500000 gives (50 + 0.005) * 100
// = 5000.5. A zero period gives 0 instead of dividing by zero.
float frameRateOf(uint32_t period) {
    if (period == 0) return 0.0f;
    return static_cast<float>((125000000.0 / period + 0.005) * 100.0);
}

}  // namespace

CInputBoardSimulator::CInputBoardSimulator(CDeviceSimulator* tree, uint16_t slot, uint16_t fpgaSlot,
                                           uint8_t boardType, uint8_t fpgaBoardType, uint8_t boardSet,
                                           int32_t online, uint8_t extendedFlag, uint16_t extendedIndex) {
    // The tree and slots are set before the slot range, which is measured against the tree's main
    // board.
    setTree(tree);
    setIdentity(slot, fpgaSlot, boardType, fpgaBoardType, boardSet, online, extendedFlag, extendedIndex);
    applySlotRange(true);
}

JsonValuePtr CInputBoardSimulator::toJson() const {
    nlohmann::json ports = nlohmann::json::array();
    for (const auto& p : m_ports) ports.push_back(jsonOf(p->toJson()));
    return makeJson(jsonteardown::object("name", "Input Boards", "input_ports", ports));
}

// Appends without looking for a port with the same index; portFor does that check first. The
// returned pointer survives later growth of the vector, because the vector moves only the owning
// pointers, not the ports.
CInputPortSimulator* CInputBoardSimulator::addInputPort(uint8_t videoType, uint8_t videoIdx, uint8_t portIndex) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_ports.push_back(std::make_unique<CInputPortSimulator>(videoType, videoIdx, portIndex, this));
    return m_ports.back().get();
}

CInputPortSimulator* CInputBoardSimulator::getInputPort(uint8_t videoIdx) const {
    for (const auto& p : m_ports) {
        if (p->getVideoIdx() == videoIdx) return p.get();
    }
    return nullptr;
}

// The pointers are borrowed: the board still owns the ports, so they must not be deleted or kept
// beyond its life.
std::vector<CInputPortSimulator*> CInputBoardSimulator::getInputPorts() const {
    std::vector<CInputPortSimulator*> out;
    out.reserve(m_ports.size());
    for (const auto& p : m_ports) out.push_back(p.get());
    return out;
}

// Returns true only when the value differs from the stored one, so a caller can tell a repeat from
// a change.
bool CInputBoardSimulator::setNetPortDecodeMethod(uint8_t method) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_netPortDecodeMethod == method) return false;
    m_netPortDecodeMethod = method;
    return true;
}

void CInputBoardSimulator::resetIpBoardParams() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_netPortDecodeMethod = 0;
    m_ipcJointList.clear();
}

// Board type 0x21 looks up the low four bits of the mode, with the table chosen by the flag; board
// type 0x20 looks at the low two bits first. A mode beyond its table, or another board type, gives
// 0.
uint8_t CInputBoardSimulator::mapAnalogModeCode(uint8_t mode, uint8_t boardType, uint8_t flag) {
    if (boardType == 0x21) {
        const uint8_t m = mode & 0x0F;
        if (flag != 0) {
            static const uint8_t kTable[8] = {0x02, 0x03, 0x02, 0x03, 0x02, 0x02, 0x04, 0x04};
            return m < 8 ? kTable[m] : 0;
        }
        static const uint8_t kTable[7] = {0x03, 0x00, 0x00, 0x05, 0x07, 0x00, 0x04};
        return m < 7 ? kTable[m] : 0;
    }
    if (boardType == 0x20) {
        switch (mode & 3) {
            case 0: return 0;
            case 1: return 6;
            case 2: return 3;
            default: {
                static const uint8_t kTable[8] = {0x05, 0x04, 0x04, 0x01, 0x02, 0x03, 0x02, 0x02};
                // Bits 2 to 4 of the mode form the index, with its top bit inverted: mode 0x07
                // gives 1, then 1 ^ 4 = 5. The mask keeps it within the eight entries.
                return kTable[((mode >> 2) & 7) ^ 4];
            }
        }
    }
    return 0;
}

// The lookup uses the video index alone, so a port that already exists keeps the video type it was
// made with. A new port takes the video index as its port index too.
CInputPortSimulator* CInputBoardSimulator::portFor(uint8_t videoType, uint8_t videoIdx) {
    TAMRIK_ASSERT_LOOP_THREAD();
    CInputPortSimulator* port = getInputPort(videoIdx);
    return port != nullptr ? port : addInputPort(videoType, videoIdx, videoIdx);
}

bool CInputBoardSimulator::applyLayout1(const SFpgaBoardInfo& info, uint8_t count) {
    TAMRIK_ASSERT_LOOP_THREAD();
    bool changed = false;
    for (uint8_t i = 0; i < count; ++i) {
        const SPortEntry e = readEntry(info, 40 + kEntrySize * i);
        if (e.videoType == 0 || e.videoIdx > kMaxVideoIdx) continue;
        CInputPortSimulator* port = portFor(e.videoType, e.videoIdx);
        SVideoSignalInfo s;
        // Bit 0 stays in place and bit 2 moves to bit 4, so entry flags 0x05 become 0x11. Bit 1 is
        // left out here and goes into the signal kind below.
        s.flags = static_cast<uint8_t>((e.flags & 1) | ((e.flags & 0x04) ? 0x10 : 0));
        s.kind = getSignalKind(getBoardType(), e.videoType, (e.flags >> 1) & 1);
        s.width = e.width;
        s.height = e.height;
        s.frameRate = frameRateOf(e.period);
        s.flags2 = e.flags2 & 0x1F;
        if (port->getVideoSource()->signalInfo(s)) changed = true;
        if (port->getVideoSource()->setHdcpState(info.u8(104 + i))) changed = true;
    }
    return changed;
}

bool CInputBoardSimulator::applyLayout2(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    bool changed = false;
    // The entries sit at fixed offsets and are told apart by video type, so this layout needs no
    // port count. This pair starts from a fresh signal record.
    for (size_t off : {size_t{41}, size_t{137}}) {
        const SPortEntry e = readEntry(info, off);
        if ((e.videoType != 0x12 && e.videoType != 0x22) || e.videoIdx > kMaxVideoIdx) continue;
        CInputPortSimulator* port = portFor(e.videoType, e.videoIdx);
        SVideoSignalInfo s;
        s.flags = e.flags & 1;
        s.kind = getSignalKind(getBoardType(), e.videoType, (e.flags >> 1) & 1);
        s.width = e.width;
        s.height = e.height;
        s.frameRate = frameRateOf(e.period);
        s.flags2 = e.flags2 & 0x1F;
        if (port->getVideoSource()->signalInfo(s)) changed = true;
    }
    for (size_t off : {size_t{425}, size_t{521}}) {
        const SPortEntry e = readEntry(info, off);
        if ((e.videoType != 0x11 && e.videoType != 0x20 && e.videoType != 0x23) || e.videoIdx > kMaxVideoIdx) {
            continue;
        }
        CInputPortSimulator* port = portFor(e.videoType, e.videoIdx);
        // Starts from the signal already stored, unlike the pair above, so that flag bits this
        // entry does not supply are kept.
        SVideoSignalInfo s = port->getVideoSource()->getSignalInfo();
        const bool present = (e.flags & 1) != 0;
        s.flags = static_cast<uint8_t>((s.flags & ~1u) | (present ? 1 : 0));
        s.kind = getSignalKind(getBoardType(), e.videoType, (e.flags >> 1) & 1);
        // Without a signal the size is forced to 0, whatever the entry holds; the frame rate still
        // follows the period.
        s.width = present ? e.width : 0;
        s.height = present ? e.height : 0;
        s.frameRate = frameRateOf(e.period);
        // Replaces bits 0, 1 and 4 only: stored 0x1D with incoming 0x02 gives 0x0C | 0x02 = 0x0E.
        s.flags2 = static_cast<uint8_t>((s.flags2 & ~0x13u) | (e.flags2 & 0x13));
        if (port->getVideoSource()->signalInfo(s)) changed = true;
    }
    return changed;
}

bool CInputBoardSimulator::applyLayout3(const SFpgaBoardInfo& info, uint8_t count) {
    TAMRIK_ASSERT_LOOP_THREAD();
    bool changed = false;
    const SPortEntry e = readEntry(info, 40);
    for (uint8_t i = 0; i < count; ++i) {
        if (e.videoType == 0 || e.videoIdx > kMaxVideoIdx) continue;
        CInputPortSimulator* port = portFor(e.videoType, e.videoIdx);
        SVideoSignalInfo s = port->getVideoSource()->getSignalInfo();
        s.flags = static_cast<uint8_t>((s.flags & ~1u) | (e.flags & 1));
        s.kind = getSignalKind(getBoardType(), e.videoType, (e.flags >> 1) & 1);
        s.width = e.width;
        s.height = e.height;
        s.frameRate = frameRateOf(e.period);
        // Only bit 4 comes from the entry; stored 0x13 with incoming 0x0F becomes 0x03.
        s.flags2 = static_cast<uint8_t>((s.flags2 & ~0x10u) | (e.flags2 & 0x10));
        if (port->getVideoSource()->signalInfo(s)) changed = true;
    }
    return changed;
}

bool CInputBoardSimulator::dealFpgaBoardInfo(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const uint8_t type = info.boardType();
    const uint8_t chip = info.chipIdx();
    int layout = 0;
    if (type == 0x11 && chip == 0) layout = 1;
    else if (type == 0x18 && chip == 0) layout = 2;
    else if (type == 0x26 && chip <= 1) layout = 3;
    if (layout == 0) return false;
    const uint8_t count = info.u8(32);
    // The count comes from the record, so it is checked before a port is touched; a count of 12
    // rejects the whole record.
    if (count > kMaxPorts) {
        logging::error("输入端口数量大于最大数量{}", kMaxPorts);
        return false;
    }
    // Layout 2 reads fixed offsets and is let through with a count of 0.
    if (count == 0 && layout != 2) return false;
    bool changed = false;
    if (layout == 1) changed = applyLayout1(info, count);
    else if (layout == 2) changed = applyLayout2(info);
    else changed = applyLayout3(info, count);
    if (changed) boardlinks::requestResourceRecheck(runTimeState());
    return changed;
}
