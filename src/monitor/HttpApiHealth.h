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

#include <cstdint>
#include <map>
#include <memory>
#include "platform/Locks.h"
#include <string>

#include "util/JsonTeardown.h"

#include "core/logging/LogBudget.h"
#include "monitor/HttpApiBase.h"
#include "monitor/MonitorMessages.h"

class HttpApiHealth : public IHttpApiBase {
public:
    explicit HttpApiHealth(MonitorManager* owner);
    ~HttpApiHealth() override;

    void onMonitorLoadParams(MonitorMessage::tagMonitorParams message);
    // The whole document as compact text (diagnostics and tests).
    std::string settingsText() const;

    // Bounds of the document, which goes into every parameter package: a
    // request that would pass one (or holds a longer text) is refused with
    // 405 and changes nothing; a loaded document over them is not taken.
    // With kMaxUsers held a new user is refused: stored settings are never
    // removed to make room for someone else's.
    static constexpr size_t kMaxUsers = 64;
    // Any key or string value, in a request or the document.
    static constexpr size_t kMaxTextBytes = 4096;
    // The whole document as saved (compact text).
    static constexpr size_t kMaxDocumentBytes = 512u * 1024u;
    // The mail settings ("email_address", "email_password", "smtp_server",
    // "send_port", "rcv_mails") are also refused with 405 when they hold
    // what the mail sender would refuse (monitor/MailFields.h).

private:
    enum class ERoute { SetSettings, Settings, Keys, InputSignal, Answer };
    void handle(const httplib::Request& request, httplib::Response& response, ERoute route, const char* const* keys);
    // Publishes the saved text (the document's, when empty).
    void publishSaveParamsLocked(std::string text);
    // Puts the user's new settings in place (appending a new user) when the
    // document stays within its bounds, and gives its text; false: nothing
    // changed (a new user while kMaxUsers are held is refused: what others
    // stored stays).
    bool replaceUserLocked(const std::string& userId, jsonteardown::ordered_json& settings, std::string& text);
    // The input-signal route for a present user: false when the change
    // would pass the bounds.
    bool changeInputSignalLocked(const jsonteardown::ordered_json& body, const std::string& userId, const char* const* keys);
    std::string makeUserAnswerLocked(const std::string& userId) const;

    mutable platform::Mutex m_mutex;
    std::unique_ptr<jsonteardown::ordered_json> m_settings;
};
