#pragma once
// IP input boards report through the FPGA in frames with command 0x08: one
// sub-command for one board, possibly in parts. The parts are collected per
// sub-command and board; a complete input signal report (sub-command 0x20)
// updates the signals of the board's input videos and of the two further
// input boards it describes, then pushes the changes.
// Main loop thread only (the parser of FPGA frames).

#include <cstdint>
#include <list>
#include <map>

#include "model/board/BoardPlug.h"
#include "protocol/FrameClasses.h"

class CFpgaToArmFrame08 : public CFpgaToArmBaseFrame {
public:
    // Lists of (sub-command, board) kept at once; a report for a further one
    // replaces the oldest, so lists that never complete cannot pile up.
    static constexpr size_t kMaxPendingLists = 16;

    using CFpgaToArmBaseFrame::CFpgaToArmBaseFrame;

    void setFrame(const FrameWrapperPtr& frame) override;
    bool isComplete() override;
    std::vector<FrameWrapperPtr> process() override;

    size_t pendingLists() const;

private:
    void processSubFrame20();
    std::list<FrameWrapperPtr>* currentList();

    std::map<uint8_t, std::map<SBoardKey, std::list<FrameWrapperPtr>>> m_parts;
    std::list<std::pair<uint8_t, SBoardKey>> m_arrival;  // oldest first
    uint8_t m_subCmd = 0;
    SBoardKey m_board;
};
