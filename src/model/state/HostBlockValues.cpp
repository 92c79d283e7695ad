// Values of the board tree and the run-time state that the host data blocks
// carry: main-board bytes, busy bits, board types and the board inventory.

#include <algorithm>

#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/HostBlockValues.h"

namespace {

// The inventory counts slots in one byte; a summary never reports slots this
// high, so a larger end is cut here rather than looping for ever.
constexpr uint16_t kLastCountableSlot = 254;

// Appends each board type not yet in `types`, in the order first met, and skips null boards.
// Boards of types 3, 5, 3 give {3, 5}. The linear search also sees what `types` held on entry, so
// callers pass an empty vector to get one list's own types.
template <class Board>
void appendDistinctTypes(const std::vector<Board*>& boards, std::vector<uint8_t>& types) {
    for (const Board* board : boards) {
        if (board == nullptr) continue;
        const uint8_t type = board->getBoardType();
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
}

// Adds one entry for each slot from start to end, both included; a start above the end adds
// nothing. Board type and flags keep their zero defaults, which is how an empty slot reads until
// getBoardSlotList finds an online board for it.
void appendSlotRange(std::vector<SBoardSlotEntry>& out, uint8_t boardSet, uint16_t start, uint16_t end) {
    const uint16_t last = std::min(end, kLastCountableSlot);
    // Only the low byte of the start counts, so 0x0102 begins at slot 2. The counter is 16 bits
    // wide, so it can step past 254 and end the loop.
    for (uint16_t slot = static_cast<uint8_t>(start & 0xFF); slot <= last; ++slot) {
        SBoardSlotEntry entry;
        entry.boardSet = boardSet;
        entry.expectedBoardSet = boardSet;
        entry.slot = slot;
        out.push_back(entry);
    }
}

// Entry for a slot whose board type is known beforehand: the type is filled in even with no board
// online, while the flags stay 0.
SBoardSlotEntry fixedEntry(uint8_t boardSet, uint16_t slot, uint8_t boardType) {
    SBoardSlotEntry entry;
    entry.boardSet = boardSet;
    entry.expectedBoardSet = boardSet;
    entry.slot = slot;
    entry.boardType = boardType;
    return entry;
}

// Stops at the first fibre board in the list. If that board is not a COutputBoardSimulator the
// cast gives null, and later boards are not tried; the callers turn null into 0.
const COutputBoardSimulator* firstValidFiberBoard(const CDeviceSimulator& tree) {
    for (CSubBoardSimulator* board : tree.getNetportBoardList(true)) {
        if (board != nullptr && board->isFiberBoard()) return dynamic_cast<const COutputBoardSimulator*>(board);
    }
    return nullptr;
}

}  // namespace

SMainBoardSummary CDeviceSimulatorHelper::getMainBoardSummaryInfo() const {
    const CMainBoardSimulator* main = m_tree->getMainBoard(true);
    return main != nullptr ? main->getSummaryInfo() : SMainBoardSummary{};
}

uint8_t CDeviceSimulatorHelper::getMainBoardModeByte() const {
    const CMainBoardSimulator* main = m_tree->getMainBoard(true);
    return main != nullptr ? main->getModeByte() : 0;
}

uint8_t CDeviceSimulatorHelper::getMainBoardCountByte() const {
    const CMainBoardSimulator* main = m_tree->getMainBoard(true);
    return main != nullptr ? main->getCountByte() : 0;
}

// The second value tells whether the first one counts: {0, 1} means there is no main board, and a
// 0 there goes with a temperature worked out from the monitoring record's thermal reading.
std::pair<int32_t, int32_t> CDeviceSimulatorHelper::getSocTemperature() const {
    if (m_tree->getMainBoard(true) == nullptr) return {0, 1};
    return {getRkChipTemperature(m_deviceMonitoringInfo.thermalReading()), 0};
}

// Status kind n lands in bit n, so bit 0 stays clear, and so do bits 20 and 21, whose kinds are
// not asked for. With only kinds 1 and 22 active the result is 0x400002.
uint32_t CDeviceSimulatorHelper::getDeviceWorkStatusBits() const {
    uint32_t bits = 0;
    for (int32_t kind = 1; kind <= 19; ++kind) {
        if (getDeviceWorkStatus(kind)) bits |= 1u << kind;
    }
    if (getDeviceWorkStatus(22)) bits |= 1u << 22;
    return bits;
}

SCapacityInfo CDeviceSimulatorHelper::getCapacityInfo() const {
    // The fibre figures and the main-board summary are looked at, but hosts
    // are always given the fixed record.
    (void)getFirstFiberBoardPortCount();
    (void)getFirstFiberBoardNetportCount();
    (void)getNetportBoardMark();
    return SCapacityInfo{};
}

std::vector<uint8_t> CDeviceSimulatorHelper::getInputBoardTypes() const {
    std::vector<uint8_t> types;
    appendDistinctTypes(m_tree->getInputBoardList(true), types);
    return types;
}

std::vector<uint8_t> CDeviceSimulatorHelper::getOutputBoardTypes() const {
    std::vector<uint8_t> types;
    appendDistinctTypes(m_tree->getOutputBoardList(true), types);
    return types;
}

std::vector<uint8_t> CDeviceSimulatorHelper::getLedOutputBoardTypes() const {
    std::vector<uint8_t> types;
    appendDistinctTypes(m_tree->getNetportBoardList(true), types);
    return types;
}

uint32_t CDeviceSimulatorHelper::getFirstFiberBoardPortCount() const {
    const COutputBoardSimulator* board = firstValidFiberBoard(*m_tree);
    return board != nullptr ? static_cast<uint32_t>(board->getFiberPortCount()) : 0;
}

uint32_t CDeviceSimulatorHelper::getFirstFiberBoardNetportCount() const {
    const COutputBoardSimulator* board = firstValidFiberBoard(*m_tree);
    return board != nullptr ? static_cast<uint32_t>(board->getNetportCountPerFiberPort()) : 0;
}

// One netport board that is not fibre is enough for the mark 10; a list that is empty or holds
// only fibre boards gives 0.
uint8_t CDeviceSimulatorHelper::getNetportBoardMark() const {
    for (CSubBoardSimulator* board : m_tree->getNetportBoardList(true)) {
        if (board != nullptr && !board->isFiberBoard()) return 10;
    }
    return 0;
}

// Builds the inventory in two passes: first the entries the chassis should have (three fixed ones,
// then the input and output slot ranges of the main-board summary), then the online boards written
// over them by slot number. A board whose slot has no entry is left out, so the length depends on
// the summary and not on the boards present.
std::vector<SBoardSlotEntry> CDeviceSimulatorHelper::getBoardSlotList() const {
    std::vector<SBoardSlotEntry> out;
    out.push_back(fixedEntry(EBoardSet_MainBoard, 0xF0, 0xF0));
    out.push_back(fixedEntry(EBoardSet_FrontBoard, 0xF8, 0xF8));
    out.push_back(fixedEntry(EBoardSet_PreviewOutBoard, 0xC0, 0xC0));
    const SMainBoardSummary summary = getMainBoardSummaryInfo();
    appendSlotRange(out, EBoardSet_VideoInputBoard, summary.inputSlotStart, summary.inputSlotEnd);
    appendSlotRange(out, EBoardSet_VideoOutputBoard, summary.outputSlotStart, summary.outputSlotEnd);
    for (const CSubBoardSimulator* board : m_tree->getSubBoardList(false)) {
        // Offline boards are skipped, so their slots keep the expected set and zero flags.
        if (board == nullptr || !board->isOnline()) continue;
        // The search goes on after a match, so if a range also covers a fixed slot such as 0xC0,
        // both entries take the board's values. When two online boards share a slot, the later one
        // in the list stands.
        for (SBoardSlotEntry& entry : out) {
            if (entry.slot != board->getSlot()) continue;
            // expectedBoardSet is left alone here, so the entry shows both what the slot was meant
            // for and what sits in it.
            entry.boardSet = board->getBoardSet();
            entry.boardType = board->getBoardType();
            // An online extended board within range gives 0x11, an online board out of range 0x21.
            entry.flags = static_cast<uint8_t>(kBoardSlotFlagOnline |
                                               (board->isSlotOutOfRange() ? kBoardSlotFlagOutOfRange : 0) |
                                               (board->isExtended() ? kBoardSlotFlagExtended : 0));
            entry.extendedIndex = board->getExtendedIndex();
        }
    }
    return out;
}

// ---- the host protocol's view: its readings and the changes its blocks make ----

bool CDeviceSimulatorHelper::bridgeRunningReading() const { return m_deviceReadings.bridgeRunning(); }

int32_t CDeviceSimulatorHelper::socTemperatureReading() const { return m_deviceReadings.socTemperature(*this); }

SSecurityLeadingBlock CDeviceSimulatorHelper::refreshDateTime() {
    TAMRIK_ASSERT_LOOP_THREAD();
    return m_securityInfo.refreshDateTime();
}

// Returns the live record and not a copy, after its present state has been saved as the reported
// one; the caller is expected to report it.
const CDeviceMonitoringInfo& CDeviceSimulatorHelper::markMonitoringReported() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_deviceMonitoringInfo.saveReportedState();
    return m_deviceMonitoringInfo;
}

uint32_t CDeviceSimulatorHelper::takeRcvSaveProgress() {
    TAMRIK_ASSERT_LOOP_THREAD();
    const uint32_t progress = m_rcvFileInfo.getSaveProgress();
    // The progress was read before this reset, so the final value is handed out once after sending
    // ends: 100, then 0. While sending goes on, repeated reads leave it in place.
    if (!m_rcvFileInfo.isSending()) m_rcvFileInfo.setSaveProgress(0);
    return progress;
}

// Not a pure query: checkImportTimeout ends an import that has expired and frees its buffer, so
// asking here is also what clears a stalled one.
bool CDeviceSimulatorHelper::imageImportRunning() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SImageLibInfo& library = m_basicData.getImageLibInfo();
    return library.isImporting() != 0 && !library.checkImportTimeout();
}

void CDeviceSimulatorHelper::setImageInUse(bool inUse, int32_t imageId) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_basicData.getImageLibInfo().setImageInUse(inUse ? 1 : 0, imageId);
}
