/*
 * Defines the connector classes that output boards own, together with the packed records passed in
 * to set them. The base holds identity, area, brightness and the disable flag; the derived ports
 * add display, layout or link state. Identity is given at construction and has no setter, so
 * lookups by index or id stay stable for a port's lifetime. A fibre port owns netports of its own,
 * and its reset and lookups work through them. Link status travels as one integer built by
 * makeLinkStatus, with the signal kind in byte 2.
 */
#pragma once
// Output connectors: the base, the preview board's video outputs, netports
// (with their receiving-card layout) and fibre ports carrying netports.
// Every setter is compare-and-set (1 on change). No locks: changed and read
// on the threads that run host commands and FPGA reports.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/board/AbstractSimulator.h"
#include "core/loop/LoopAssert.h"

class CSubBoardSimulator;
class COutputGroup;

#pragma pack(push, 1)
// Compared as raw bytes by setArea, so a field added here takes part in change detection. extra is
// not part of the rectangle and survives clearAreaRect.
struct SOutputPortArea {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t extra = 0;
};

// getDisplayInfo packs these fields in declaration order; a reordering here has to be matched
// there.
struct SVideoOutputDisplayInfo {
    uint8_t displayMode = 0;
    uint8_t displayType = 0;
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
};

struct SPreviewPresetInfo {
    uint8_t loadPreset = 0;
    uint8_t groupIndex = 0;
    uint8_t presetId = 0;
};

// Receiving cards behind a netport; rectangles are big-endian.
struct SRcvCardLayout {
    uint16_t count = 0;
    // 60 entries of 10 bytes: left, top, right, bottom and a zero word as simpleLayout writes
    // them.
    uint8_t cards[600] = {};
    uint8_t reserved[2] = {};
};

// The grid that simpleLayout expands: connection chooses the path through the cards, and cardWidth
// and cardHeight are the step between neighbours as well as the card size.
struct SSimpleLayoutParam {
    uint8_t connection = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t cardWidth = 0;
    uint16_t cardHeight = 0;
    uint16_t columns = 0;
    uint16_t rows = 0;
};
#pragma pack(pop)
// The sizes prove that packing is in force. Unpacked, the area would take 20 bytes, and the memcmp
// in setArea would read padding with no defined value.
static_assert(sizeof(SOutputPortArea) == 17, "port area is 17 bytes");
static_assert(sizeof(SVideoOutputDisplayInfo) == 7, "display info is 7 bytes");
static_assert(sizeof(SPreviewPresetInfo) == 3, "preview preset info is 3 bytes");
static_assert(sizeof(SRcvCardLayout) == 604, "receiving-card layout is 604 bytes");
static_assert(sizeof(SSimpleLayoutParam) == 13, "simple layout parameters are 13 bytes");

class COutputPortSimulator : public CAbstractSimulator {
public:
    COutputPortSimulator(uint8_t portType, uint8_t portIndex, uint16_t ordinal, CSubBoardSimulator* board,
                         uint16_t fobIndex, uint16_t portId);
    ~COutputPortSimulator() override = default;
    // Boards keep ports in unique_ptr and hand out raw pointers, so a port has to remain one
    // object; a copy would carry the same identity but separate state.
    COutputPortSimulator(const COutputPortSimulator&) = delete;
    COutputPortSimulator& operator=(const COutputPortSimulator&) = delete;

    std::string getName() const override { return "OUTPUT_PORT_SIMULATOR"; }
    JsonValuePtr toJson() const override;

    void reset(bool keepArea);
    void resetParams(bool keepLayout) { reset(keepLayout); }
    // Unlike the other setters it reports no change. The port does not own the group, so whoever
    // destroys a group must clear this pointer first.
    void setOutputGroup(COutputGroup* group) { TAMRIK_ASSERT_LOOP_THREAD(); m_outputGroup = group; }
    COutputGroup* getOutputGroup() const { return m_outputGroup; }
    CSubBoardSimulator* getBoard() const { return m_board; }
    int setArea(const SOutputPortArea& area);
    SOutputPortArea getArea() const { return m_area; }
    int setBright(uint16_t v);
    uint16_t getBright() const { return m_bright; }
    int setDisable(uint8_t v);
    uint8_t getDisable() const { return m_disable; }
    uint64_t getPortLocation() const;
    bool isPortIndex(uint8_t index) const { return m_portIndex == index; }
    bool isPortId(uint16_t id) const { return m_portId == id; }
    uint8_t getPortType() const { return m_portType; }
    uint16_t getPortId() const { return m_portId; }
    uint8_t getPortIndex() const { return m_portIndex; }
    uint16_t getPortOrdinal() const { return m_ordinal; }
    uint16_t getFobIndex() const { return m_fobIndex; }

protected:
    void clearAreaRect();

private:
    // Not owned, and may be null: getPortLocation then reports slot and board type as 0. The board
    // holds the port, so it outlives it.
    CSubBoardSimulator* m_board;
    COutputGroup* m_outputGroup = nullptr;
    uint8_t m_portType;
    uint16_t m_portId;
    // One byte wide, so a netport board stores the low byte of the id here, and lookups by index
    // see values 0 to 255.
    uint8_t m_portIndex;
    // Position on the board, counted from 0. For netports under fibre ports it runs on from port
    // to port, and CFiberPortSimulator::reset reads it to choose backups.
    uint16_t m_ordinal;
    // For a netport under a fibre port this is that fibre port's id; netports made from a netport
    // board's record have 0.
    uint16_t m_fobIndex;
    SOutputPortArea m_area;
    // The same value that reset restores; the two must be changed together.
    uint16_t m_bright = 10000;
    uint8_t m_disable = 0;
};

class CVideoOutputPortSimulator : public COutputPortSimulator {
public:
    CVideoOutputPortSimulator(uint8_t portType, uint8_t portIndex, uint16_t ordinal, CSubBoardSimulator* board);
    std::string getName() const override { return "VIDEO_OUTPUT_PORT_SIMULATOR"; }
    JsonValuePtr toJson() const override;

    int setSignalInfo(uint64_t info);
    uint64_t getSignalInfo() const { return m_signalInfo; }
    int setDisplayInfo(const SVideoOutputDisplayInfo& info);
    uint64_t getDisplayInfo() const;
    int setPreviewPresetInfo(const SPreviewPresetInfo& info);
    uint32_t getPreviewPresetInfo() const;
    // The low byte is the show mode (display mode).
    uint32_t getShowMode() const { return m_display.displayMode; }

private:
    // Kept as an opaque 64-bit value: it is compared and returned whole, with no bits masked off.
    uint64_t m_signalInfo = 0;
    SVideoOutputDisplayInfo m_display;
    SPreviewPresetInfo m_presetInfo;
};

class CNetportSimulator : public COutputPortSimulator {
public:
    // Equals the 600 bytes of cards divided by 10 bytes per entry.
    static constexpr size_t kRcvCardEntries = 60;

    CNetportSimulator(uint8_t portType, uint8_t portIndex, uint16_t ordinal, CSubBoardSimulator* board,
                      uint16_t fobIndex, uint16_t portId);
    std::string getName() const override { return "NETPORT_SIMULATOR"; }
    JsonValuePtr toJson() const override;

    void reset(bool keepLayout);
    int setLinkStatus(uint64_t status);
    uint64_t getLinkStatus() const { return m_linkStatus; }
    // Byte 2 of the status, where the boards put the signal kind: status 0x01070000 gives 7.
    uint8_t getLinkCode() const { return static_cast<uint8_t>(m_linkStatus >> 16); }
    int setBackup(uint8_t v);
    // Bit 0 alone counts, though setBackup stores and compares the whole byte.
    uint8_t getBackup() const { return m_backup & 1; }
    int setComplexLayout(uint16_t count, const uint8_t* cards, uint16_t length);
    int setSimpleLayout(const SSimpleLayoutParam& param);
    // Returns a copy of all 604 bytes, so a caller's edits do not reach the port; changes go
    // through the layout setters.
    SRcvCardLayout getLayout() const { return m_layout; }

    // The grid of a simple layout, starting from a copy of the stored layout.
    static void simpleLayout(const SSimpleLayoutParam& param, SRcvCardLayout& layout);

private:
    // Holds at most 40 bits, as setLinkStatus masks the rest. It starts at 0 and is not cleared by
    // reset.
    uint64_t m_linkStatus = 0;
    uint8_t m_backup = 0;
    SRcvCardLayout m_layout;
};

class CFiberPortSimulator : public COutputPortSimulator {
public:
    CFiberPortSimulator(uint8_t portType, uint8_t portIndex, uint16_t ordinal, CSubBoardSimulator* board,
                        uint16_t portId, uint16_t firstNetportIndex, uint16_t firstNetportId,
                        uint16_t firstNetportOrdinal, uint16_t netportCount);
    std::string getName() const override { return "FIBER_PORT_SIMULATOR"; }
    JsonValuePtr toJson() const override;

    void reset(bool keepLayout);
    void resetParams(bool keepLayout) { reset(keepLayout); }
    CNetportSimulator* findNetportByIndex(uint8_t index) const;
    CNetportSimulator* findNetportById(uint16_t id) const;
    std::vector<CNetportSimulator*> getNetports() const;
    size_t getNetportCount() const { return m_netports.size(); }
    int setLinkStatus(uint64_t status);
    uint64_t getLinkStatus() const { return m_linkStatus; }
    int setBackupState(uint8_t v);
    uint8_t getBackupState() const { return m_backupState & 1; }
    // Gives fibre ports the same backup calls as netports. The state is the fibre port's own:
    // setting it does not touch the flags of the netports below.
    int setBackup(uint8_t v) { return setBackupState(v); }
    uint8_t getBackup() const { return getBackupState(); }

private:
    uint64_t m_linkStatus = 0;
    uint8_t m_backupState = 0;
    // Filled in the constructor and not resized afterwards, so pointers from getNetports stay
    // valid as long as the fibre port lives.
    std::vector<std::unique_ptr<CNetportSimulator>> m_netports;
};

// The 5-byte link status as one value, byte 0 lowest.
inline uint64_t makeLinkStatus(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
    // Each byte is widened first, since b4 shifted by 32 would overflow an int. Bytes 0x82, 10, 0,
    // 1, 0 give 0x01000A82.
    return static_cast<uint64_t>(b0) | (static_cast<uint64_t>(b1) << 8) | (static_cast<uint64_t>(b2) << 16) |
           (static_cast<uint64_t>(b3) << 24) | (static_cast<uint64_t>(b4) << 32);
}
