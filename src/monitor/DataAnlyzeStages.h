#pragma once
// The stages of an analysis pipeline: a source turns the latest device
// sample into a JSON sample text, a filter compares it with the threshold
// and turns crossings into warning (type 1) and recovery (type 2) events,
// and a sink publishes each event on "mlog_event". Stages hand each other
// complete JSON texts. All work runs on the analysis thread; a condition
// change comes under the analysis manager's mutex.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>

class MonitorManager;

class DataAnlyzeBase {
public:
    explicit DataAnlyzeBase(MonitorManager* owner) : m_owner(owner) {}
    virtual ~DataAnlyzeBase() = default;
    DataAnlyzeBase(const DataAnlyzeBase&) = delete;
    DataAnlyzeBase& operator=(const DataAnlyzeBase&) = delete;

    virtual void tick(uint32_t /*periodMs*/) {}
    virtual void stop() {}
    virtual void process(std::string /*text*/) {}

    DataAnlyzeBase* m_next = nullptr;

protected:
    MonitorManager* m_owner;
};

class DataSrcBase : public DataAnlyzeBase {
public:
    using DataAnlyzeBase::DataAnlyzeBase;
    int32_t m_eventType = 0;
    std::string m_subType;
};

// Samples the device store on every tick and drives the chain.
class DataSrcDevice : public DataSrcBase {
public:
    using DataSrcBase::DataSrcBase;
    void tick(uint32_t periodMs) override;
};

class DataFilterBase : public DataAnlyzeBase {
public:
    using DataAnlyzeBase::DataAnlyzeBase;
    // Takes "threshold" (a number) and "warningInterval" (an integer); a
    // condition without both, or of another kind, changes nothing.
    void setCondition(std::string condition);

    // The steady clock in nanoseconds: the analysis manager's.
    int64_t now() const;

    float m_checkThreshold = 0.0f;
    int32_t m_warningInterval = 300;

protected:
    // Builds the event text of a checked value and hands it on.
    void emit(int64_t eventType, const std::string& subType, float value, int32_t state, const std::string* path);
};

class DataFilterCommon : public DataFilterBase {
public:
    using DataFilterBase::DataFilterBase;
    void process(std::string text) override;

    int64_t m_lastWarnTime = std::numeric_limits<int64_t>::min();
    int32_t m_warnState = -1;
};

class DataFilterDiskUsage : public DataFilterBase {
public:
    using DataFilterBase::DataFilterBase;
    void process(std::string text) override;

    std::unordered_map<std::string, int64_t> m_pathLastWarnTime;
    std::unordered_map<std::string, int32_t> m_pathWarnState;
};

class DataSinkBase : public DataAnlyzeBase {
public:
    using DataAnlyzeBase::DataAnlyzeBase;
};

// Publishes every event as EventData on "mlog_event".
class DataSinkToMLOG : public DataSinkBase {
public:
    using DataSinkBase::DataSinkBase;
    void process(std::string text) override;
};
