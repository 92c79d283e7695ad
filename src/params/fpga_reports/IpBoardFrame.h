#pragma once
// IP input boards report through the FPGA in frames with command 0x08: one
// sub-command for one board, possibly in parts. The parts are collected per
// sub-command and board; a complete input signal report (sub-command 0x20)
// updates the signals of the board's input videos and of the two further
// input boards it describes, then pushes the changes.
// Main loop thread only (the parser of FPGA frames).

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>

#include "model/board/BoardPlug.h"
#include "platform/SteadyClock.h"
#include "params/fpga_reports/FpgaReportFrame.h"

class CFpgaToArmFrame08 : public CFpgaReportFrame {
public:
    // Lists of (sub-command, board) kept at once; a report for a further one
    // replaces the oldest, so lists that never complete cannot pile up.
    static constexpr size_t kMaxPendingLists = 16;
    // A list not completed this long after its first part is dropped.
    static constexpr std::chrono::seconds kListLifetime{10};

    // The clock ages unfinished lists (tests hand a manual one).
    explicit CFpgaToArmFrame08(std::string className, SteadyClock clock = SteadyClock());

    void setFrame(const FrameWrapperPtr& frame) override;
    bool isComplete() override;
    std::vector<FrameWrapperPtr> process() override;

    size_t pendingLists() const;
    // Parts held over every list.
    size_t pendingParts() const;

private:
    struct SArrival {
        uint8_t subCmd;
        SBoardKey board;
        std::chrono::steady_clock::time_point started;
    };

    void processSubFrame20();
    std::list<FrameWrapperPtr>* currentList();
    void dropList(uint8_t subCmd, const SBoardKey& board);
    void dropStaleLists(std::chrono::steady_clock::time_point now);

    std::map<uint8_t, std::map<SBoardKey, std::list<FrameWrapperPtr>>> m_parts;
    std::list<SArrival> m_arrival;  // oldest first
    SteadyClock m_clock;
    uint8_t m_subCmd = 0;
    SBoardKey m_board;
};
