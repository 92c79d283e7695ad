#pragma once
// The health-alert settings of the monitoring HTTP API, per user: twenty
// POST routes store a user's whole settings object, answer it, or change
// existing keys of it (a value of the same kind only; keys are never
// created). Every change publishes the whole document on
// "MonitorInfoSaveParams" (the "monitorParam" file); each loaded parameter
// package brings it back on "MonitorInfoLoadParams".
//
// Thread-safe: one mutex covers each handler's lookup, change, answer and
// save text, and the load, so every answer and save comes from one state.

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "monitor/HttpApiBase.h"
#include "monitor/MonitorMessages.h"

class HttpApiHealth : public IHttpApiBase {
public:
    explicit HttpApiHealth(MonitorManager* owner);
    ~HttpApiHealth() override;

    void onMonitorLoadParams(MonitorMessage::tagMonitorParams message);
    // The whole document as compact text (diagnostics and tests).
    std::string settingsText() const;

private:
    enum class ERoute { SetSettings, Settings, Keys, InputSignal, Answer };
    void handle(const httplib::Request& request, httplib::Response& response, ERoute route, const char* const* keys);
    void publishSaveParamsLocked();
    std::string makeUserAnswerLocked(const std::string& userId) const;

    mutable std::mutex m_mutex;
    std::unique_ptr<nlohmann::ordered_json> m_settings;
};
