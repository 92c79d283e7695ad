#pragma once
// A board tree for the board-file tests, in the live model: an HDMI input
// board with two ports, an IP input board with one port, an input board
// without ports, a netport board and a fibre board. Taken out again after
// each test so that other suites see the tree they expect.

#include <gtest/gtest.h>

#include "model/DeviceModel.h"
#include "app/ProcessModel.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "params/ParamsTestSupport.h"

namespace paramtest {

// A copy of a (possibly packed) field, for the comparison macros.
template <typename T>
T val(T v) {
    return v;
}

inline constexpr uint16_t kInSlot = 16;
inline constexpr uint16_t kIpSlot = 17;
inline constexpr uint16_t kEmptySlot = 18;
inline constexpr uint16_t kNoBoardSlot = 19;
inline constexpr uint16_t kNetSlot = 24;
inline constexpr uint16_t kFiberSlot = 25;

inline void applyRecord(const SFpgaBoardInfo& record) {
    SBoardPlugInfo plug;
    getDeviceSimulator()->updateSubBoardSimulator(record, plug);
}

inline void installBoards() {
    ensurePreviewBoard();
    using boardtest::InputEntry;
    applyRecord(boardtest::inputRecord(kInSlot, {InputEntry{0x11, 0, 0, 0, 0, 0}, InputEntry{0x11, 1, 0, 0, 0, 0}}, 2));
    applyRecord(boardtest::record(kIpSlot, 0x24));
    if (CInputBoardSimulator* ip = getDeviceSimulator()->getInputBoardSimulator(kIpSlot, 0x24, true)) {
        ip->addInputPort(0x11, 0, 0);
    }
    applyRecord(boardtest::record(kEmptySlot, 0x11));
    applyRecord(boardtest::netportRecord(kNetSlot, 4, 0x0005, 0, 0));
    applyRecord(boardtest::fiberRecord(kFiberSlot, 2, 3));
}

inline void removeBoards() {
    CDeviceSimulator* tree = getDeviceSimulator();
    tree->removeSubBoard(kInSlot, 0x11);
    tree->removeSubBoard(kIpSlot, 0x24);
    tree->removeSubBoard(kEmptySlot, 0x11);
    tree->removeSubBoard(kNetSlot, 0x84);
    tree->removeSubBoard(kFiberSlot, 0x87);
}

class BoardsFixture : public ::testing::Test {
protected:
    void SetUp() override { installBoards(); }
    void TearDown() override { removeBoards(); }

    static CDeviceSimulator* tree() { return getDeviceSimulator(); }
    static void apply(const SFpgaBoardInfo& record) { applyRecord(record); }
};

}  // namespace paramtest
