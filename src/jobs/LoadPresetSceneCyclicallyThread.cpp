/*
 * Turns the groups' scene lists into timed preset loads on one thread. Each turn of the body first
 * rebuilds the entry list if a resume asked for it, then loads the entries that are due and sleeps
 * until the earliest next due time. Pausing and resuming change a counter and flags under the
 * state mutex and wake the thread, while the entries are touched in the turn itself without a
 * lock. A step runs in a fixed order: load, settle if pictures were sent, finish, then the entry's
 * new position and time.
 */
#include "jobs/LoadPresetSceneCyclicallyThread.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/Locks.h"


namespace {

using Entry = CLoadPresetSceneCyclicallyThread::SCyclingEntry;

// The pointer returned points into the caller's vector, so it holds only while that snapshot lives
// and is unchanged. The first group with the index decides: if it lacks the scene group, the
// answer is null.
const SCyclingSceneGroup* findSceneGroup(const std::vector<SCyclingGroupInfo>& groups, uint8_t groupIdx,
                                         uint16_t sceneGroupId) {
    for (const auto& g : groups) {
        if (g.groupIdx != groupIdx) continue;
        for (const auto& sg : g.pollingSceneGroups) {
            if (sg.id == sceneGroupId) return &sg;
        }
        return nullptr;
    }
    return nullptr;
}

}  // namespace

CLoadPresetSceneCyclicallyThread::CLoadPresetSceneCyclicallyThread(IJobsModelView& model, ILoopDoor& loop,
                                                                   IModelServices& effects, IFpgaParamWrites& fpga,
                                                                   CFpgaBatchNumbers& batches, IFrameOutput& output,
                                                                   SteadyClock clock)
    : CLoadPresetSceneCyclicallyThread(std::move(clock), nullptr) {
    // The delegated constructor left m_step null, so the own step has to be built and set here
    // before a turn can use it.
    m_ownStep = std::make_unique<CPresetCyclingStep>(model, loop, effects, fpga, batches, output);
    m_step = m_ownStep.get();
}

CLoadPresetSceneCyclicallyThread::CLoadPresetSceneCyclicallyThread(SteadyClock clock, IPresetCyclingStep* step)
    : CBaseThread(&CLoadPresetSceneCyclicallyThread::threadLoop, this),
      m_clock(std::move(clock)),
      m_step(step) {}

// Stops while the members that body() works on still exist; they are destroyed after this.
CLoadPresetSceneCyclicallyThread::~CLoadPresetSceneCyclicallyThread() { stop(); }

void CLoadPresetSceneCyclicallyThread::pending() {
    {
        platform::LockGuard lock(m_stateMutex);
        // Count and pause flag change under one lock, so a turn that found nothing to cycle cannot
        // interleave its own pause decision.
        ++m_pauses;
        setPause(true);
    }
    // A thread waiting for a due time goes to its paused sleep now.
    wake();
    logging::info("CLoadPresetSceneCyclicallyThread pending running: {} pause: {}", isRunning(), isPaused());
}

void CLoadPresetSceneCyclicallyThread::resume() {
    {
        platform::LockGuard lock(m_stateMutex);
        // Each pending() is undone by its own resume(): a change that ends
        // inside another (a group removed during a restore) leaves cycling
        // paused for the outer one. The list is rebuilt when it goes on.
        if (m_pauses > 0) --m_pauses;
        m_refreshRequested = true;
        // With two pauses open, the first resume takes the count from 2 to 1 and returns here,
        // still paused; the second reaches 0 and goes on.
        if (m_pauses > 0) return;
        m_resumed = true;
        ++m_resumeSeq;
        setPause(false);
    }
    wake();
}

unsigned CLoadPresetSceneCyclicallyThread::openPauses() {
    platform::LockGuard lock(m_stateMutex);
    return m_pauses;
}

void CLoadPresetSceneCyclicallyThread::preRun() {
    {
        platform::LockGuard lock(m_stateMutex);
        if (!m_resumed) setPause(true);
    }
    logging::info("CLoadPresetSceneCyclicallyThread preRun running: {} pause: {}", isRunning(), isPaused());
}

bool CLoadPresetSceneCyclicallyThread::hasCyclingGroup() {
    return hasCyclingGroup(m_step->groups());
}

bool CLoadPresetSceneCyclicallyThread::hasCyclingGroup(const std::vector<SCyclingGroupInfo>& groups) {
    return std::any_of(groups.begin(), groups.end(), [](const SCyclingGroupInfo& g) {
        // The emptiness test must come first, as front() on an empty vector is undefined.
        return !g.pollingSceneGroups.empty() && g.pollingSceneGroups.front().hasValidPreset();
    });
}

std::optional<uint64_t> CLoadPresetSceneCyclicallyThread::takeRefreshRequest() {
    platform::LockGuard lock(m_stateMutex);
    if (!m_refreshRequested) return std::nullopt;
    // Cleared before the groups are read, so a resume during the rebuild sets it again and gets a
    // rebuild of its own.
    m_refreshRequested = false;
    return m_resumeSeq;
}

std::optional<CLoadPresetSceneCyclicallyThread::TimePoint> CLoadPresetSceneCyclicallyThread::runTurn(TimePoint now) {
    m_turns.fetch_add(1, std::memory_order_relaxed);
    if (const auto seq = takeRefreshRequest()) {
        if (!refreshCyclingList()) {
            // Nothing cycles: sleep paused, unless a newer resume came
            // meanwhile (its refresh is still to be made).
            platform::LockGuard lock(m_stateMutex);
            // If this turn took number 3 and a resume has since made it 4, the thread stays
            // unpaused and the next turn rebuilds again.
            if (m_resumeSeq == *seq) setPause(true);
            return std::nullopt;
        }
    }
    return cycleOnce(now);
}

bool CLoadPresetSceneCyclicallyThread::refreshCyclingList() {
    const std::vector<SCyclingGroupInfo> groups = m_step->groups();
    std::erase_if(m_cyclingGroups, [&](const Entry& e) {
        const SCyclingSceneGroup* sg = findSceneGroup(groups, e.m_groupIdx, e.m_sceneGroupId);
        return sg == nullptr || !sg->hasValidPreset();
    });
    for (Entry& e : m_cyclingGroups) {
        // Intervals may have changed; an entry that found nothing tries again.
        const SCyclingSceneGroup* sg = findSceneGroup(groups, e.m_groupIdx, e.m_sceneGroupId);
        // The last load time is kept, so a changed interval counts from that load, not from the
        // rebuild. A position of 4 in a list cut to 3 presets leaves no interval. The scene group
        // cannot be null here: entries without one in this same snapshot were erased above.
        e.m_interval.reset();
        if (e.m_position < sg->presets.size()) e.m_interval = sg->presets[e.m_position].interval;
        e.m_waitsForRefresh = false;
    }
    for (const auto& g : groups) {
        if (!g.pollingSceneGroups.empty() && g.pollingSceneGroups.front().hasValidPreset())
            addCyclingGroup(g.groupIdx, g.pollingSceneGroups.front().id);
    }
    return hasCyclingGroup(groups);
}

void CLoadPresetSceneCyclicallyThread::addCyclingGroup(uint8_t groupIdx, uint16_t sceneGroupId) {
    // Keeps one entry per output group: another scene group replaces the old entry and starts
    // afresh, with its first load at the next cycle.
    auto it = std::find_if(m_cyclingGroups.begin(), m_cyclingGroups.end(),
                           [&](const Entry& e) { return e.m_groupIdx == groupIdx; });
    if (it != m_cyclingGroups.end()) {
        if (it->m_sceneGroupId == sceneGroupId) return;  // its position and timing go on
        m_cyclingGroups.erase(it);
    }
    Entry e;
    e.m_groupIdx = groupIdx;
    e.m_sceneGroupId = sceneGroupId;
    m_cyclingGroups.push_back(e);
}

std::optional<CLoadPresetSceneCyclicallyThread::TimePoint> CLoadPresetSceneCyclicallyThread::cycleOnce(TimePoint now) {
    std::optional<TimePoint> next;
    for (Entry& e : m_cyclingGroups) {
        // A pending() meanwhile keeps the rest for after the resume.
        if (!isRunning() || isPaused()) break;
        // A new entry loads at once, whatever the clock says.
        if (e.m_started == 0) {
            loadNextPreset(e);
            e.m_started = 1;
        } else if (!e.m_waitsForRefresh) {
            const bool due = !e.m_interval || now - e.m_lastLoadTime >= presetcycling::dwell(*e.m_interval);
            if (due) loadNextPreset(e);
        }
        if (e.m_waitsForRefresh) continue;
        // Loaded at 95 s with a dwell of 10 s, an entry is not due at 100 s and yields 105 s.
        // Without an interval it yields now, so the thread does not sleep before the next turn.
        const TimePoint at = e.m_interval ? e.m_lastLoadTime + presetcycling::dwell(*e.m_interval) : now;
        if (!next || at < *next) next = at;
    }
    return next;
}

void CLoadPresetSceneCyclicallyThread::loadNextPreset(Entry& entry) {
    SCyclingStepRequest request;
    request.groupIdx = entry.m_groupIdx;
    request.sceneGroupId = entry.m_sceneGroupId;
    request.curPresetId = entry.m_curPresetId;
    request.position = entry.m_position;
    const SCyclingStepResult result = m_step->load(request);
    // Leaves position and time as they were and skips finish(); the next rebuild clears the mark,
    // so the entry does not spin meanwhile.
    if (!result.found) {
        entry.m_waitsForRefresh = true;
        return;
    }
    // The wait belongs between load and finish, so the pictures have their time before the step is
    // completed.
    if (result.picturesSent) settle(presetcycling::kPictureSettle);
    m_step->finish(request, result);
    if (result.loaded) {
        entry.m_curPresetId = result.presetId;
        logging::info("Last Load Preset: {}", result.presetId);
    }
    entry.m_position = result.position;
    entry.m_interval = result.interval;
    // Read after the settling and finish(), so the preset's dwell is not shortened by them.
    entry.m_lastLoadTime = m_clock.now();
}

void CLoadPresetSceneCyclicallyThread::settle(std::chrono::milliseconds duration) {
    if (m_settleWait) {
        m_settleWait(duration);
        return;
    }
    // Not cut short by pending or resume (their flags stay for the next
    // turn), only by stop.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (isRunning() && std::chrono::steady_clock::now() < deadline) idleWaitUntil(deadline);
}

void CLoadPresetSceneCyclicallyThread::threadLoop(void* self) { static_cast<CLoadPresetSceneCyclicallyThread*>(self)->body(); }

void CLoadPresetSceneCyclicallyThread::body() {
    const TimePoint now = m_clock.now();
    const std::optional<TimePoint> due = runTurn(now);
    if (!isRunning() || isPaused()) return;
    if (!due) {
        idleWait();
        return;
    }
    // The due time on the thread's clock, as a deadline on the steady clock.
    const auto wait = *due - m_clock.now();
    // The clock is read afresh because the loads took time; a due time already past skips the
    // sleep.
    if (wait > std::chrono::steady_clock::duration::zero()) idleWaitUntil(std::chrono::steady_clock::now() + wait);
}
