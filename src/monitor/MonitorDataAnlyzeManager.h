#pragma once
// The threshold checks of the device API as analysis pipelines (source,
// filter, sink), built, reconfigured and removed by "MonitorPipeline"
// requests and run every ten seconds on the analysis thread while
// monitoring is on. One mutex guards the pipelines and is held for a whole
// pass, so a request waits for a running pass.

#include <array>
#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include "platform/Thread.h"
#include <utility>
#include <vector>

#include "monitor/MonitorMessages.h"
#include "monitor/MonitorSubModel.h"

class DataAnlyzeBase;

using PipelineTypeKey = std::pair<int32_t, int32_t>;  // group, item (signed order)

class DataAnlyzePipeline {
public:
    explicit DataAnlyzePipeline(PipelineTypeKey type) : m_type(type) {}
    virtual ~DataAnlyzePipeline();
    DataAnlyzePipeline(const DataAnlyzePipeline&) = delete;
    DataAnlyzePipeline& operator=(const DataAnlyzePipeline&) = delete;

    DataAnlyzePipeline& addSource(int32_t kind, MonitorManager* owner);
    DataAnlyzePipeline& addFilter(int32_t kind, MonitorManager* owner);
    DataAnlyzePipeline& addSink(int32_t kind, MonitorManager* owner);
    void run(uint32_t periodMs);
    void stopStages();
    void setCondition(const std::string& condition);

    const std::vector<DataAnlyzeBase*>& stages() const { return m_stages; }

private:
    std::vector<DataAnlyzeBase*> m_stages;
    PipelineTypeKey m_type;
};

class MonitorDataAnlyzeManager : public MonitorSubModelManagerBase {
public:
    explicit MonitorDataAnlyzeManager(MonitorManager* owner);
    ~MonitorDataAnlyzeManager() override;

    void enable(bool on) override;
    void onPipelineSettings(MonitorMessage::tagMonitorPipelineSettings message);

    // The time between passes (tests shorten it); 10 s by default.
    void setPassPeriodMs(int32_t ms) { m_passPeriodMs.store(ms); }
    // Runs every pipeline once, as a pass does (tests).
    void runPassNow();
    // The pipeline of that type, under the manager's mutex (tests): f gets
    // null when there is none.
    template <class F>
    void withPipeline(PipelineTypeKey type, F f) {
        platform::LockGuard lock(m_mutex);
        auto it = m_pipelines.find(type);
        f(it != m_pipelines.end() ? it->second : nullptr);
    }
    bool isRunning() const { return m_anlyzeThread != nullptr; }

    // The steady clock in nanoseconds that the filters' warning intervals
    // run on; tests give their own (an empty function restores the real one).
    void setClock(std::function<int64_t()> clock);
    int64_t now();

private:
    void analyseLoop();
    void stopThread();

    std::map<PipelineTypeKey, std::array<int32_t, 3>> m_pipelineStageTable;
    std::map<PipelineTypeKey, DataAnlyzePipeline*> m_pipelines;
    // Switches from several threads start and stop the thread one at a
    // time; held across the join, so a claim and not a lock.
    platform::BusyClaim m_threadClaim;
    std::unique_ptr<platform::Thread> m_anlyzeThread;
    std::atomic<bool> m_anlyzeStop{false};
    std::atomic<int32_t> m_passPeriodMs{10000};
    platform::Mutex m_mutex;
    platform::Condition m_cond;
    // Apart from m_mutex: filters read the clock inside a pass.
    platform::Mutex m_clockMutex;
    std::function<int64_t()> m_clock;
};
