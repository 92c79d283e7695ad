#pragma once
// The board-plug reactions of the FPGA status reports, off the main loop. A
// report's plug events are merged into the work still waiting (per board, a
// newer event replaces the older one; the flags add up), and one worker job
// at a time does the work: the stored parameters of the boards inserted are
// loaded, then the plug steps run in their order, the model's steps on the
// loop and the FPGA writes, with the pauses the FPGA needs, on the worker.
// A board that flaps a hundred times while one reaction runs costs one more
// reaction, with its final state, and the loop never waits for the device.
// Once the service stops, the work still waiting is dropped.
//
// Threads: submit on the main loop (the status frame's handler); the work on
// a pool thread of the job lane.

#include <cstdint>
#include <memory>
#include "platform/Locks.h"

#include "core/workers/JobLane.h"
#include "model/board/BoardPlug.h"

class CDeviceSimulatorHelper;
class ILoopDoor;
class IModelServices;

class CBoardPlugReactions {
public:
    // runner: how the lane's job reaches the pool.
    explicit CBoardPlugReactions(CJobLane::Runner runner);

    // Loop thread: the plug events of one report, whose steps change the
    // model handed, through the door onto its loop, their effects carried
    // out through the services handed (all outlive the reactions: the
    // composition root's).
    void submit(CDeviceSimulatorHelper& model, IModelServices& effects, ILoopDoor& loop, const SBoardPlugInfo& plug);
    // Reports merged into one still waiting (for tests).
    uint64_t reportsMerged() const;
    bool busy() { return m_lane->busy(); }

private:
    void runPending();
    static void merge(SBoardPlugInfo& into, const SBoardPlugInfo& plug);

    std::shared_ptr<CJobLane> m_lane;
    mutable platform::Mutex m_mutex;  // guards what follows
    SBoardPlugInfo m_pending;
    CDeviceSimulatorHelper* m_model = nullptr;  // the model of the reports waiting
    IModelServices* m_effects = nullptr;        // where its effects are carried out
    ILoopDoor* m_loop = nullptr;                // and the door onto its loop
    bool m_posted = false;
    uint64_t m_merged = 0;
};
