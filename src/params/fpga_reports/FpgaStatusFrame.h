#pragma once
// The FPGA's status reports (command 0x0A): the parts of one report are
// collected, the complete report is applied to the board model, the model
// reacts, monitoring hears of output-board changes, and a fixed time after
// the first status frame the start-up parameter initialisation (job type 1)
// is posted, once per run.
// The plug reactions (stored parameters of inserted boards, the FPGA writes
// after a plug) run on a worker (BoardPlugReactions.h).
// Main loop thread only (the parser of FPGA frames); the part count goes to
// the FPGA driver's detection requests through the params services.

#include <chrono>
#include <functional>
#include <list>
#include <memory>

#include "core/logging/LogBudget.h"
#include "params/fpga_reports/FpgaBoardInfoProcessor.h"
#include "platform/SteadyClock.h"
#include "params/fpga_reports/FpgaReportFrame.h"

class CBoardPlugReactions;

// A device sending broken status frames at full speed writes a few lines a
// second for each refusal, then one line with the count.
struct SStatusRefusalLogs {
    explicit SStatusRefusalLogs(const SteadyClock& clock);
    CLogBudget shortFrame;
    CLogBudget recordsLength;
    CLogBudget recordOver;
    CLogBudget recordError;
    CLogBudget partIndex;
};

class CFpgaToArmFrame0a : public CFpgaReportFrame {
public:
    // The clock times the start-up trigger and the refusal lines' budgets
    // (tests hand a manual one).
    explicit CFpgaToArmFrame0a(std::string className, SteadyClock clock = SteadyClock());
    ~CFpgaToArmFrame0a() override;

    void setFrame(const FrameWrapperPtr& frame) override;
    bool isComplete() override;
    std::vector<FrameWrapperPtr> process() override;

    size_t pendingParts() const { return m_parts.size(); }
    // The plug work of the reports, done on a worker.
    CBoardPlugReactions& plugReactions() { return *m_plugReactions; }

private:
    std::list<FrameWrapperPtr> m_parts;
    CFpgaBoardInfoProcessor m_boards;  // gathers across one report's parts
    // The start-up job is posted once, by the first status report that finds
    // the FPGA (and the image library) up; the parser keeps this object for
    // the run.
    bool m_startupJobPosted = false;
    SteadyClock m_clock;
    std::chrono::steady_clock::time_point m_created;
    // The parser keeps this object for the run: the budgets last as long.
    SStatusRefusalLogs m_refusalLogs;
    std::unique_ptr<CBoardPlugReactions> m_plugReactions;
};
