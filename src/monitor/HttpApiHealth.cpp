/*
 * Keeps one JSON object that maps each userID to that user's alert settings, and serves the POST
 * routes that read or change it. handle() does the size, parse, text and mail checks before it
 * takes the mutex. Under the lock a change is built as a separate value, put in place by
 * replaceUserLocked(), then saved and answered. The text dumped there for the size check is the
 * text that gets published. Loads come in over the message bus and swap in a whole document under
 * the same mutex. Methods ending in Locked expect the caller to hold it.
 */
#include "monitor/HttpApiHealth.h"

#include <httplib.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "core/logging/LogBudget.h"
#include "monitor/MailFields.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "platform/Locks.h"
#include "util/JsonOrderedMap.h"
#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

using health_json = jsonteardown::ordered_json;

namespace {

// Unsigned values are tested first because the library counts them as integers too: read as
// int64_t, 18446744073709551615 would become -1 and pass. A float such as 5.0 is not an integer
// here.
bool healthIsInt32(const health_json& v) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    const int64_t i = v.get<int64_t>();
    return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
}

// The update rule of one key: only an existing key of the same kind changes.
void healthCopyMember(const health_json& request, health_json& target, const char* key) {
    // A load checks only that the top level is an object, so one user's value may be of another
    // kind; that one has no keys to change.
    if (!target.is_object()) return;
    auto from = request.find(key);
    auto to = target.find(key);
    // A key missing from the request leaves the stored value alone, so a client may send only some
    // of a route's keys.
    if (from == request.end() || to == target.end()) return;
    const health_json& r = *from;
    health_json& t = *to;
    // A value of another kind is skipped without an error: true sent for a stored 50 changes
    // nothing, nor does 2147483648, and the answer then shows the old value.
    if (r.is_boolean() && t.is_boolean()) {
        t = r.get<bool>();
    } else if (healthIsInt32(r) && healthIsInt32(t)) {
        t = static_cast<int32_t>(r.get<int64_t>());
    } else if (r.is_string() && t.is_string()) {
        const std::string& text = r.get_ref<const std::string&>();
        t = text.substr(0, text.find('\0'));
    } else if ((r.is_array() && t.is_array()) || (r.is_object() && t.is_object())) {
        jsonteardown::release(t);  // the library's assignment would tear it down with a stack
        // Arrays and objects are replaced whole, not merged: a list of two addresses sent over a
        // stored list of five leaves two.
        t = r;
    }
}

// An element's key read as an integer: missing or not a 32-bit integer is 0.
int64_t healthElementInt(const health_json& element, const char* key) {
    // Because a missing key reads 0, an element without "signal_index" matches a request that asks
    // for index 0.
    auto it = element.find(key);
    return it != element.end() && healthIsInt32(*it) ? it->get<int64_t>() : 0;
}

// Whether every key and string in the value is at most the text bound
// (the value is no deeper than kMaxJsonDepth, so the walk is shallow).
bool healthTextsWithin(const health_json& value) {
    // The bound counts bytes, not characters: of characters that take three bytes in UTF-8, 1365
    // fit into 4096.
    if (value.is_string()) return value.get_ref<const std::string&>().size() <= HttpApiHealth::kMaxTextBytes;
    if (value.is_array()) {
        for (const health_json& element : value) {
            if (!healthTextsWithin(element)) return false;
        }
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Keys are bounded like values, since they are stored and dumped with the document.
            if (it.key().size() > HttpApiHealth::kMaxTextBytes || !healthTextsWithin(it.value())) return false;
        }
    }
    return true;
}

// The mail settings are what a mail notice would be sent from: a value the
// mail sender would refuse (monitor/MailFields.h) is refused when it is
// posted, never stored to fail later. Values of other kinds are the
// clients' own and are left alone.
bool healthMailValueIsSendable(const std::string& key, const health_json& value) {
    // A value that is not a string passes. On the key routes healthCopyMember() will not put it
    // over a stored string; a whole settings object keeps it as sent.
    auto textIs = [&value](EMailField field) {
        return !value.is_string() || mailfields::isValid(field, value.get_ref<const std::string&>());
    };
    if (key == "email_address") return textIs(EMailField::Address);
    if (key == "email_password") return textIs(EMailField::Password);
    if (key == "smtp_server") return textIs(EMailField::Server);
    if (key == "send_port") {
        // Port 0 and 65535 pass, 65536 and -1 are refused. Negative numbers are held as signed and
        // so reach the second test.
        if (value.is_number_unsigned()) return value.get<uint64_t>() <= 65535u;
        if (value.is_number_integer()) return value.get<int64_t>() >= 0 && value.get<int64_t>() <= 65535;
        return true;
    }
    // One bad address refuses the whole request. Elements that are not strings are not checked as
    // addresses but still count towards kMaxRecipients.
    if (key == "rcv_mails" && value.is_array()) {
        if (value.size() > mailfields::kMaxRecipients) return false;
        for (const health_json& element : value) {
            if (element.is_string() && !mailfields::isValid(EMailField::Address, element.get_ref<const std::string&>())) {
                return false;
            }
        }
    }
    return true;
}

// The mail keys of the object: the listed ones (null: every member).
bool healthMailSettingsAreSendable(const health_json& object, const char* const* keys) {
    // Nothing to check in a value that is not an object; handle() does not store such "data"
    // either.
    if (!object.is_object()) return true;
    if (keys == nullptr) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!healthMailValueIsSendable(it.key(), it.value())) return false;
        }
        return true;
    }
    for (const char* const* key = keys; *key != nullptr; ++key) {
        auto it = object.find(*key);
        if (it != object.end() && !healthMailValueIsSendable(*key, *it)) return false;
    }
    return true;
}

// Each key list must end with nullptr: the loops over it have no other stop. The lists are static
// because the registered handlers keep only the pointer.
const char* const kHealthInputAlert[] = {"is_video_input_alert", nullptr};
// The three fields that pick the element, "slot_number", "board_type" and "signal_index", are not
// listed, so this route can't change which signal an element stands for.
const char* const kHealthInputSignal[] = {"is_input_selected", "is_expect_format", "expect_width", "expect_height",
                                          "expect_frame_rate", nullptr};
const char* const kHealthScreenFreeze[] = {"is_screen_freeze_alert", nullptr};
const char* const kHealthScreenBlack[] = {"is_screen_black_alert", nullptr};
const char* const kHealthLightZero[] = {"is_screen_light_zero_alert", nullptr};
const char* const kHealthCable[] = {"is_network_cable_alert", nullptr};
const char* const kHealthAlwaysDisplay[] = {"is_alwaysdisplay_alert", nullptr};
const char* const kHealthConnectLayout[] = {"is_connect_layout_alert", nullptr};
const char* const kHealthTemperature[] = {"is_rcv_temperature_alert", "rcv_temperature_limit", nullptr};
const char* const kHealthHumidity[] = {"is_rcv_humidity_alert", "rcv_humidity_limit", nullptr};
const char* const kHealthVoltage[] = {"is_voltage1_alert", "voltage1_min", "voltage1_max",
                                      "is_voltage2_alert", "voltage2_min", "voltage2_max", nullptr};
const char* const kHealthPsu[] = {"is_power1_alert", "is_power2_alert", nullptr};
const char* const kHealthFan[] = {"is_fan_alert", nullptr};
const char* const kHealthEmailNotify[] = {"is_email_notify", "continue_time_warn", nullptr};
const char* const kHealthRecoveryNotify[] = {"is_recovery_notify", nullptr};
const char* const kHealthSenderMail[] = {"email_address", "email_password", "smtp_server", "is_ssl_on", "send_port", nullptr};
const char* const kHealthReceiverMails[] = {"rcv_mails", nullptr};

}  // namespace

// The document starts as an empty object, not null, so a dump before the first load gives {} and a
// lookup simply finds no user.
HttpApiHealth::HttpApiHealth(MonitorManager* owner) : IHttpApiBase(owner), m_settings(std::make_unique<health_json>(health_json::object())) {
    MessageSubscriber<MonitorMessage::tagMonitorParams> subscriber;
    subscriber.orderMajor = 1;
    subscriber.orderMinor = 1;
    // The destructor unsubscribes with a subscriber that has only this pointer set, so both must
    // name the same owner.
    subscriber.owner = this;
    subscriber.handler = [this](MonitorMessage::tagMonitorParams& message) { onMonitorLoadParams(message); };
    if (SelfMessager* bus = busOf(m_monitorManager)) bus->subscribe(monitorTopicName(kTopicMonitorInfoLoadParams), subscriber);

    // kind and keys are captured by value because the handlers run long after this constructor's
    // locals are gone.
    auto route = [this](EMonitorRoute id, ERoute kind, const char* const* keys) {
        registerRoute(EMethod::Post, id, [this, kind, keys](const httplib::Request& request, httplib::Response& response) {
            handle(request, response, kind, keys);
        });
    };
    // This route takes no key list: the mail check covers every member of "data", and the object
    // is stored whole.
    route(kRouteHealthSetSettings, ERoute::SetSettings, nullptr);
    route(kRouteHealthSettings, ERoute::Settings, nullptr);
    route(kRouteHealthInputAlert, ERoute::Keys, kHealthInputAlert);
    // Has its own kind because its keys sit in one element of the user's "InputSignals" array, not
    // at the top of the settings.
    route(kRouteHealthInputSignal, ERoute::InputSignal, kHealthInputSignal);
    route(kRouteHealthScreenFreeze, ERoute::Keys, kHealthScreenFreeze);
    route(kRouteHealthScreenBlack, ERoute::Keys, kHealthScreenBlack);
    route(kRouteHealthScreenLightZero, ERoute::Keys, kHealthLightZero);
    route(kRouteHealthCableErrorRate, ERoute::Keys, kHealthCable);
    route(kRouteHealthAlwaysDisplay, ERoute::Keys, kHealthAlwaysDisplay);
    route(kRouteHealthConnectLayout, ERoute::Keys, kHealthConnectLayout);
    route(kRouteHealthTemperature, ERoute::Keys, kHealthTemperature);
    route(kRouteHealthHumidity, ERoute::Keys, kHealthHumidity);
    route(kRouteHealthVoltage, ERoute::Keys, kHealthVoltage);
    route(kRouteHealthPsu, ERoute::Keys, kHealthPsu);
    route(kRouteHealthFan, ERoute::Keys, kHealthFan);
    route(kRouteHealthEmailNotify, ERoute::Keys, kHealthEmailNotify);
    route(kRouteHealthRecoveryNotify, ERoute::Keys, kHealthRecoveryNotify);
    route(kRouteHealthSenderMail, ERoute::Keys, kHealthSenderMail);
    route(kRouteHealthReceiverMails, ERoute::Keys, kHealthReceiverMails);
    // Answers only: no test mail is sent from here.
    route(kRouteHealthSendTestEmail, ERoute::Answer, nullptr);
}

// The load handler captured this pointer, so the subscription has to end with the object.
HttpApiHealth::~HttpApiHealth() {
    jsonteardown::release(*m_settings);
    MessageSubscriber<MonitorMessage::tagMonitorParams> subscriber;
    subscriber.owner = this;
    if (SelfMessager* bus = busOf(m_monitorManager)) bus->unsubscribe(monitorTopicName(kTopicMonitorInfoLoadParams), subscriber);
}

// The checks go from cheap to costly: raw length, parse, number of users, text lengths, dumped
// size. Text that does not parse leaves the current settings in place.
void HttpApiHealth::onMonitorLoadParams(MonitorMessage::tagMonitorParams message) {
    if (message.isLoad == 0) return;
    // A document no route could have stored (from an older package or a
    // restored one) is refused whole: the settings stay.
    auto refuseLoad = [&message] {
        monitorlog::write(logging::Level::error, "onMonitorLoadParams: settings of %zu bytes over the bounds, not loaded",
                          message.params.size());
    };
    if (!bodyWithinBounds(message.params)) return refuseLoad();
    health_json parsed;
    const CJsonRelease parsedGoes(parsed);
    if (!jsonteardown::parse(message.params, parsed)) return;
    // Valid JSON of another kind, such as [] or null, loads as an empty document and so clears all
    // users. m_settings has to stay an object, because the user lookups and inserts work by key.
    if (!parsed.is_object()) {
        jsonteardown::replace(parsed, health_json::object());
    }
    // The size is taken from a fresh compact dump, the form in which the document is saved later,
    // so blanks in the loaded text do not count.
    if (parsed.size() > kMaxUsers || !healthTextsWithin(parsed) || parsed.dump().size() > kMaxDocumentBytes) {
        return refuseLoad();
    }
    // The lock is taken only now: the parse and the checks work on a local value and hold up no
    // request.
    platform::LockGuard lock(m_mutex);
    // A fresh document: nothing of the replaced one stays behind.
    jsonteardown::release(*m_settings);
    std::swap(*m_settings, parsed);
}

std::string HttpApiHealth::settingsText() const {
    platform::LockGuard lock(m_mutex);
    return m_settings->dump();
}

// Called with the mutex held, so saves are published in the order of the changes. The document is
// an object and its dump has at least the two braces, which lets an empty text stand for "dump it
// here".
void HttpApiHealth::publishSaveParamsLocked(std::string text) {
    MonitorMessage::tagMonitorParams message;
    message.reserved = 0;
    message.isLoad = 0;
    message.isSave = 1;
    message.params = text.empty() ? m_settings->dump() : std::move(text);
    if (SelfMessager* bus = busOf(m_monitorManager)) bus->publish(monitorTopicName(kTopicMonitorInfoSaveParams), message);
}

// The new settings are swapped in, not copied. After success the caller's variable holds the
// user's former settings, or null for a new user, and the caller has to release them.
bool HttpApiHealth::replaceUserLocked(const std::string& userId, jsonteardown::ordered_json& settings, std::string& text) {
    auto user = m_settings->find(userId);
    const bool added = user == m_settings->end();
    // Full: the newcomer is refused; what others stored stays.
    if (added && m_settings->size() >= kMaxUsers) return false;
    // Every step that allocates comes before the document changes or can be
    // taken back without allocating (a swap, the removal of the last user):
    // a failed allocation leaves the document as it was saved.
    struct STakeBack {
        health_json& document;
        health_json& settings;
        health_json* slot = nullptr;
        bool addedLast = false;
        bool kept = false;
        // Runs at most once, either by the direct call below or from the destructor when the dump
        // throws. A null slot means nothing was swapped yet.
        void now() noexcept {
            if (kept) return;
            kept = true;
            if (slot != nullptr && addedLast) {
                jsonteardown::release(*slot);
                // The new user was appended last and the mutex keeps others from adding behind it,
                // so removing the last member removes exactly this one.
                document.erase(std::prev(document.end()));
            } else if (slot != nullptr) {
                std::swap(*slot, settings);
            }
        }
        ~STakeBack() { now(); }
    } takeBack{*m_settings, settings};
    health_json& slot = added ? (*m_settings)[userId] : *user;
    std::swap(slot, settings);
    takeBack.slot = &slot;
    takeBack.addedLast = added;
    // The bound is on the whole document, so it can be judged only with the new settings in place.
    // A dump of 524288 bytes is kept; one byte more is taken back.
    text = m_settings->dump();
    if (text.size() <= kMaxDocumentBytes) {
        // Without this mark the destructor would undo the accepted change on return.
        takeBack.kept = true;
        return true;
    }
    // Over the bound: the document goes back as it was.
    takeBack.now();
    text.clear();
    return false;
}

// An unknown user is no error: the answer has the success code and an empty object as "data".
// Called after a change, it shows the settings as they now stand.
std::string HttpApiHealth::makeUserAnswerLocked(const std::string& userId) const {
    health_json answer;
    const CJsonRelease answerGoes(answer);
    answer["code"] = 20000;
    answer["message"] = "success";
    auto user = m_settings->find(userId);
    answer["data"] = user != m_settings->end() ? *user : health_json::object();
    return answer.dump();
}

void HttpApiHealth::handle(const httplib::Request& request, httplib::Response& response, ERoute route, const char* const* keys) {
    // Bounded before the parse; every text bounded before anything is copied.
    if (refuseOverValues(request, response)) return;
    if (!bodyWithinBounds(request.body)) return refuse(response);
    countParse();
    health_json body;
    const CJsonRelease bodyGoes(body);
    if (!jsonteardown::parse(request.body, body) || !body.is_object() || !healthTextsWithin(body)) {
        return refuse(response);
    }
    // Every route needs a string "userID", even those that change nothing.
    auto userField = body.find("userID");
    if (userField == body.end() || !userField->is_string()) return refuse(response);
    // Refers to text inside body, which therefore must stay alive and unchanged until the answer
    // is made.
    const std::string& userId = userField->get_ref<const std::string&>();
    // Mail keys come inside "data" here and at the top of the body on the key routes. The
    // input-signal route has no mail keys in its list and needs no such check.
    if (route == ERoute::SetSettings) {
        auto data = body.find("data");
        if (data != body.end() && !healthMailSettingsAreSendable(*data, nullptr)) return refuse(response);
    } else if (route == ERoute::Keys && !healthMailSettingsAreSendable(body, keys)) {
        return refuse(response);
    }
    // The two routes that only read keep answering while the settings are held. The manager is
    // asked before m_mutex is taken, so its call never runs under this lock.
    if (route != ERoute::Settings && route != ERoute::Answer && m_monitorManager != nullptr &&
        m_monitorManager->storedSettingsHeld()) {
        // The held package brings its own monitoring settings when it loads:
        // a change taken now would be undone without a word.
        monitorlog::write(logging::Level::error,
                          "HttpApiHealth: settings change refused: the stored settings are held back until the "
                          "package on disk loads");
        return refuse(response);
    }
    std::string answer;
    {
        platform::LockGuard lock(m_mutex);
        auto user = m_settings->find(userId);
        // Only SetSettings can create a user. For an unknown one the other routes store and
        // publish nothing and answer with empty "data".
        const bool present = user != m_settings->end();
        std::string saved;
        switch (route) {
            case ERoute::SetSettings: {
                auto data = body.find("data");
                // Without an object in "data" nothing is stored; saved stays empty, so the
                // unchanged document is dumped and published again.
                if (data != body.end() && data->is_object()) {
                    health_json settings = *data;
                    const CJsonRelease settingsGo(settings);
                    if (!replaceUserLocked(userId, settings, saved)) return refuse(response);
                }
                answer = makeUserAnswerLocked(userId);
                publishSaveParamsLocked(std::move(saved));
                break;
            }
            case ERoute::Keys:
                if (present) {
                    // Works on a copy, because the size limit may still refuse the result. The
                    // save follows even when no key matched and the copy equals the stored
                    // settings.
                    health_json changed = *user;
                    const CJsonRelease changedGoes(changed);
                    for (const char* const* key = keys; *key != nullptr; ++key) healthCopyMember(body, changed, *key);
                    if (!replaceUserLocked(userId, changed, saved)) return refuse(response);
                    publishSaveParamsLocked(std::move(saved));
                }
                answer = makeUserAnswerLocked(userId);
                break;
            case ERoute::InputSignal:
                // A change is published inside changeInputSignalLocked(), so nothing is saved
                // here.
                if (present && !changeInputSignalLocked(body, userId, keys)) return refuse(response);
                answer = makeUserAnswerLocked(userId);
                break;
            case ERoute::Settings:
            case ERoute::Answer:
                answer = makeUserAnswerLocked(userId);
                break;
        }
    }
    // The answer is a finished text of its own, so the response is written after the lock is
    // released.
    writeAnswer(response, answer);
}

// True also covers "nothing to change": a selector missing or not a 32-bit integer, no
// "InputSignals" array, or no match. The caller then answers with the settings as stored. The user
// must exist, since at() throws otherwise.
bool HttpApiHealth::changeInputSignalLocked(const jsonteardown::ordered_json& body, const std::string& userId,
                                            const char* const* keys) {
    auto slot = body.find("slot_number");
    auto type = body.find("board_type");
    auto index = body.find("signal_index");
    if (slot == body.end() || !healthIsInt32(*slot) || type == body.end() || !healthIsInt32(*type) || index == body.end() ||
        !healthIsInt32(*index)) {
        return true;
    }
    const health_json& user = m_settings->at(userId);
    if (!user.is_object()) return true;
    auto signals = user.find("InputSignals");
    if (signals == user.end() || !signals->is_array()) return true;
    for (size_t i = 0; i < signals->size(); ++i) {
        const health_json& element = (*signals)[i];
        // All three numbers must agree; a field the element lacks counts as 0.
        if (!element.is_object() || healthElementInt(element, "slot_number") != slot->get<int64_t>() ||
            healthElementInt(element, "board_type") != type->get<int64_t>() ||
            healthElementInt(element, "signal_index") != index->get<int64_t>()) {
            continue;
        }
        // Only the first match changes, on a copy that replaces the user's
        // settings when the document stays within its bounds.
        health_json changed = user;
        const CJsonRelease changedGoes(changed);
        // The copy keeps the order of the array, so index i names the same element in it.
        for (const char* const* key = keys; *key != nullptr; ++key) healthCopyMember(body, changed["InputSignals"][i], *key);
        std::string saved;
        if (!replaceUserLocked(userId, changed, saved)) return false;
        publishSaveParamsLocked(std::move(saved));
        // The loop must end here: the replace swapped the stored settings, so signals and element
        // no longer describe them.
        return true;
    }
    return true;
}
