/*
 * Gathers plug events under one mutex and hands them over in batches. A submit folds its report
 * into m_pending and posts runPending only while m_posted is false. runPending takes the whole
 * batch and clears m_posted under the same lock, then works on local copies with the mutex
 * released, so submit can go on merging while the steps run.
 */
#include "params/fpga_reports/BoardPlugReactions.h"

#include <map>

#include "platform/Log.h"

#include "core/loop/LoopDoor.h"
#include "model/ModelServices.h"
#include "platform/WorkStop.h"
#include "platform/Locks.h"

CBoardPlugReactions::CBoardPlugReactions(CJobLane::Runner runner)
    : m_lane(CJobLane::create("board plug reactions", std::move(runner))) {}

uint64_t CBoardPlugReactions::reportsMerged() const {
    platform::LockGuard lock(m_mutex);
    return m_merged;
}

namespace {

// A newer event of a slot replaces whatever the slot had waiting.
void mergePlugEvents(std::map<SBoardKey, uint8_t>& into, const std::map<SBoardKey, uint8_t>& events) {
    for (const auto& [key, event] : events) {
        // The whole map is searched because the key also holds the board type: an event for slot
        // 16 with type 0x26 must drop a waiting one for slot 16 with type 0x11, which a plain
        // assignment would leave beside it.
        for (auto it = into.begin(); it != into.end();) {
            it = it->first.slot == key.slot ? into.erase(it) : std::next(it);
        }
        into[key] = event;
    }
}

bool hasPlugWork(const SBoardPlugInfo& p) {
    return p.inputPlugged != 0 || p.inputInserted != 0 || p.outputInserted != 0 || p.inputChanged != 0 ||
           p.previewChanged != 0 || !p.inputBoards.empty() || !p.outputBoards.empty();
}

}  // namespace

void CBoardPlugReactions::merge(SBoardPlugInfo& into, const SBoardPlugInfo& plug) {
    into.inputPlugged |= plug.inputPlugged;
    into.inputInserted |= plug.inputInserted;
    into.outputInserted |= plug.outputInserted;
    into.inputChanged |= plug.inputChanged;
    into.previewChanged |= plug.previewChanged;
    mergePlugEvents(into.inputBoards, plug.inputBoards);
    mergePlugEvents(into.outputBoards, plug.outputBoards);
}

void CBoardPlugReactions::submit(CDeviceSimulatorHelper& model, IModelServices& effects, ILoopDoor& loop,
                                 const SBoardPlugInfo& plug) {
    if (!hasPlugWork(plug)) return;
    {
        platform::LockGuard lock(m_mutex);
        // The newest report's pointers replace the earlier ones, so a merged batch runs entirely
        // against the model, services and loop handed in last.
        m_model = &model;
        m_effects = &effects;
        m_loop = &loop;
        if (m_posted) ++m_merged;
        merge(m_pending, plug);
        if (m_posted) return;
        m_posted = true;
    }
    if (!m_lane->post([this] { runPending(); })) {
        // No worker: the events wait for the next report.
        platform::LockGuard lock(m_mutex);
        m_posted = false;
    }
}

void CBoardPlugReactions::runPending() {
    SBoardPlugInfo plug;
    CDeviceSimulatorHelper* model = nullptr;
    IModelServices* effects = nullptr;
    ILoopDoor* loop = nullptr;
    {
        platform::LockGuard lock(m_mutex);
        model = m_model;
        effects = m_effects;
        loop = m_loop;
        plug = std::move(m_pending);
        // The flags would keep their values after the move, and the next reaction would repeat
        // their steps.
        m_pending = SBoardPlugInfo{};
        // Reports from now on start the next reaction.
        m_posted = false;
    }
    // The stored files of the boards inserted (read here, applied on the loop).
    carryOutModelEffects(*effects, hotPlugLoadParam(plug));
    for (const SBoardPlugStep& step :
         boardPlugSteps(plug.inputPlugged, plug.inputInserted, plug.outputInserted, plug.inputChanged)) {
        if (platform::workStopRequested()) return;
        // The loop step may capture the step by reference because runAndWait holds this thread
        // until the call is over.
        if (step.kind == SBoardPlugStep::WriteFpga) {
            carryOutModelEffects(*effects, runBoardPlugStep(*model, step));
        } else if (!loop->runAndWait(
                       [&step, model, effects] { carryOutModelEffects(*effects, runBoardPlugStep(*model, step)); })) {
            logging::warn("board plug reactions: the main loop is not running, the rest is dropped");
            return;
        }
    }
}
