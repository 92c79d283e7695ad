#pragma once
// A board tree for the board-file tests, in the case's own model: an HDMI
// input board with two ports, an IP input board with one port, an input
// board without ports, a netport board and a fibre board.

#include <gtest/gtest.h>

#include "model/DeviceModel.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "params/ParamsTestSupport.h"
#include "support/OwnModel.h"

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

inline void applyRecord(CDeviceSimulator& tree, const SFpgaBoardInfo& record) {
    SBoardPlugInfo plug;
    tree.updateSubBoardSimulator(record, plug);
}

inline void installBoards(CDeviceSimulator& tree) {
    ensurePreviewBoard(tree);
    using boardtest::InputEntry;
    applyRecord(tree, boardtest::inputRecord(kInSlot, {InputEntry{0x11, 0, 0, 0, 0, 0}, InputEntry{0x11, 1, 0, 0, 0, 0}}, 2));
    applyRecord(tree, boardtest::record(kIpSlot, 0x24));
    if (CInputBoardSimulator* ip = tree.getInputBoardSimulator(kIpSlot, 0x24, true)) {
        ip->addInputPort(0x11, 0, 0);
    }
    applyRecord(tree, boardtest::record(kEmptySlot, 0x11));
    applyRecord(tree, boardtest::netportRecord(kNetSlot, 4, 0x0005, 0, 0));
    applyRecord(tree, boardtest::fiberRecord(kFiberSlot, 2, 3));
}

inline void removeBoards(CDeviceSimulator& tree) {
    tree.removeSubBoard(kInSlot, 0x11);
    tree.removeSubBoard(kIpSlot, 0x24);
    tree.removeSubBoard(kEmptySlot, 0x11);
    tree.removeSubBoard(kNetSlot, 0x84);
    tree.removeSubBoard(kFiberSlot, 0x87);
}

// The boards in a model of the case's own.
class BoardsFixture : public ::testing::Test {
protected:
    void SetUp() override { installBoards(own.tree); }

    CDeviceSimulator* tree() { return &own.tree; }
    void apply(const SFpgaBoardInfo& record) { applyRecord(own.tree, record); }

    testsupport::OwnModel own;
};

}  // namespace paramtest
