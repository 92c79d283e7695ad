/*
 * Keeps one pipeline of source, filter and sink for each monitored type, and runs them all
 * periodically on a thread of its own. Settings messages from the bus create a pipeline, change
 * its filter's condition or remove it. The pipeline map is guarded by m_mutex, which a pass holds
 * from start to end, so no pipeline is changed or deleted while its stages tick. Starting and
 * stopping the thread is serialized by m_threadClaim instead.
 */
#include "monitor/MonitorDataAnlyzeManager.h"

#include <chrono>

#include "core/threads/ThreadName.h"
#include "core/threads/WorkBoundary.h"
#include "monitor/DataAnlyzeStages.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace {

constexpr int32_t kAnlyzeGroupDevice = 0x150010;
constexpr int32_t kAnlyzeSrcDevice = 99;
constexpr int32_t kAnlyzeFilterCommon = 199;
constexpr int32_t kAnlyzeFilterDisk = 200;
constexpr int32_t kAnlyzeSinkMlog = 299;
// The period handed to every stage's tick. The wait between passes is m_passPeriodMs, so the
// stages are told 10000 whatever that wait is, and also from runPassNow.
constexpr uint32_t kAnlyzePeriodMs = 10000;

struct AnlyzeSubType {
    int32_t eventType;
    const char* name;
};

// The event type and name a source reports under. An unlisted type gives 0 and an empty name
// rather than an error.
AnlyzeSubType anlyzeSubTypeOf(PipelineTypeKey type) {
    static const std::map<PipelineTypeKey, AnlyzeSubType> table = {
        {{kAnlyzeGroupDevice, 0x160001}, {0x120010, "temp"}},
        {{kAnlyzeGroupDevice, 0x160002}, {0x120010, "cpuUsage"}},
        {{kAnlyzeGroupDevice, 0x160003}, {0x120010, "memoryUsage"}},
        {{kAnlyzeGroupDevice, 0x160004}, {0x120010, "diskUsage"}},
    };
    auto it = table.find(type);
    return it != table.end() ? it->second : AnlyzeSubType{0, ""};
}

}  // namespace

// The pipeline owns its stages; the m_next links between them own nothing. Stages are not stopped
// here, so the manager calls stopStages before each delete.
DataAnlyzePipeline::~DataAnlyzePipeline() {
    for (DataAnlyzeBase* stage : m_stages) delete stage;
    m_stages.clear();
}

// Has to come before addFilter and addSink: a source is linked to no earlier stage. An unknown
// kind adds nothing, which leaves the pipeline short of its three stages.
DataAnlyzePipeline& DataAnlyzePipeline::addSource(int32_t kind, MonitorManager* owner) {
    if (kind == kAnlyzeSrcDevice) {
        auto* source = new DataSrcDevice(owner);
        const AnlyzeSubType sub = anlyzeSubTypeOf(m_type);
        source->m_eventType = sub.eventType;
        source->m_subType = sub.name;
        m_stages.push_back(source);
    }
    return *this;
}

DataAnlyzePipeline& DataAnlyzePipeline::addFilter(int32_t kind, MonitorManager* owner) {
    DataAnlyzeBase* filter = nullptr;
    if (kind == kAnlyzeFilterDisk) {
        filter = new DataFilterDiskUsage(owner);
    } else if (kind == kAnlyzeFilterCommon) {
        filter = new DataFilterCommon(owner);
    }
    if (filter == nullptr) return *this;
    // Linked before the push, while back() is still the preceding stage; after it the filter would
    // point to itself.
    if (!m_stages.empty()) m_stages.back()->m_next = filter;
    m_stages.push_back(filter);
    return *this;
}

DataAnlyzePipeline& DataAnlyzePipeline::addSink(int32_t kind, MonitorManager* owner) {
    if (kind != kAnlyzeSinkMlog) return *this;
    auto* sink = new DataSinkToMLOG(owner);
    if (!m_stages.empty()) m_stages.back()->m_next = sink;
    m_stages.push_back(sink);
    return *this;
}

void DataAnlyzePipeline::run(uint32_t periodMs) {
    for (DataAnlyzeBase* stage : m_stages) stage->tick(periodMs);
}

void DataAnlyzePipeline::stopStages() {
    for (DataAnlyzeBase* stage : m_stages) stage->stop();
}

void DataAnlyzePipeline::setCondition(const std::string& condition) {
    // The filter is the middle one of exactly three stages, so the condition is dropped unless
    // source, filter and sink have all been added first.
    if (m_stages.size() != 3 || m_stages[1] == nullptr) return;
    if (auto* filter = dynamic_cast<DataFilterBase*>(m_stages[1])) filter->setCondition(condition);
}

MonitorDataAnlyzeManager::MonitorDataAnlyzeManager(MonitorManager* owner) : MonitorSubModelManagerBase(owner) {
    MessageSubscriber<MonitorMessage::tagMonitorPipelineSettings> subscriber;
    subscriber.orderMajor = 1;
    subscriber.orderMinor = 1;
    subscriber.owner = this;
    subscriber.handler = [this](MonitorMessage::tagMonitorPipelineSettings& message) { onPipelineSettings(message); };
    if (SelfMessager* bus = busOf(m_owner)) bus->subscribe(monitorTopicName(kTopicMonitorPipeline), subscriber);
    // Each row gives the source, filter and sink kinds in the order onPipelineSettings indexes
    // them. A type without a row gets no pipeline; only 0x160004 takes the disk filter.
    m_pipelineStageTable[{kAnlyzeGroupDevice, 0x160001}] = {kAnlyzeSrcDevice, kAnlyzeFilterCommon, kAnlyzeSinkMlog};
    m_pipelineStageTable[{kAnlyzeGroupDevice, 0x160002}] = {kAnlyzeSrcDevice, kAnlyzeFilterCommon, kAnlyzeSinkMlog};
    m_pipelineStageTable[{kAnlyzeGroupDevice, 0x160003}] = {kAnlyzeSrcDevice, kAnlyzeFilterCommon, kAnlyzeSinkMlog};
    m_pipelineStageTable[{kAnlyzeGroupDevice, 0x160004}] = {kAnlyzeSrcDevice, kAnlyzeFilterDisk, kAnlyzeSinkMlog};
}

MonitorDataAnlyzeManager::~MonitorDataAnlyzeManager() {
    MessageSubscriber<MonitorMessage::tagMonitorPipelineSettings> subscriber;
    subscriber.owner = this;
    // The bus's handler captures this, so the subscription ends first; then the thread is joined,
    // and only then are the pipelines it runs deleted.
    if (SelfMessager* bus = busOf(m_owner)) bus->unsubscribe(monitorTopicName(kTopicMonitorPipeline), subscriber);
    stopThread();
    platform::LockGuard lock(m_mutex);
    for (auto& [type, pipeline] : m_pipelines) {
        pipeline->stopStages();
        delete pipeline;
    }
    m_pipelines.clear();
}

void MonitorDataAnlyzeManager::enable(bool on) {
    platform::ScopedClaim claim(m_threadClaim);
    if (!on) {
        stopThread();
        return;
    }
    // Enabling twice keeps the running thread. The stop flag is cleared before a new one starts,
    // or its loop would end at once.
    if (m_anlyzeThread) return;
    m_anlyzeStop.store(false);
    m_anlyzeThread = std::make_unique<platform::Thread>([this] { analyseLoop(); });
}

void MonitorDataAnlyzeManager::stopThread() {
    // enable(false) already holds this claim when it calls here, so the claim has to admit the
    // same thread again.
    platform::ScopedClaim claim(m_threadClaim);
    if (!m_anlyzeThread) return;
    {
        // The loop tests the flag under this mutex before it waits. Setting it without the lock
        // could fall between test and wait, and the notify would be lost until the deadline. The
        // lock is released before the join, because the loop needs it to wake.
        platform::LockGuard lock(m_mutex);
        m_anlyzeStop.store(true);
    }
    m_cond.notify_all();
    if (m_anlyzeThread->joinable()) m_anlyzeThread->awaitEnd();
    m_anlyzeThread.reset();
}

// A checkFlag of 1 creates the type's pipeline or gives an existing one the new condition, 0 stops
// and deletes it, and other values change nothing.
void MonitorDataAnlyzeManager::onPipelineSettings(MonitorMessage::tagMonitorPipelineSettings message) {
    monitorlog::write(logging::Level::info, "MonitorDataAnlyzeManager PipelineType 0x%x 0x%x checkFlag:%d", message.pipelineType.group,
                      message.pipelineType.item, message.checkFlag);
    const PipelineTypeKey type{static_cast<int32_t>(message.pipelineType.group), static_cast<int32_t>(message.pipelineType.item)};
    auto row = m_pipelineStageTable.find(type);
    if (row == m_pipelineStageTable.end()) return;
    // Waits for a pass under way to finish, so a pipeline deleted below is not being run.
    platform::LockGuard lock(m_mutex);
    auto it = m_pipelines.find(type);
    if (it != m_pipelines.end()) {
        if (message.checkFlag == 1) {
            it->second->setCondition(message.condition);
        } else if (message.checkFlag == 0) {
            it->second->stopStages();
            delete it->second;
            m_pipelines.erase(it);
        }
        return;
    }
    if (message.checkFlag != 1) return;
    auto* pipeline = new DataAnlyzePipeline(type);
    pipeline->addSource(row->second[0], m_owner).addFilter(row->second[1], m_owner).addSink(row->second[2], m_owner);
    // Set before the pipeline enters the map, so its first pass already filters by it.
    pipeline->setCondition(message.condition);
    m_pipelines[type] = pipeline;
}

// Runs a pass on the caller's thread, taking turns with the loop through m_mutex. Unlike there, no
// work boundary surrounds the stages, so an exception from one reaches the caller and skips the
// remaining pipelines.
void MonitorDataAnlyzeManager::runPassNow() {
    platform::LockGuard lock(m_mutex);
    for (auto& [type, pipeline] : m_pipelines) pipeline->run(kAnlyzePeriodMs);
}

void MonitorDataAnlyzeManager::analyseLoop() {
    setThreadName("monitorAnalyse");
    while (!m_anlyzeStop.load()) {
        platform::UniqueLock lock(m_mutex);
        // Fixed once per round, so an early wake does not lengthen the wait: woken 4 s into a 10 s
        // period, the loop waits 6 s more. A changed m_passPeriodMs counts from the next round,
        // and the first pass comes one period after the start.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_passPeriodMs.load());
        while (!m_anlyzeStop.load()) {
            if (m_cond.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
        if (m_anlyzeStop.load()) return;
        for (auto& entry : m_pipelines) {
            if (m_anlyzeStop.load()) break;
            // A pass that fails (memory short) fails alone: the next check runs.
            workboundary::run("monitor analysis pass", [&entry] { entry.second->run(kAnlyzePeriodMs); });
        }
    }
}

void MonitorDataAnlyzeManager::setClock(std::function<int64_t()> clock) {
    platform::LockGuard lock(m_clockMutex);
    m_clock = std::move(clock);
}

int64_t MonitorDataAnlyzeManager::now() {
    {
        platform::LockGuard lock(m_clockMutex);
        // Called under m_clockMutex, so setClock cannot replace the function during the call. The
        // fallback counts steady-clock nanoseconds, not wall time, and a clock set here should use
        // the same unit.
        if (m_clock) return m_clock();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
