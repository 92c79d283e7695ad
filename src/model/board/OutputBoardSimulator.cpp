/*
 * Turns FPGA board records into ports and link states for two kinds of output board, and answers
 * lookups over those ports. A record enters through dealFpgaBoardInfo, which checks board type and
 * chip index, finds ports by id, makes the missing ones and writes their link status; the result
 * is true when some link status changed. Boards own their ports in m_ports and hand out raw
 * pointers. The shared base works through the virtual list methods, so the same code serves
 * netports held directly and netports nested under fibre ports.
 */
#include "model/board/OutputBoardSimulator.h"

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "model/board/BoardTypes.h"
#include "model/board/JsonValue.h"
#include "model/board/MainBoardSimulator.h"
#include "util/JsonObject.h"

COutputBoardSimulator::COutputBoardSimulator(CDeviceSimulator* tree, uint16_t slot, uint16_t fpgaSlot,
                                             uint8_t boardType, uint8_t fpgaBoardType, uint8_t boardSet,
                                             int32_t online, uint8_t extendedFlag, uint16_t extendedIndex) {
    // The tree and the identity go in before applySlotRange, because the range is measured against
    // the tree's main board.
    setTree(tree);
    setIdentity(slot, fpgaSlot, boardType, fpgaBoardType, boardSet, online, extendedFlag, extendedIndex);
    applySlotRange(false);
}

JsonValuePtr COutputBoardSimulator::toJson() const { return portsJson("Output Boards"); }

// Lists netports rather than the board's own connectors: on a fibre board the array holds the
// nested netports and no entry for a fibre port.
JsonValuePtr COutputBoardSimulator::portsJson(const char* name) const {
    nlohmann::json ports = nlohmann::json::array();
    for (const CNetportSimulator* p : getNetportList()) ports.push_back(jsonOf(p->toJson()));
    return makeJson(jsonteardown::object("name", name, "output_ports", ports));
}

// Searches the connectors from getPorts(), so on a fibre board the match is a fibre port, where
// findNetportByIndex would give a netport. The first match wins; null when there is none.
COutputPortSimulator* COutputBoardSimulator::findPortByIndex(uint8_t index) const {
    for (COutputPortSimulator* p : getPorts()) {
        if (p->isPortIndex(index)) return p;
    }
    return nullptr;
}

// The board stores no group of its own: the answer is the group of the first netport in list order
// that has one, even if later netports belong to another. A group set on a fibre port itself is
// not looked at.
COutputGroup* COutputBoardSimulator::getOutputGroup() const {
    for (const CNetportSimulator* p : getNetportList()) {
        if (p->getOutputGroup() != nullptr) return p->getOutputGroup();
    }
    return nullptr;
}

// Slot 18 with outputSlotStart 16 gives index 2. Without a main board the result is -1, so the
// fibre board checks treeMainBoard() before it multiplies by the index.
int32_t COutputBoardSimulator::outputBoardIndex(const SFpgaBoardInfo& info) const {
    const CMainBoardSimulator* main = treeMainBoard();
    if (main == nullptr) return -1;
    return static_cast<int32_t>(info.slot()) - static_cast<int32_t>(main->getSummaryInfo().outputSlotStart);
}

// ---- netport board ----

CNetportSimulator* CNetportBoardSimulator::findNetportByIndex(uint8_t index) const {
    for (const auto& p : m_ports) {
        if (p->isPortIndex(index)) return p.get();
    }
    return nullptr;
}

CNetportSimulator* CNetportBoardSimulator::findNetportById(uint16_t id) const {
    for (const auto& p : m_ports) {
        if (p->isPortId(id)) return p.get();
    }
    return nullptr;
}

std::vector<CNetportSimulator*> CNetportBoardSimulator::getNetportList() const {
    std::vector<CNetportSimulator*> out;
    for (const auto& p : m_ports) out.push_back(p.get());
    return out;
}

std::vector<COutputPortSimulator*> CNetportBoardSimulator::getPorts() const {
    std::vector<COutputPortSimulator*> out;
    for (const auto& p : m_ports) out.push_back(p.get());
    return out;
}

CNetportSimulator* CNetportBoardSimulator::addNetport(uint8_t portType, uint8_t portIndex, uint16_t fobIndex,
                                                      uint16_t portId) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Taken before the push, so the ordinal equals the port's position in m_ports, starting at 0.
    // Ports live on the heap, so pointers handed out earlier survive the vector's growth.
    const auto ordinal = static_cast<uint16_t>(m_ports.size());
    m_ports.push_back(std::make_unique<CNetportSimulator>(portType, portIndex, ordinal, this, fobIndex, portId));
    m_ports.back()->reset(false);
    return m_ports.back().get();
}

// Updates one run of consecutive netport ids from a count byte, a word that picks the signal kind
// and a 16-bit link mask whose bit i belongs to id first + i. With first 10, count 4 and mask
// 0x0005, ids 10 and 12 get link 1, ids 11 and 13 link 0. Existing ports beyond the count are
// neither removed nor marked down.
bool CNetportBoardSimulator::applyGroup(const SFpgaBoardInfo& info, size_t countOff, size_t wordOff,
                                        size_t maskOff, uint16_t first) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const unsigned count = info.u8(countOff);
    const uint8_t kind = getSignalKind(info.boardType(), 0x82, info.u16(wordOff) != 1 ? 1 : 0);
    const uint16_t mask = info.u16(maskOff);
    bool changed = false;
    for (unsigned i = 0; i < count; ++i) {
        const auto id = static_cast<uint16_t>(first + i);
        CNetportSimulator* port = nullptr;
        for (const auto& p : m_ports) {
            if (p->isPortId(id)) {
                port = p.get();
                break;
            }
        }
        // A new port starts with link status 0, so making one counts as a change only if the
        // status written below is not 0.
        if (port == nullptr) port = addNetport(0x82, static_cast<uint8_t>(id), 0, id);
        // The count can reach 255 while the mask has 16 bits; later ports get link 0, and the test
        // also keeps the shift below the width of an int.
        const uint8_t link = i < 16 ? static_cast<uint8_t>((mask >> i) & 1) : 0;
        if (port->setLinkStatus(makeLinkStatus(0, 0, kind, link, 0))) changed = true;
    }
    return changed;
}

bool CNetportBoardSimulator::dealFpgaBoardInfo(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (info.boardType() != 0x84 || info.chipIdx() != 0) return false;
    if (treeMainBoard() == nullptr) return false;
    // The two groups have the same field spacing, 32 bytes apart. Ids start at 0 and at 10, so the
    // ranges stay apart while the first count is at most 10. The second call must run even when
    // the first reported a change, so the two are not joined with ||.
    bool changed = applyGroup(info, 32, 36, 38, 0);
    if (applyGroup(info, 64, 68, 70, 10)) changed = true;
    return changed;
}

// ---- fibre board ----

size_t CFiberBoardSimulator::getNetportCount() const {
    size_t n = 0;
    for (const auto& p : m_ports) n += p->getNetportCount();
    return n;
}

// Netport indices run on across the fibre ports: with 10 netports per port, index 12 is found
// under the second one.
CNetportSimulator* CFiberBoardSimulator::findNetportByIndex(uint8_t index) const {
    for (const auto& p : m_ports) {
        if (CNetportSimulator* n = p->findNetportByIndex(index)) return n;
    }
    return nullptr;
}

CNetportSimulator* CFiberBoardSimulator::findNetportById(uint16_t id) const {
    for (const auto& p : m_ports) {
        if (CNetportSimulator* n = p->findNetportById(id)) return n;
    }
    return nullptr;
}

std::vector<CNetportSimulator*> CFiberBoardSimulator::getNetportList() const {
    std::vector<CNetportSimulator*> out;
    for (const auto& p : m_ports) {
        for (CNetportSimulator* n : p->getNetports()) out.push_back(n);
    }
    return out;
}

// Skips fibre ports whose backup state is set, which dealFpgaBoardInfo does from the third port
// on. With four ports of 10 netports this returns 20 of the 40 that getNetportList gives.
std::vector<CNetportSimulator*> CFiberBoardSimulator::getOutputNetportList() const {
    std::vector<CNetportSimulator*> out;
    for (const auto& p : m_ports) {
        if (p->getBackup() != 0) continue;
        for (CNetportSimulator* n : p->getNetports()) out.push_back(n);
    }
    return out;
}

// The first fibre port stands for the others; 0 until a port has been made.
size_t CFiberBoardSimulator::getNetportCountPerFiberPort() const {
    return m_ports.empty() ? 0 : m_ports.front()->getNetportCount();
}

std::vector<COutputPortSimulator*> CFiberBoardSimulator::getPorts() const {
    std::vector<COutputPortSimulator*> out;
    for (const auto& p : m_ports) out.push_back(p.get());
    return out;
}

std::vector<CFiberPortSimulator*> CFiberBoardSimulator::getFiberPorts() const {
    std::vector<CFiberPortSimulator*> out;
    for (const auto& p : m_ports) out.push_back(p.get());
    return out;
}

CFiberPortSimulator* CFiberBoardSimulator::findFiberPortById(uint16_t id) const {
    for (const auto& p : m_ports) {
        if (p->isPortId(id)) return p.get();
    }
    return nullptr;
}

CFiberPortSimulator* CFiberBoardSimulator::addFiberPort(uint8_t portIndex, uint16_t portId,
                                                        uint16_t firstNetportIndex, uint16_t firstNetportId,
                                                        uint16_t netportCount) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const auto ordinal = static_cast<uint16_t>(m_ports.size());
    // firstNetportIndex goes in twice, as first index and as first ordinal, so ordinals run on
    // across the board and CFiberPortSimulator::reset can tell backup netports by them.
    m_ports.push_back(std::make_unique<CFiberPortSimulator>(0x81, portIndex, ordinal, this, portId,
                                                            firstNetportIndex, firstNetportId, firstNetportIndex,
                                                            netportCount));
    return m_ports.back().get();
}

bool CFiberBoardSimulator::dealFpgaBoardInfo(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (info.boardType() != 0x87 || info.chipIdx() != 0) return false;
    if (treeMainBoard() == nullptr) return false;
    const unsigned fibers = info.u8(32);
    // Checked before a port is touched, so a refused record changes nothing. A count of 4 still
    // passes.
    if (fibers > kMaxFiberPorts) {
        logging::error("光纤端口数量大于最大数量 {}", kMaxFiberPorts);
        return false;
    }
    if (fibers == 0) return false;
    const unsigned perFiber = info.u8(36);
    const int32_t b = outputBoardIndex(info);
    const uint8_t fiberKind = getSignalKind(info.boardType(), 0x81, 0);
    const uint8_t netKind = getSignalKind(info.boardType(), 0x82, 0);
    // First netport id of the current fibre port, moved on by perFiber at the end of each pass.
    // For board index 0 with 10 per port the starts are 0, 10, 20 and 30.
    uint32_t base = static_cast<uint32_t>(b) * perFiber;
    bool changed = false;
    for (unsigned i = 0; i < fibers; ++i) {
        // Entries are 3 bytes long, a link byte and then a 16-bit netport mask: the entry for i =
        // 2 starts at 44 and its mask at 45.
        const size_t entry = 38 + 3 * i;
        // Fibre ids are numbered through the boards: board index 1 with 4 fibre ports gets ids 4
        // to 7.
        const auto fiberId = static_cast<uint16_t>(static_cast<uint32_t>(b) * fibers + i);
        CFiberPortSimulator* port = findFiberPortById(fiberId);
        if (port == nullptr) {
            port = addFiberPort(static_cast<uint8_t>(i), fiberId, static_cast<uint16_t>(perFiber * i),
                                static_cast<uint16_t>(base), static_cast<uint16_t>(perFiber));
        }
        const uint8_t fiberLink = info.u8(entry) & 1;
        if (port->setLinkStatus(makeLinkStatus(0x82, static_cast<uint8_t>(perFiber), fiberKind, fiberLink, 0))) {
            changed = true;
        }
        // The third and fourth ports are backups. The result is left out of changed, which follows
        // link status.
        if (i >= 2) port->setBackup(1);
        const uint16_t mask = info.u16(entry + 1);
        for (unsigned j = 0; j < perFiber; ++j) {
            CNetportSimulator* net = port->findNetportById(static_cast<uint16_t>(base + j));
            // A fibre port's netports are fixed when it is made, so a later record with a larger
            // perFiber can ask for ids the port lacks; those mask bits are skipped.
            if (net == nullptr) continue;
            const uint8_t link = j < 16 ? static_cast<uint8_t>((mask >> j) & 1) : 0;
            if (net->setLinkStatus(makeLinkStatus(0, 0, netKind, link, 0))) changed = true;
        }
        base += perFiber;
    }
    return changed;
}
