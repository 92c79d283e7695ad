/*
 * Keeps the state of output connectors and packs it into the integers and big-endian card tables
 * that callers read. A typical setter compares the new value with the stored one, writes on a
 * difference and returns 1 for a change; the two layout setters have return rules of their own.
 * Constructors and reset bring ports to their starting state, and a fibre port passes reset down
 * to the netports it owns. A simple layout is computed into a copy before it is stored, while a
 * complex layout is copied in as given.
 */
#include "model/board/OutputPortSimulator.h"

#include <cstring>

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "model/board/JsonValue.h"
#include "model/board/SubBoardSimulator.h"
#include "util/JsonObject.h"

namespace {

// An entry is five 16-bit fields; 60 entries of 10 bytes fill the 600 bytes of
// SRcvCardLayout::cards.
constexpr size_t kCardBytes = 10;
constexpr size_t kMaxCards = 60;

// High byte first whatever the host's byte order. Bits above 15 are dropped: 0x10002 is stored as
// 00 02.
void putBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Stores two corners, not a size: a 128 by 64 card at left 256, top 64 becomes 256, 64, 384, 128
// and a zero word. k must be below kMaxCards, as the offset is not checked here.
void putCard(SRcvCardLayout& layout, size_t k, uint32_t left, uint32_t top, uint32_t w, uint32_t h) {
    uint8_t* c = layout.cards + kCardBytes * k;
    putBe16(c, left);
    putBe16(c + 2, top);
    putBe16(c + 4, left + w);
    putBe16(c + 6, top + h);
    putBe16(c + 8, 0);
}

}  // namespace

COutputPortSimulator::COutputPortSimulator(uint8_t portType, uint8_t portIndex, uint16_t ordinal,
                                           CSubBoardSimulator* board, uint16_t fobIndex, uint16_t portId)
    : m_board(board), m_portType(portType), m_portId(portId), m_portIndex(portIndex), m_ordinal(ordinal),
      m_fobIndex(fobIndex) {}

JsonValuePtr COutputPortSimulator::toJson() const { return makeJson(jsonteardown::object("name", "output port")); }

// Zeroes the rectangle but leaves the area's extra byte as it was.
void COutputPortSimulator::clearAreaRect() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_area.x = 0;
    m_area.y = 0;
    m_area.width = 0;
    m_area.height = 0;
}

void COutputPortSimulator::reset(bool keepArea) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_bright = 10000;
    m_disable = 0;
    // Type 0x81, which the fibre board gives its fibre ports, keeps its area even when keepArea is
    // false.
    if (!keepArea && m_portType != 0x81) clearAreaRect();
}

int COutputPortSimulator::setArea(const SOutputPortArea& area) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // A bytewise compare of all 17 bytes, extra included; it works because the packed struct has
    // no padding that could differ.
    if (std::memcmp(&area, &m_area, sizeof(area)) == 0) return 0;
    m_area = area;
    return 1;
}

int COutputPortSimulator::setBright(uint16_t v) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_bright == v) return 0;
    m_bright = v;
    return 1;
}

int COutputPortSimulator::setDisable(uint8_t v) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_disable == v) return 0;
    m_disable = v;
    return 1;
}

// Packs slot from bit 0, board type from bit 16, port type from bit 32 and port index from bit 40.
// Slot 0x12, board type 0x84, port type 0x82 and index 3 give 0x038200840012. A port without a
// board reports slot and board type as 0.
uint64_t COutputPortSimulator::getPortLocation() const {
    uint64_t slot = 0;
    uint64_t type = 0;
    if (m_board != nullptr) {
        slot = m_board->getSlot();
        type = m_board->getBoardType();
    }
    return slot | (type << 16) | (static_cast<uint64_t>(m_portType) << 32) |
           (static_cast<uint64_t>(m_portIndex) << 40);
}

// The fob index and port id are fixed at 0, so these ports are told apart by index or ordinal, not
// by isPortId.
CVideoOutputPortSimulator::CVideoOutputPortSimulator(uint8_t portType, uint8_t portIndex, uint16_t ordinal,
                                                     CSubBoardSimulator* board)
    : COutputPortSimulator(portType, portIndex, ordinal, board, 0, 0) {}

JsonValuePtr CVideoOutputPortSimulator::toJson() const {
    return makeJson(jsonteardown::object("name", "video output port"));
}

int CVideoOutputPortSimulator::setSignalInfo(uint64_t info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_signalInfo == info) return 0;
    m_signalInfo = info;
    return 1;
}

int CVideoOutputPortSimulator::setDisplayInfo(const SVideoOutputDisplayInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (std::memcmp(&info, &m_display, sizeof(info)) == 0) return 0;
    m_display = info;
    return 1;
}

// Lowest byte first, in the order of the packed struct's fields, with videoIdx at bit 48 and the
// top byte 0. The casts come before the shifts because a shift of 32 or more on an int is
// undefined.
uint64_t CVideoOutputPortSimulator::getDisplayInfo() const {
    return static_cast<uint64_t>(m_display.displayMode) | (static_cast<uint64_t>(m_display.displayType) << 8) |
           (static_cast<uint64_t>(m_display.slot) << 16) | (static_cast<uint64_t>(m_display.boardType) << 32) |
           (static_cast<uint64_t>(m_display.videoType) << 40) | (static_cast<uint64_t>(m_display.videoIdx) << 48);
}

int CVideoOutputPortSimulator::setPreviewPresetInfo(const SPreviewPresetInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (std::memcmp(&info, &m_presetInfo, sizeof(info)) == 0) return 0;
    m_presetInfo = info;
    return 1;
}

// loadPreset 1, groupIndex 2 and presetId 3 give 0x030201; the top byte is 0.
uint32_t CVideoOutputPortSimulator::getPreviewPresetInfo() const {
    return m_presetInfo.loadPreset | (m_presetInfo.groupIndex << 8) | (m_presetInfo.presetId << 16);
}

CNetportSimulator::CNetportSimulator(uint8_t portType, uint8_t portIndex, uint16_t ordinal,
                                     CSubBoardSimulator* board, uint16_t fobIndex, uint16_t portId)
    : COutputPortSimulator(portType, portIndex, ordinal, board, fobIndex, portId) {
    reset(false);
}

JsonValuePtr CNetportSimulator::toJson() const { return makeJson(jsonteardown::object("name", "netport")); }

// Link status and output group survive a reset; the backup flag is cleared even when the layout is
// kept.
void CNetportSimulator::reset(bool keepLayout) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!keepLayout) m_layout = SRcvCardLayout{};
    m_backup = 0;
    // keepLayout is passed on as keepArea, so layout and area are kept or dropped together.
    // Brightness and the disable flag return to their defaults either way.
    COutputPortSimulator::reset(keepLayout);
}

int CNetportSimulator::setLinkStatus(uint64_t status) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Cut to the five status bytes before the compare; otherwise stray higher bits would differ
    // from the stored value and report a change on repeated calls.
    status &= 0xFFFFFFFFFFull;
    if (m_linkStatus == status) return 0;
    m_linkStatus = status;
    return 1;
}

int CNetportSimulator::setBackup(uint8_t v) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_backup == v) return 0;
    m_backup = v;
    return 1;
}

int CNetportSimulator::setComplexLayout(uint16_t count, const uint8_t* cards, uint16_t length) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // A refused layout and an unchanged one both return 0, so the caller cannot tell them apart.
    // cards must point to at least length readable bytes.
    if (count > kMaxCards || cards == nullptr || length > sizeof(m_layout.cards)) return 0;
    // Compare and copy cover the first length bytes; entries past them keep their earlier
    // contents.
    if (m_layout.count == count && std::memcmp(m_layout.cards, cards, length) == 0) return 0;
    m_layout.count = count;
    std::memcpy(m_layout.cards, cards, length);
    return 1;
}

void CNetportSimulator::simpleLayout(const SSimpleLayoutParam& p, SRcvCardLayout& layout) {
    const uint32_t rowsIn = p.rows;
    const uint32_t colsIn = p.columns;
    uint32_t rows = rowsIn;
    uint32_t cols = colsIn;
    if (rowsIn > kMaxCards) {
        rows = kMaxCards;
        cols = 0;
    } else if (colsIn > kMaxCards || rowsIn * colsIn > kMaxCards) {
        // A grid of more than 60 cards loses columns: 7 rows by 10 columns becomes 7 by 8, or 56
        // cards. Zero rows are handled apart to avoid dividing by zero.
        cols = rowsIn == 0 ? 0 : kMaxCards / rowsIn;
    }
    if (p.connection <= 7) {
        // connection picks one of eight snake paths. Even values run along rows and odd ones along
        // columns; 2, 3, 6 and 7 start at the right, 4 to 7 at the bottom. Above 7 no rectangle is
        // written, and the entries already in layout stand.
        const bool byRows = p.connection % 2 == 0;
        const bool fromRight = p.connection == 2 || p.connection == 3 || p.connection == 6 || p.connection == 7;
        const bool fromBottom = p.connection >= 4;
        const uint32_t lines = byRows ? rows : cols;
        const uint32_t perLine = byRows ? cols : rows;
        size_t k = 0;
        for (uint32_t l = 0; l < lines; ++l) {
            for (uint32_t s = 0; s < perLine; ++s) {
                // Odd lines run backwards, so the path continues where the last line ended. Two
                // rows by three columns with connection 0 visits (0,0) (0,1) (0,2) (1,2) (1,1)
                // (1,0) as row and column.
                const uint32_t step = (l % 2 == 0) ? s : perLine - 1 - s;
                uint32_t r = byRows ? l : step;
                uint32_t c = byRows ? step : l;
                // Mirroring comes after the snake step, so one loop serves all four corners: the
                // same grid with connection 6 starts at (1,2) and ends at (0,2).
                if (fromRight) c = cols - 1 - c;
                if (fromBottom) r = rows - 1 - r;
                putCard(layout, k++, c * p.cardWidth, r * p.cardHeight, p.cardWidth, p.cardHeight);
            }
        }
    }
    const size_t n = static_cast<size_t>(rows) * cols;
    // The table is always passed on full: a 2 by 3 grid fills entries 0 to 5, entries 6 to 59
    // repeat entry 0, and count is 60 rather than 6.
    for (size_t k = n; k < kMaxCards; ++k) std::memcpy(layout.cards + kCardBytes * k, layout.cards, kCardBytes);
    layout.count = kMaxCards;
    logging::debug("simpleLayout maxRow={},maxColumn={},type={},rcvCardCnt={}", rows, cols, p.connection,
                  layout.count);
}

int CNetportSimulator::setSimpleLayout(const SSimpleLayoutParam& param) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Starts from the stored layout because simpleLayout can leave entries unwritten, and its
    // filler copies entry 0.
    SRcvCardLayout candidate = m_layout;
    simpleLayout(param, candidate);
    if (candidate.count <= kMaxCards &&
        (candidate.count != m_layout.count || std::memcmp(candidate.cards, m_layout.cards, 600) != 0)) {
        m_layout.count = candidate.count;
        std::memcpy(m_layout.cards, candidate.cards, sizeof(m_layout.cards));
    }
    // Returned whether or not the stored layout changed, so it does not tell the caller about a
    // difference.
    return 1;
}

CFiberPortSimulator::CFiberPortSimulator(uint8_t portType, uint8_t portIndex, uint16_t ordinal,
                                         CSubBoardSimulator* board, uint16_t portId, uint16_t firstNetportIndex,
                                         uint16_t firstNetportId, uint16_t firstNetportOrdinal,
                                         uint16_t netportCount)
    : COutputPortSimulator(portType, portIndex, ordinal, board, 0, portId) {
    // Just the low byte of the count is used. Each netport gets this port's id as its fob index
    // and shares the same board pointer.
    const uint8_t count = static_cast<uint8_t>(netportCount);
    for (uint16_t i = 0; i < count; ++i) {
        m_netports.push_back(std::make_unique<CNetportSimulator>(
            0x82, static_cast<uint8_t>(firstNetportIndex + i), static_cast<uint16_t>(firstNetportOrdinal + i),
            board, portId, static_cast<uint16_t>(firstNetportId + i)));
    }
    reset(false);
}

JsonValuePtr CFiberPortSimulator::toJson() const { return makeJson(jsonteardown::object("name", "fiber port")); }

// Acts on the netports alone; the fibre port's own area, brightness, link status and backup state
// stay as they are.
void CFiberPortSimulator::reset(bool keepLayout) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& n : m_netports) {
        n->reset(keepLayout);
        // Must follow the netport's reset, which clears the flag. With 10 netports per port,
        // ordinals 20 and up belong to the third and fourth fibre ports, the same ones the board
        // marks as backup.
        if (n->getPortOrdinal() >= 20) n->setBackup(1);
    }
}

CNetportSimulator* CFiberPortSimulator::findNetportByIndex(uint8_t index) const {
    for (const auto& n : m_netports) {
        if (n->isPortIndex(index)) return n.get();
    }
    return nullptr;
}

CNetportSimulator* CFiberPortSimulator::findNetportById(uint16_t id) const {
    for (const auto& n : m_netports) {
        if (n->isPortId(id)) return n.get();
    }
    return nullptr;
}

std::vector<CNetportSimulator*> CFiberPortSimulator::getNetports() const {
    std::vector<CNetportSimulator*> out;
    for (const auto& n : m_netports) out.push_back(n.get());
    return out;
}

int CFiberPortSimulator::setLinkStatus(uint64_t status) {
    TAMRIK_ASSERT_LOOP_THREAD();
    status &= 0xFFFFFFFFFFull;
    if (m_linkStatus == status) return 0;
    m_linkStatus = status;
    return 1;
}

int CFiberPortSimulator::setBackupState(uint8_t v) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_backupState == v) return 0;
    m_backupState = v;
    return 1;
}
