#include "monitor/HttpApiHealth.h"

#include <httplib.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "monitor/SelfMessager.h"

using health_json = nlohmann::ordered_json;

namespace {

bool healthIsInt32(const health_json& v) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    const int64_t i = v.get<int64_t>();
    return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
}

// The update rule of one key: only an existing key of the same kind changes.
void healthCopyMember(const health_json& request, health_json& target, const char* key) {
    if (!target.is_object()) return;
    auto from = request.find(key);
    auto to = target.find(key);
    if (from == request.end() || to == target.end()) return;
    const health_json& r = *from;
    health_json& t = *to;
    if (r.is_boolean() && t.is_boolean()) {
        t = r.get<bool>();
    } else if (healthIsInt32(r) && healthIsInt32(t)) {
        t = static_cast<int32_t>(r.get<int64_t>());
    } else if (r.is_string() && t.is_string()) {
        const std::string& text = r.get_ref<const std::string&>();
        t = text.substr(0, text.find('\0'));
    } else if ((r.is_array() && t.is_array()) || (r.is_object() && t.is_object())) {
        t = r;
    }
}

// An element's key read as an integer: missing or not a 32-bit integer is 0.
int64_t healthElementInt(const health_json& element, const char* key) {
    auto it = element.find(key);
    return it != element.end() && healthIsInt32(*it) ? it->get<int64_t>() : 0;
}

struct HealthRouteSpec {
    int32_t id;
    const char* const* keys;
};

const char* const kHealthInputAlert[] = {"is_video_input_alert", nullptr};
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

HttpApiHealth::HttpApiHealth(MonitorManager* owner) : IHttpApiBase(owner), m_settings(std::make_unique<health_json>(health_json::object())) {
    MessageSubscriber<MonitorMessage::tagMonitorParams> subscriber;
    subscriber.orderMajor = 1;
    subscriber.orderMinor = 1;
    subscriber.owner = this;
    subscriber.handler = [this](MonitorMessage::tagMonitorParams& message) { onMonitorLoadParams(message); };
    SelfMessager::subscribe(monitorTopicName(kTopicMonitorInfoLoadParams), subscriber);

    auto route = [this](int32_t id, ERoute kind, const char* const* keys) {
        registerRoute(EMethod::Post, id, [this, kind, keys](const httplib::Request& request, httplib::Response& response) {
            handle(request, response, kind, keys);
        });
    };
    route(0x80200, ERoute::SetSettings, nullptr);
    route(0x80201, ERoute::Settings, nullptr);
    route(0x80202, ERoute::Keys, kHealthInputAlert);
    route(0x80203, ERoute::InputSignal, kHealthInputSignal);
    route(0x80204, ERoute::Keys, kHealthScreenFreeze);
    route(0x80205, ERoute::Keys, kHealthScreenBlack);
    route(0x80206, ERoute::Keys, kHealthLightZero);
    route(0x80207, ERoute::Keys, kHealthCable);
    route(0x80208, ERoute::Keys, kHealthAlwaysDisplay);
    route(0x80209, ERoute::Keys, kHealthConnectLayout);
    route(0x80210, ERoute::Keys, kHealthTemperature);
    route(0x80211, ERoute::Keys, kHealthHumidity);
    route(0x80212, ERoute::Keys, kHealthVoltage);
    route(0x80213, ERoute::Keys, kHealthPsu);
    route(0x80214, ERoute::Keys, kHealthFan);
    route(0x80215, ERoute::Keys, kHealthEmailNotify);
    route(0x80216, ERoute::Keys, kHealthRecoveryNotify);
    route(0x80217, ERoute::Keys, kHealthSenderMail);
    route(0x80218, ERoute::Keys, kHealthReceiverMails);
    // Answers only: no test mail is sent from here.
    route(0x80219, ERoute::Answer, nullptr);
}

HttpApiHealth::~HttpApiHealth() {
    MessageSubscriber<MonitorMessage::tagMonitorParams> subscriber;
    subscriber.owner = this;
    SelfMessager::unsubscribe(monitorTopicName(kTopicMonitorInfoLoadParams), subscriber);
}

void HttpApiHealth::onMonitorLoadParams(MonitorMessage::tagMonitorParams message) {
    if (message.isLoad == 0) return;
    health_json parsed = health_json::parse(message.params, nullptr, false);
    if (parsed.is_discarded()) return;
    if (!parsed.is_object()) parsed = health_json::object();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A fresh document: nothing of the replaced one stays behind.
    *m_settings = std::move(parsed);
}

std::string HttpApiHealth::settingsText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings->dump();
}

void HttpApiHealth::publishSaveParamsLocked() {
    MonitorMessage::tagMonitorParams message;
    message.reserved = 0;
    message.isLoad = 0;
    message.isSave = 1;
    message.params = m_settings->dump();
    SelfMessager::publish(monitorTopicName(kTopicMonitorInfoSaveParams), message);
}

std::string HttpApiHealth::makeUserAnswerLocked(const std::string& userId) const {
    health_json answer;
    answer["code"] = 20000;
    answer["message"] = "success";
    auto user = m_settings->find(userId);
    answer["data"] = user != m_settings->end() ? *user : health_json::object();
    return answer.dump();
}

void HttpApiHealth::handle(const httplib::Request& request, httplib::Response& response, ERoute route, const char* const* keys) {
    if (request.body.size() > kMaxBodyBytes) {
        refuse(response);
        return;
    }
    const health_json body = health_json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        refuse(response);
        return;
    }
    auto userField = body.find("userID");
    if (userField == body.end() || !userField->is_string()) {
        refuse(response);
        return;
    }
    const std::string& userId = userField->get_ref<const std::string&>();
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto user = m_settings->find(userId);
        const bool present = user != m_settings->end();
        switch (route) {
            case ERoute::SetSettings: {
                auto data = body.find("data");
                if (data != body.end() && data->is_object()) (*m_settings)[userId] = *data;
                answer = makeUserAnswerLocked(userId);
                publishSaveParamsLocked();
                break;
            }
            case ERoute::Keys:
                if (present) {
                    for (const char* const* key = keys; *key != nullptr; ++key) healthCopyMember(body, *user, *key);
                    publishSaveParamsLocked();
                }
                answer = makeUserAnswerLocked(userId);
                break;
            case ERoute::InputSignal: {
                health_json* signals = nullptr;
                if (present && user->is_object()) {
                    auto it = user->find("InputSignals");
                    if (it != user->end() && it->is_array() && !it->empty()) signals = &*it;
                }
                auto slot = body.find("slot_number");
                auto type = body.find("board_type");
                auto index = body.find("signal_index");
                const bool wanted = signals != nullptr && slot != body.end() && healthIsInt32(*slot) && type != body.end() &&
                                    healthIsInt32(*type) && index != body.end() && healthIsInt32(*index);
                if (wanted) {
                    for (health_json& element : *signals) {
                        if (!element.is_object()) continue;
                        if (healthElementInt(element, "slot_number") != slot->get<int64_t>() ||
                            healthElementInt(element, "board_type") != type->get<int64_t>() ||
                            healthElementInt(element, "signal_index") != index->get<int64_t>()) {
                            continue;
                        }
                        for (const char* const* key = keys; *key != nullptr; ++key) healthCopyMember(body, element, *key);
                        publishSaveParamsLocked();
                        break;
                    }
                }
                answer = makeUserAnswerLocked(userId);
                break;
            }
            case ERoute::Settings:
            case ERoute::Answer:
                answer = makeUserAnswerLocked(userId);
                break;
        }
    }
    writeAnswer(response, answer);
}
