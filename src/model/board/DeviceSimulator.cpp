/*
 * Owns the boards in one list and answers lookups by walking it or the side lists of raw pointers
 * into it. The three fixed boards are built with the tree and stay first; the others come and go
 * through addSubBoard and removeSubBoard. A status report enters updateSubBoardSimulator, which
 * runs the plug logic first and then hands a valid report to its board. Port lookups settle on a
 * board and then ask it for the port. Returned pointers are borrowed and die with their board, so
 * do not keep them across a plug change.
 */
#include "model/board/DeviceSimulator.h"

#include "platform/Log.h"

#include "model/board/BoardEnvironment.h"
#include "model/board/BoardPlug.h"
#include "model/board/BoardTypes.h"
#include "model/board/FrontPanelSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/JsonValue.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "core/loop/LoopThread.h"
#include "util/JsonObject.h"

namespace {

// With onlyValid false the board is not asked at all, so callers also get boards whose isValid is
// false.
bool passes(const CSubBoardSimulator* b, bool onlyValid) { return !onlyValid || b->isValid(); }

bool typeMatches(const CSubBoardSimulator* b, uint8_t type) {
    return type == CDeviceSimulator::kAnyType || b->getBoardType() == type;
}

// The fixed-board pointers of a blank tree are null, so the null test must come before passes,
// which dereferences the board.
template <typename T>
T* validOrNull(T* board, bool onlyValid) {
    return (board != nullptr && passes(board, onlyValid)) ? board : nullptr;
}

uint8_t currentFiberMode(CDeviceSimulatorHelper* state) {
    return boardlinks::curFiberMode(state);
}

}  // namespace

CDeviceSimulator::CDeviceSimulator() {
    auto front = std::make_unique<CFrontPanelSimulator>(0xF8, 0xF8, EBoardSet_FrontBoard, 0);
    auto main = std::make_unique<CMainBoardSimulator>(0xF0, 0xF0, EBoardSet_MainBoard);
    auto preview = std::make_unique<CPreviewBoardSimulator>(0xC0, 0xC0, EBoardSet_PreviewOutBoard, 1);
    // The raw pointers are read before the moves below, which leave the local unique_ptrs empty.
    // They stay good when m_boards grows, because the vector relocates its unique_ptrs and not the
    // boards.
    m_frontPanel = front.get();
    m_mainBoard = main.get();
    m_previewBoard = preview.get();
    // These constructors are not handed the tree, unlike those in addSubBoard, so the link is set
    // separately.
    front->setTree(this);
    main->setTree(this);
    preview->setTree(this);
    m_boards.push_back(std::move(front));
    m_boards.push_back(std::move(main));
    m_boards.push_back(std::move(preview));
}

// Leaves the board lists empty and the fixed-board pointers null; m_blank then makes addSubBoard
// and updateSubBoardSimulator refuse their work.
CDeviceSimulator::CDeviceSimulator(BlankTag) : m_blank(true) {}

std::unique_ptr<CDeviceSimulator> CDeviceSimulator::makeBlank() {
    // std::make_unique cannot reach the private constructor, hence the plain new, owned at once by
    // the unique_ptr.
    return std::unique_ptr<CDeviceSimulator>(new CDeviceSimulator(BlankTag{}));
}

CDeviceSimulator::~CDeviceSimulator() {
    // A state that outlives its tree reads its blank tree rather than a freed one.
    boardlinks::forgetTree(m_state, this);
    // The raw-pointer lists are emptied first, so neither holds a freed board while m_boards
    // destroys its own.
    m_ledOutputBoards.clear();
    m_videoOutputBoards.clear();
    m_boards.clear();
}

// The group is compared by address only and never dereferenced here. Call this before the group is
// freed, or ports keep a dangling pointer to it.
size_t CDeviceSimulator::unbindOutputGroup(const COutputGroup* group) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (group == nullptr) return 0;
    size_t unbound = 0;
    auto unbind = [&](COutputPortSimulator* port) {
        if (port == nullptr || port->getOutputGroup() != group) return;
        port->setOutputGroup(nullptr);
        ++unbound;
    };
    // Walks m_boards itself, not a filtered list, so that a port on an invalid board is released
    // too. Boards of other classes fail both casts and are passed over.
    for (const auto& board : m_boards) {
        if (auto* out = dynamic_cast<COutputBoardSimulator*>(board.get())) {
            for (COutputPortSimulator* port : out->getPorts()) unbind(port);
            // A fibre board's netports sit under its fibre ports.
            for (CNetportSimulator* port : out->getNetportList()) unbind(port);
        } else if (auto* preview = dynamic_cast<CPreviewBoardSimulator*>(board.get())) {
            for (COutputPortSimulator* port : preview->getPorts()) unbind(port);
        }
    }
    return unbound;
}

// The null test matters on a blank tree, where a null board would equal the null members and count
// as fixed.
bool CDeviceSimulator::isFixedBoard(const CSubBoardSimulator* board) const {
    return board != nullptr && (board == m_frontPanel || board == m_mainBoard || board == m_previewBoard);
}

// Picks the class from the set and, for video outputs, the type: set 5 with type 0x87 builds a
// CFiberBoardSimulator, with 0x82 a CNetportBoardSimulator. Other pairs return null and leave the
// tree unchanged. There is no check for a board already at this slot and type; with two of them,
// lookups return the older one first.
CSubBoardSimulator* CDeviceSimulator::addSubBoard(uint8_t slot, uint8_t fpgaSlot, uint8_t boardType,
                                                  uint8_t fpgaBoardType, uint8_t boardSet, uint8_t online,
                                                  uint8_t extendedFlag, uint16_t extendedIndex) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // What a caller adds to a blank tree would show in every later lookup
    // of every state with no tree linked.
    if (m_blank) return nullptr;
    std::unique_ptr<CSubBoardSimulator> board;
    if (boardSet == EBoardSet_VideoInputBoard) {
        board = std::make_unique<CInputBoardSimulator>(this, slot, fpgaSlot, boardType, fpgaBoardType, boardSet,
                                                       online, extendedFlag, extendedIndex);
    } else if (boardSet == EBoardSet_VideoOutputBoard && isFiberBoardType(boardType)) {
        board = std::make_unique<CFiberBoardSimulator>(this, slot, fpgaSlot, boardType, fpgaBoardType, boardSet,
                                                       online, extendedFlag, extendedIndex);
    } else if (boardSet == EBoardSet_VideoOutputBoard && isNetportBoardType(boardType)) {
        board = std::make_unique<CNetportBoardSimulator>(this, slot, fpgaSlot, boardType, fpgaBoardType,
                                                         boardSet, online, extendedFlag, extendedIndex);
    }
    if (!board) return nullptr;
    // Taken before the move empties board; the tree keeps ownership and the caller only borrows
    // the pointer.
    CSubBoardSimulator* raw = board.get();
    m_boards.push_back(std::move(board));
    if (isLedOutputBoardType(boardType)) m_ledOutputBoards.push_back(raw);
    return raw;
}

// Both values must match exactly, so kAnyType is no wildcard here. False means that no board
// matched or that the match is a fixed one.
bool CDeviceSimulator::removeSubBoard(uint8_t slot, uint8_t boardType) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto it = m_boards.begin(); it != m_boards.end(); ++it) {
        CSubBoardSimulator* b = it->get();
        if (b->getSlot() != slot || b->getBoardType() != boardType) continue;
        // The fixed boards are referenced by the tree's own members; they are
        // never taken out.
        if (isFixedBoard(b)) return false;
        // The side lists hold plain pointers, so their entries go before m_boards.erase destroys
        // the board. That erase also invalidates the loop's iterator, hence the immediate return.
        std::erase(m_videoOutputBoards, b);
        std::erase(m_ledOutputBoards, b);
        m_boards.erase(it);
        return true;
    }
    return false;
}

uint32_t CDeviceSimulator::updateSubBoardSimulator(const SFpgaBoardInfo& info, SBoardPlugInfo& plug) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // A blank tree takes no board report: it neither plugs a board nor
    // records a plug event.
    if (m_blank) return 0;
    const auto slot = static_cast<uint8_t>(info.slot());
    const bool valid = info.valid();
    const uint8_t boardType = info.boardType();
    const uint8_t chipIdx = info.chipIdx();
    uint8_t boardSet = getBoardSetByType(boardType);
    // A type that getBoardSetByType does not list, such as 0x19, gives 0; the slot then decides
    // the set.
    if (boardSet == 0) boardSet = getBoardSetBySlot(*this, slot);
    logging::debug("{}: boardSet={}, slot={}, boardType={}, chipIdx={}, valid={}", "updateSubBoardSimulator",
                  boardSet, slot, boardType, chipIdx, valid);
    uint32_t bits = 0;
    // The plug logic receives the tree and can change its boards, so the board is looked up only
    // afterwards; a pointer fetched earlier could already be freed.
    if (judgeAndDealBoardPlug(this, slot, info.fpgaSlot(), boardType, info.fpgaBoardType(), chipIdx, boardSet,
                              valid, static_cast<uint8_t>(info.extendedFlag()), info.extendedIndex(), plug)) {
        bits |= EBoardChange_Plug;
    }
    // An invalid report can still signal a plug change, but its data never reaches a board.
    if (!valid) return bits;
    CSubBoardSimulator* board = findSubBoard(slot, boardType, true);
    if (board == nullptr) return 0;
    return bits | board->updateBoardInfo(info);
}

CMainBoardSimulator* CDeviceSimulator::getMainBoard(bool onlyValid) const {
    return validOrNull(m_mainBoard, onlyValid);
}

CFrontPanelSimulator* CDeviceSimulator::getFrontPanel(bool onlyValid) const {
    return validOrNull(m_frontPanel, onlyValid);
}

CPreviewBoardSimulator* CDeviceSimulator::getPreviewBoard(bool onlyValid) const {
    return validOrNull(m_previewBoard, onlyValid);
}

// The first match in list order wins. Slot 3 with type 0x10 needs both to agree, kAnySlot with
// 0x10 takes the first board of that type, and slot 3 with kAnyType takes the first board in that
// slot. Passing both wildcards is no way to ask for any board: it matches only a board that holds
// those very values.
CSubBoardSimulator* CDeviceSimulator::findSubBoard(uint16_t slot, uint8_t type, bool onlyValid) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (const auto& b : m_boards) {
        if (!passes(b.get(), onlyValid)) continue;
        const bool match = (b->getSlot() == slot && b->getBoardType() == type) ||
                           (slot == kAnySlot && type != kAnyType && b->getBoardType() == type) ||
                           (type == kAnyType && slot != kAnySlot && b->getSlot() == slot);
        if (match) return b.get();
    }
    return nullptr;
}

std::vector<CSubBoardSimulator*> CDeviceSimulator::getSubBoardList(bool onlyValid) const {
    return getSubBoardListByType(kAnyType, onlyValid);
}

// Returns a fresh vector, so the caller may add or remove boards while walking it, but the entry
// of a removed board then dangles.
std::vector<CSubBoardSimulator*> CDeviceSimulator::getSubBoardListByType(uint8_t type, bool onlyValid) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<CSubBoardSimulator*> out;
    for (const auto& b : m_boards) {
        if (passes(b.get(), onlyValid) && typeMatches(b.get(), type)) out.push_back(b.get());
    }
    return out;
}

std::vector<CInputBoardSimulator*> CDeviceSimulator::getInputBoardList(bool onlyValid) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<CInputBoardSimulator*> out;
    for (const auto& b : m_boards) {
        // The set value selects the board and the cast confirms its class; a board with the right
        // set but another class is left out.
        if (passes(b.get(), onlyValid) && b->getBoardSet() == EBoardSet_VideoInputBoard) {
            if (auto* in = dynamic_cast<CInputBoardSimulator*>(b.get())) out.push_back(in);
        }
    }
    return out;
}

std::vector<COutputBoardSimulator*> CDeviceSimulator::getOutputBoardList(bool onlyValid) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<COutputBoardSimulator*> out;
    for (const auto& b : m_boards) {
        if (passes(b.get(), onlyValid) && b->getBoardSet() == EBoardSet_VideoOutputBoard) {
            if (auto* o = dynamic_cast<COutputBoardSimulator*>(b.get())) out.push_back(o);
        }
    }
    return out;
}

std::vector<CSubBoardSimulator*> CDeviceSimulator::getVideoOutputBoardList(bool onlyValid) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<CSubBoardSimulator*> out;
    for (CSubBoardSimulator* b : m_videoOutputBoards) {
        if (passes(b, onlyValid)) out.push_back(b);
    }
    return out;
}

// The result holds fibre boards as well as netport boards, because addSubBoard puts every LED
// type, 0x80 to 0x87, into m_ledOutputBoards.
std::vector<CSubBoardSimulator*> CDeviceSimulator::getNetportBoardList(bool onlyValid) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<CSubBoardSimulator*> out;
    for (CSubBoardSimulator* b : m_ledOutputBoards) {
        if (passes(b, onlyValid)) out.push_back(b);
    }
    return out;
}

std::vector<CFiberBoardSimulator*> CDeviceSimulator::getFiberBoardList(bool onlyValid) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<CFiberBoardSimulator*> out;
    for (CSubBoardSimulator* b : m_ledOutputBoards) {
        if (passes(b, onlyValid) && isFiberBoardType(b->getBoardType())) {
            if (auto* f = dynamic_cast<CFiberBoardSimulator*>(b)) out.push_back(f);
        }
    }
    return out;
}

// The slot is compared literally: unlike in findSubBoard, kAnySlot is no wildcard here, while
// kAnyType still is.
CInputBoardSimulator* CDeviceSimulator::getInputBoardSimulator(uint16_t slot, uint8_t type, bool onlyValid) const {
    for (CInputBoardSimulator* b : getInputBoardList(onlyValid)) {
        if (b->getSlot() == slot && typeMatches(b, type)) return b;
    }
    return nullptr;
}

// Matches the FPGA slot and FPGA board type, which a board stores apart from its slot and board
// type, so the two kinds of number must not be mixed.
CInputBoardSimulator* CDeviceSimulator::getInputBoardByFpgaSlot(uint16_t fpgaSlot, uint8_t fpgaType,
                                                                bool onlyValid) const {
    for (CInputBoardSimulator* b : getInputBoardList(onlyValid)) {
        if (b->getFpgaSlot() == fpgaSlot && (fpgaType == kAnyType || b->getFpgaBoardType() == fpgaType)) return b;
    }
    return nullptr;
}

COutputBoardSimulator* CDeviceSimulator::getOutputBoardSimulator(uint16_t slot, uint8_t type,
                                                                 bool onlyValid) const {
    for (COutputBoardSimulator* b : getOutputBoardList(onlyValid)) {
        if (b->getSlot() == slot && typeMatches(b, type)) return b;
    }
    return nullptr;
}

CSubBoardSimulator* CDeviceSimulator::getVideoOutputBoard(uint16_t slot, uint8_t type, bool onlyValid) const {
    for (CSubBoardSimulator* b : getVideoOutputBoardList(onlyValid)) {
        if (b->getSlot() == slot && typeMatches(b, type)) return b;
    }
    return nullptr;
}

CSubBoardSimulator* CDeviceSimulator::getNetportBoardSimulator(uint16_t slot, uint8_t type, bool onlyValid) const {
    for (CSubBoardSimulator* b : getNetportBoardList(onlyValid)) {
        if (b->getSlot() == slot && typeMatches(b, type)) return b;
    }
    return nullptr;
}

CFiberBoardSimulator* CDeviceSimulator::getFiberBoardSimulator(uint16_t slot, uint8_t type, bool onlyValid) const {
    // kAnyType is 0xFF and thus no fibre type, so the wildcard yields null here, unlike in the
    // neighbouring lookups.
    if (!isFiberBoardType(type)) return nullptr;
    return dynamic_cast<CFiberBoardSimulator*>(getNetportBoardSimulator(slot, type, onlyValid));
}

// Only the first matching board is asked. If it lacks the port, the result is null, even when
// kAnyType would have let a later board match.
CInputPortSimulator* CDeviceSimulator::getInputPortSimulator(uint16_t slot, uint8_t type, uint8_t videoIdx,
                                                             bool onlyValid) const {
    CInputBoardSimulator* b = getInputBoardSimulator(slot, type, onlyValid);
    return b != nullptr ? b->getInputPort(videoIdx) : nullptr;
}

CInputPortSimulator* CDeviceSimulator::getInputPortByFpgaSlot(uint16_t fpgaSlot, uint8_t fpgaType,
                                                              uint8_t videoIdx, bool onlyValid) const {
    CInputBoardSimulator* b = getInputBoardByFpgaSlot(fpgaSlot, fpgaType, onlyValid);
    return b != nullptr ? b->getInputPort(videoIdx) : nullptr;
}

COutputPortSimulator* CDeviceSimulator::getVideoOutputPort(uint16_t slot, uint8_t type, uint8_t portIdx,
                                                           bool onlyValid) const {
    auto* b = dynamic_cast<COutputBoardSimulator*>(getVideoOutputBoard(slot, type, onlyValid));
    return b != nullptr ? b->findPortByIndex(portIdx) : nullptr;
}

CNetportSimulator* CDeviceSimulator::getNetportSimulator(uint16_t slot, uint8_t type, uint8_t portIdx,
                                                         bool onlyValid) const {
    // A dynamic_cast of null gives null, so the one test below covers both a missing board and one
    // of another class.
    auto* b = dynamic_cast<COutputBoardSimulator*>(getNetportBoardSimulator(slot, type, onlyValid));
    return b != nullptr ? b->findNetportByIndex(portIdx) : nullptr;
}

COutputBoardSimulator* CDeviceSimulator::findModeBoard(uint16_t portId, bool onlyValid, bool backup,
                                                       CNetportSimulator** netport) const {
    const uint8_t mode = currentFiberMode(m_state);
    // Only modes 0 and 1 name an active board type; for any other value neither the active nor the
    // backup lookup finds a port.
    if (mode > 1) return nullptr;
    // Asking for the backup flips the choice. Mode 1 gives 0x87 as active and 0x84 as backup; mode
    // 0 gives 0x84 as active and 0x87 as backup.
    const bool fibreActive = (mode == 1) != backup;
    const uint8_t wanted = fibreActive ? 0x87 : 0x84;
    for (CSubBoardSimulator* b : getNetportBoardList(onlyValid)) {
        if (b->getBoardType() != wanted) continue;
        auto* out = dynamic_cast<COutputBoardSimulator*>(b);
        CNetportSimulator* n = out != nullptr ? out->findNetportById(portId) : nullptr;
        // A board of the wanted type without this port id does not end the search, since the port
        // may sit on the next board of that type. The out parameter is written only on a hit.
        if (n != nullptr) {
            if (netport != nullptr) *netport = n;
            return out;
        }
    }
    return nullptr;
}

CNetportSimulator* CDeviceSimulator::findNetportById(uint16_t portId, bool onlyValid) const {
    CNetportSimulator* n = nullptr;
    return findModeBoard(portId, onlyValid, false, &n) != nullptr ? n : nullptr;
}

COutputBoardSimulator* CDeviceSimulator::findNetportBoardById(uint16_t portId, bool onlyValid) const {
    return findModeBoard(portId, onlyValid, false, nullptr);
}

CNetportSimulator* CDeviceSimulator::findBackupNetportById(uint16_t portId, bool onlyValid) const {
    CNetportSimulator* n = nullptr;
    return findModeBoard(portId, onlyValid, true, &n) != nullptr ? n : nullptr;
}

// Reads neither the fibre mode nor the valid flag, so it can find a port on an invalid 0x87 board
// or while 0x84 is the active type.
CNetportSimulator* CDeviceSimulator::findFiberNetportById(uint16_t portId) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (CSubBoardSimulator* b : m_ledOutputBoards) {
        if (b->getBoardType() != 0x87) continue;
        auto* out = dynamic_cast<COutputBoardSimulator*>(b);
        if (CNetportSimulator* n = out != nullptr ? out->findNetportById(portId) : nullptr) return n;
    }
    return nullptr;
}

// The front panel appears twice, under front_panel and as an entry of sub_boards, because it is
// also a member of m_boards.
JsonValuePtr CDeviceSimulator::toJson() const {
    TAMRIK_ASSERT_LOOP_THREAD();
    nlohmann::json boards = nlohmann::json::array();
    for (const auto& b : m_boards) {
        nlohmann::json j = jsonOf(b->toJson());
        // Tested before the move below empties j. A null result is logged but still added, so the
        // array keeps one entry per board in list order.
        if (j.is_null()) logging::info("SubBoard {} Json Empty", b->getName());
        boards.push_back(std::move(j));
    }
    // A blank tree has no front panel.
    nlohmann::json front = m_frontPanel != nullptr ? jsonOf(m_frontPanel->toJson()) : nlohmann::json();
    return makeJson(jsonteardown::object("front_panel", std::move(front), "sub_boards", boards));
}

// With its default arguments dump writes compact text and throws if a string in the tree is not
// valid UTF-8.
std::string CDeviceSimulator::toJsonText() const { return jsonOf(toJson()).dump(); }
