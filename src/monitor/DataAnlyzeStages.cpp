/*
 * Turns the latest device readings into warning and recovery events. A source's tick writes one
 * reading as a JSON sample, a filter parses it and compares it with the threshold, and a sink
 * publishes the event that comes out. Each stage calls the next through m_next, so the whole chain
 * runs inside the tick. The filters remember the last warning time and state between samples,
 * which spaces out repeated warnings and reports a recovery only after the threshold was reached.
 */
#include "monitor/DataAnlyzeStages.h"

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/JsonOrderedMap.h"
#include "util/JsonTeardown.h"

#include "monitor/MonitorDataAnlyzeManager.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"

using anlyze_json = jsonteardown::ordered_json;

namespace {

// Any JSON number as a double; anything else 0.
double anlyzeNumber(const anlyze_json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Stricter than anlyzeNumber: a missing key, a text or a fractional number gives 0, and so does
// 5.0, which the parser holds as a floating-point value.
int64_t anlyzeInteger(const anlyze_json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

int64_t DataFilterBase::now() const {
    // Without an owner or an analysis manager the steady clock is read directly. The filters use
    // only differences between readings, so the clock's starting point does not matter.
    if (MonitorDataAnlyzeManager* analysis = m_owner != nullptr ? m_owner->getDataAnlyzeManager() : nullptr) {
        return analysis->now();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void DataSrcDevice::tick(uint32_t) {
    MonitorDataStorageManager* storage = m_owner != nullptr ? m_owner->getDataStorageManager() : nullptr;
    DeviceInfoStore* store = storage != nullptr ? storage->getDeviceInfoStore() : nullptr;
    // Without a store there is nothing to sample, and without a next stage nobody to take it.
    if (store == nullptr || m_next == nullptr) return;
    SDeviceCaptureInfo info;
    store->get(info);
    anlyze_json sample;
    const CJsonRelease sampleGoes(sample);
    sample["eventType"] = m_eventType;
    sample["subType"] = m_subType;
    // The sub type picks the reading. An unknown one leaves currentValue out, which
    // DataFilterCommon then reads as 0 and DataFilterDiskUsage ignores.
    if (m_subType == "temp") {
        sample["currentValue"] = info.temperature;
    } else if (m_subType == "cpuUsage") {
        sample["currentValue"] = static_cast<double>(info.cpuUsage);
    } else if (m_subType == "memoryUsage") {
        sample["currentValue"] = static_cast<double>(info.memoryUsage);
    } else if (m_subType == "diskUsage") {
        // Disk usage is a list with one object per path, the form DataFilterDiskUsage expects;
        // DataFilterCommon would read a list as 0.
        anlyze_json list = anlyze_json::array();
        const CJsonRelease listGoes(list);
        for (const auto& [path, usage] : info.diskUsage) {
            // Built in place: a temporary object's teardown would take a stack.
            anlyze_json& entry = list.emplace_back(anlyze_json::object());
            entry["path"] = path;
            entry["currentValue"] = usage;
        }
        sample["currentValue"] = std::move(list);
    }
    m_next->process(sample.dump());
}

// The interval must be an integer and the threshold a number: anything else
// (a string interval, a text threshold) leaves both settings as they were.
void DataFilterBase::setCondition(std::string condition) {
    monitorlog::write(logging::Level::warn, "setCondition:%s", condition.c_str());
    anlyze_json document;
    const CJsonRelease documentGoes(document);
    if (!jsonteardown::parse(condition, document) || !document.is_object()) return;
    auto threshold = document.find("threshold");
    auto interval = document.find("warningInterval");
    // Both fields are checked before either setting is written, so a condition applies as a whole
    // or not at all.
    if (threshold == document.end() || interval == document.end()) return;
    if (!threshold->is_number() || !interval->is_number_integer()) return;
    const int64_t seconds = interval->get<int64_t>();
    // Checked in 64 bits before narrowing: 4294967296 would otherwise become an interval of 0.
    // Zero and negative intervals pass, and then each sample at or over the threshold is due for a
    // warning.
    if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max()) return;
    m_warningInterval = static_cast<int32_t>(seconds);
    m_checkThreshold = static_cast<float>(threshold->get<double>());
    monitorlog::write(logging::Level::warn, "setCondition:m_warningInterval %d m_checkThreshold %f", m_warningInterval,
                      static_cast<double>(m_checkThreshold));
}

// The checked value sits in a nested eventMessage object, whose type is 1 for a warning and 2 for
// a recovery. The path is given only by the disk filter.
void DataFilterBase::emit(int64_t eventType, const std::string& subType, float value, int32_t state, const std::string* path) {
    if (m_next == nullptr) return;
    anlyze_json event;
    const CJsonRelease eventGoes(event);
    event["eventType"] = eventType;
    event["subType"] = subType;
    anlyze_json message;
    const CJsonRelease messageGoes(message);
    message["value"] = static_cast<double>(value);
    message["type"] = state;
    // Widening keeps the float's rounding, so a threshold set as 0.1 is written as
    // 0.10000000149011612.
    message["threshold"] = static_cast<double>(m_checkThreshold);
    if (path != nullptr) message["path"] = *path;
    event["eventMessage"] = std::move(message);
    m_next->process(event.dump());
}

// With threshold 80 and interval 300, samples of 85 at 0 s, 86 at 10 s, 70 at 20 s and 60 at 30 s
// give a warning, nothing, a recovery and nothing.
void DataFilterCommon::process(std::string text) {
    anlyze_json sample;
    const CJsonRelease sampleGoes(sample);
    if (!jsonteardown::parse(text, sample) || !sample.is_object()) return;
    const float value = static_cast<float>(anlyzeNumber(sample, "currentValue"));
    const int64_t eventType = anlyzeInteger(sample, "eventType");
    auto sub = sample.find("subType");
    const std::string subType = sub != sample.end() && sub->is_string() ? sub->get<std::string>() : std::string();
    if (value >= m_checkThreshold) {
        // Set even when the interval holds the warning back, so the next drop below the threshold
        // still reports a recovery.
        m_warnState = 1;
        const int64_t current = now();
        // The minimum stands for "never warned" and must be tested first, because subtracting it
        // from the current time would overflow. A recovery does not reset the time, so a new rise
        // within the interval stays silent.
        if (m_lastWarnTime == std::numeric_limits<int64_t>::min() ||
            static_cast<double>(current - m_lastWarnTime) / 1e9 >= static_cast<double>(m_warningInterval)) {
            m_lastWarnTime = current;
            emit(eventType, subType, value, m_warnState, nullptr);
        }
    } else if (m_warnState == 1) {
        m_warnState = 2;
        emit(eventType, subType, value, m_warnState, nullptr);
    }
}

// Applies the threshold to each path on its own, so a full disk neither delays nor clears the
// warning of another.
void DataFilterDiskUsage::process(std::string text) {
    anlyze_json sample;
    const CJsonRelease sampleGoes(sample);
    if (!jsonteardown::parse(text, sample) || !sample.is_object()) return;
    auto values = sample.find("currentValue");
    if (values == sample.end() || !values->is_array() || values->empty()) return;
    const int64_t eventType = anlyzeInteger(sample, "eventType");
    auto sub = sample.find("subType");
    const std::string subType = sub != sample.end() && sub->is_string() ? sub->get<std::string>() : std::string();
    for (const anlyze_json& element : *values) {
        if (!element.is_object()) continue;
        auto pathField = element.find("path");
        // The source always names the path; an element without one is skipped.
        if (pathField == element.end() || !pathField->is_string()) continue;
        const std::string path = pathField->get<std::string>();
        const float value = static_cast<float>(anlyzeNumber(element, "currentValue"));
        if (value >= m_checkThreshold) {
            const int64_t current = now();
            auto last = m_pathLastWarnTime.find(path);
            // The division drops the fraction: 299.9 s counts as 299 and is not yet due with an
            // interval of 300. A path without an entry has never warned and is due at once.
            const bool due = last == m_pathLastWarnTime.end() || (current - last->second) / 1000000000 >= m_warningInterval;
            m_pathWarnState[path] = 1;
            if (due) {
                m_pathLastWarnTime[path] = current;
                emit(eventType, subType, value, 1, &path);
            }
        } else {
            auto state = m_pathWarnState.find(path);
            // A path that has not reached the threshold has no entry, and one already recovered
            // holds 2, so neither reports again.
            if (state != m_pathWarnState.end() && state->second == 1) {
                state->second = 2;
                emit(eventType, subType, value, 2, &path);
            }
        }
    }
}

void DataSinkToMLOG::process(std::string text) {
    anlyze_json event;
    const CJsonRelease eventGoes(event);
    if (!jsonteardown::parse(text, event) || !event.is_object()) return;
    // An object without an event type is dropped, while one whose type is not an integer goes out
    // as type 0.
    if (event.find("eventType") == event.end()) return;
    EventData data;
    data.eventType = static_cast<int32_t>(anlyzeInteger(event, "eventType"));
    // Subscribers get the whole event text, not just its inner message.
    data.message = text;
    monitorlog::write(logging::Level::info, "DataSinkToMLOG publish eventType %d message:%s ....", data.eventType, data.message.c_str());
    // Without a bus the event is only logged.
    if (SelfMessager* bus = busOf(m_owner)) bus->publish(std::string("mlog_event"), data);
}
