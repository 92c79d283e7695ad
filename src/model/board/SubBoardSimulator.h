#pragma once
// Base of every board object in the tree: the chip list and the handling of
// one FPGA board-info record. Main event-loop thread (FPGA records).

#include <array>
#include <cstdint>
#include <vector>

#include "model/board/BaseBoard.h"
#include "model/ModelEffects.h"
#include "model/board/FpgaBoardInfo.h"
#include "core/loop/LoopAssert.h"

// Change bits of one applied record.
enum EBoardChangeBits : uint32_t {
    EBoardChange_Temperature = 0x01,
    EBoardChange_Version = 0x02,
    EBoardChange_Board = 0x04,
    EBoardChange_Plug = 0x08,
    // Not a change of the board's blocks: monitoring is told (boardChangeEffects).
    EBoardChange_FiberMode = 0x100,
};

// What the notice bits of an applied record ask to follow.
SModelEffects boardChangeEffects(uint32_t bits);

// One chip list entry: FPGA chip index, chip number, chip type.
using SChipEntry = std::array<uint8_t, 3>;

class CDeviceSimulator;
class CDeviceSimulatorHelper;

class CSubBoardSimulator : public CBaseBoard {
public:
    CSubBoardSimulator() = default;
    ~CSubBoardSimulator() override = default;

    virtual bool isFiberBoard() const { return false; }
    // Applies the board's own part of the record; true when something changed.
    virtual bool dealFpgaBoardInfo(const SFpgaBoardInfo& info);

    // The whole record: board set, chip entry, temperature, version, then the
    // board's own part. Returns EBoardChangeBits 0x01, 0x02 and 0x04, and
    // the notice bits the board's part raised.
    uint32_t updateBoardInfo(const SFpgaBoardInfo& info);
    // The notice bits the last records raised beyond the board's blocks;
    // cleared when read.
    virtual uint32_t takeNoticeBits() { TAMRIK_ASSERT_LOOP_THREAD(); return 0; }

    void addChipEntry(const SFpgaBoardInfo& info);
    using CBaseBoard::updateTemperature;
    bool updateTemperature(const SFpgaBoardInfo& info);
    bool updateBoardVersion(const SFpgaBoardInfo& info);

    const std::vector<SChipEntry>& getChipList() const { return m_chipList; }

    // The temperature record a board-info record gives (exposed for tests
    // and the data-block builders' checks).
    static bool temperatureFromRecord(const SFpgaBoardInfo& info, SBoardTemperatureInfo* out);
    static SChipVersionInfo versionFromRecord(const SFpgaBoardInfo& info);

    // The tree that holds the board, set by the tree when it takes the board
    // in; null for a board built on its own.
    void setTree(CDeviceSimulator* tree) { TAMRIK_ASSERT_LOOP_THREAD(); m_tree = tree; }

protected:
    void addChip(uint8_t a, uint8_t b, uint8_t c) { TAMRIK_ASSERT_LOOP_THREAD(); m_chipList.push_back({a, b, c}); }
    CDeviceSimulator* tree() const { return m_tree; }
    const CMainBoardSimulator* treeMainBoard() const override;
    // The run-time state the board's links (boardlinks::) reach: its tree's,
    // or null without a tree or before the composer linked it.
    CDeviceSimulatorHelper* runTimeState() const;

private:
    std::vector<SChipEntry> m_chipList;
    CDeviceSimulator* m_tree = nullptr;  // not owned: the tree owns the board
};
