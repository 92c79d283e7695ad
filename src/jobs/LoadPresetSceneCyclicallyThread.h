#pragma once
// The loop thread that plays the output groups' scene groups: for every
// group whose first polling scene group has a valid preset it loads the
// presets one after the other, each staying for its interval.
//
// Threads: the timing, the list of cycling entries and the pause that lets
// the FPGA take in new pictures live on this thread; each step's work is
// the preset-cycling step (jobs/PresetCyclingStep.h), whose model work runs
// on the main loop while the thread waits for it.
// pending() and resume() may be called from any thread: they only set flags
// and wake the thread, which rebuilds its list itself between steps, so a
// step and a list refresh never overlap. Paused, or with nothing due, the
// thread sleeps until pending, resume, stop or the earliest due time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include "platform/Locks.h"
#include <optional>
#include <vector>

#include "core/threads/BaseThread.h"
#include "jobs/PresetCyclingStep.h"
#include "model/state/PresetCycling.h"
#include "platform/SteadyClock.h"

class CLoadPresetSceneCyclicallyThread : public CBaseThread {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Waits after pictures were sent; returns early only when the thread stops.
    using SettleWait = std::function<void(std::chrono::milliseconds)>;

    // One output group that cycles.
    struct SCyclingEntry {
        uint8_t m_started = 0;
        uint8_t m_groupIdx = 0;
        uint16_t m_sceneGroupId = 0;
        int32_t m_curPresetId = -1;  // -1 until the first load; wide enough for every 16-bit id
        uint16_t m_position = presetcycling::kNoPosition;
        TimePoint m_lastLoadTime{};
        // The interval of the preset at m_position; none while the position
        // names no preset of the list (a new entry, a list cut short), which
        // makes the entry due at once so that it wraps to the first valid one.
        std::optional<uint16_t> m_interval;
        // Its last step found nothing to load: it waits for the next refresh.
        bool m_waitsForRefresh = false;
    };

    // The step on model (through the loop's door, its effects carried out
    // through effects) and the FPGA (the service's writes and batch numbers,
    // the router's send side for the pictures); clock: the steady clock
    // unless a test passes its own.
    CLoadPresetSceneCyclicallyThread(IJobsModelView& model, ILoopDoor& loop, IModelServices& effects,
                                     IFpgaParamWrites& fpga, CFpgaBatchNumbers& batches, IFrameOutput& output,
                                     SteadyClock clock = SteadyClock());
    // A test's or benchmark's own step, which must outlive the thread.
    CLoadPresetSceneCyclicallyThread(SteadyClock clock, IPresetCyclingStep* step);
    ~CLoadPresetSceneCyclicallyThread() override;

    // Pauses cycling while groups, scene groups or presets change. Pauses
    // nest: cycling goes on only once every pending() has had its resume().
    void pending();
    // Goes on after such a change (after the last one still open): the
    // thread rebuilds its list at its next turn and pauses itself again when
    // nothing cycles. Without an open pending() it only asks for a rebuild.
    void resume();
    // pending() calls not yet resumed.
    unsigned openPauses();

    // Whether some group's first polling scene group has a valid preset
    // (asks the model on the loop).
    bool hasCyclingGroup();
    static bool hasCyclingGroup(const std::vector<SCyclingGroupInfo>& groups);

    // ---- the body's parts; on the thread once it runs (tests call them
    // directly on a thread that was never started) ----
    // One turn at `now`: a requested refresh, then every entry that is due.
    // Returns the earliest time an entry falls due; none when nothing is due
    // until the next resume.
    std::optional<TimePoint> runTurn(TimePoint now);
    // Drops entries whose group, scene group, polling or valid presets went,
    // adds the groups that cycle now; true when some group cycles.
    bool refreshCyclingList();
    void addCyclingGroup(uint8_t groupIdx, uint16_t sceneGroupId);
    std::optional<TimePoint> cycleOnce(TimePoint now);
    void loadNextPreset(SCyclingEntry& entry);

    const std::vector<SCyclingEntry>& cyclingGroups() const { return m_cyclingGroups; }
    void setSettleWait(SettleWait wait) { m_settleWait = std::move(wait); }
    // Turns of the body so far: how often the thread woke up to work.
    uint64_t turnCount() const { return m_turns.load(std::memory_order_relaxed); }

protected:
    // Starts paused (unless resumed already); leaves the thread unnamed.
    void preRun() override;

private:
    static void threadLoop(void* self);
    void body();
    void settle(std::chrono::milliseconds duration);
    // Takes a requested refresh: its sequence number, or none.
    std::optional<uint64_t> takeRefreshRequest();

    SteadyClock m_clock;
    std::unique_ptr<IPresetCyclingStep> m_ownStep;  // the default step; null when one was given
    IPresetCyclingStep* m_step;
    SettleWait m_settleWait;
    std::vector<SCyclingEntry> m_cyclingGroups;  // the thread's own
    std::atomic<uint64_t> m_turns{0};

    platform::Mutex m_stateMutex;  // guards the four below
    unsigned m_pauses = 0;    // pending() calls not yet resumed
    bool m_resumed = false;   // a resume before the thread's first turn is not undone
    bool m_refreshRequested = false;
    uint64_t m_resumeSeq = 0;
};
