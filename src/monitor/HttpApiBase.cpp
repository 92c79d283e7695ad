#include "monitor/HttpApiBase.h"

#include <httplib.h>


#include "monitor/MonitorLog.h"
#include "monitor/MonitorManager.h"

const std::map<int32_t, std::string>& IHttpApiBase::routeTable() {
    static const std::map<int32_t, std::string> table = {
        {0x80100, "/monitor/receiver/infos"},
        {0x80101, "/monitor/receiver/model"},
        {0x80102, "/monitor/device/memory"},
        {0x80103, "/monitor/check/device/memory"},
        {0x80104, "/monitor/device/disk"},
        {0x80105, "/monitor/check/device/disk"},
        {0x80106, "/monitor/device/cpu"},
        {0x80107, "/monitor/check/device/cpu"},
        {0x80108, "/monitor/device/temperature"},
        {0x80109, "/monitor/check/device/temperature"},
        {0x80200, "/monitor/health/setSettings"},
        {0x80201, "/monitor/health/settings"},
        {0x80202, "/monitor/health/setBInputAlert"},
        {0x80203, "/monitor/health/setInputSignalInfo"},
        {0x80204, "/monitor/health/setScreenFreeze"},
        {0x80205, "/monitor/health/setScreenBlack"},
        {0x80206, "/monitor/health/setScreenLightisZero"},
        {0x80207, "/monitor/health/setRcvCableErrorRate"},
        {0x80208, "/monitor/health/setBAlwaysDisplay"},
        {0x80209, "/monitor/health/setRcvConnectLayout"},
        {0x80210, "/monitor/health/setRcvTemperatureInfo"},
        {0x80211, "/monitor/health/setRcvHumidity"},
        {0x80212, "/monitor/health/setRcvVoltage"},
        {0x80213, "/monitor/health/setRcvPSU"},
        {0x80214, "/monitor/health/setRcvFan"},
        {0x80215, "/monitor/health/setBEmailNotify"},
        {0x80216, "/monitor/health/setBRecoveryNotify"},
        {0x80217, "/monior/health/setSenderMail"},
        {0x80218, "/monitor/health/setReceiverMails"},
        {0x80219, "/monitor/health/sendTestEmail"},
    };
    return table;
}

IHttpApiBase::IHttpApiBase(MonitorManager* owner) : m_routeTable(routeTable()), m_monitorManager(owner) {}

void IHttpApiBase::registerRoute(EMethod method, int32_t routeId, HttpHandler handler) {
    const std::string& path = m_routeTable.at(routeId);
    HttpRouteMap& map = method == EMethod::Get ? m_getInterfaces : m_postInterfaces;
    map[path] = std::move(handler);
}

namespace {

// Calls `structural` with each character of JSON text that stands outside
// a string (a string's opening quote included); stops when it returns false.
template <typename Structural>
void scanOutsideStrings(std::string_view text, Structural structural) {
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') inString = true;
        if (!structural(c)) return;
    }
}

}  // namespace

bool IHttpApiBase::jsonDepthWithin(std::string_view text, size_t maxDepth) {
    size_t depth = 0;
    bool within = true;
    scanOutsideStrings(text, [&](char c) {
        if (c == '[' || c == '{') {
            within = ++depth <= maxDepth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        return within;
    });
    return within;
}

size_t IHttpApiBase::jsonValueCount(std::string_view text, size_t stopAfter) {
    size_t count = 0;
    bool any = false;
    scanOutsideStrings(text, [&](char c) {
        if (c == '[' || c == '{' || c == ',' || c == ':') {
            ++count;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            return true;
        }
        if (!any) {
            any = true;
            ++count;
        }
        return count <= stopAfter;
    });
    return count;
}

bool IHttpApiBase::refuseOverValues(const httplib::Request& request, httplib::Response& response) {
    // Too deep a body is the routes' own refusal (405), found by the same
    // kind of scan.
    if (!jsonDepthWithin(request.body) || jsonValueCount(request.body) <= kMaxJsonValues) return false;
    monitorlog::write(logging::Level::error, "HttpApi %s: a body of %zu bytes makes over %zu values: refused (413)",
                      request.path.c_str(), request.body.size(), kMaxJsonValues);
    response.status = 413;
    response.body.clear();
    return true;
}

void IHttpApiBase::countParse() const {
    if (m_monitorManager != nullptr) m_monitorManager->countBodyParsed();
}

void IHttpApiBase::writeAnswer(httplib::Response& response, const std::string& body) {
    response.set_content(body, kJsonContentType);
    response.status = 200;
}

void IHttpApiBase::refuse(httplib::Response& response) {
    response.status = 405;
    response.body.clear();
}
