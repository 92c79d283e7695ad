/*
 * Holds the fixed paths of the monitoring routes, binds handlers to them, and judges the text of a
 * request body before it is parsed. Both body checks run on one scanner that skips string
 * contents, so their cost is a single pass each without building a document. A handler is expected
 * to ask for the value refusal first and the depth check next, and to parse only what passes both.
 */
#include "monitor/HttpApiBase.h"

#include <httplib.h>


#include "monitor/MonitorLog.h"
#include "monitor/MonitorManager.h"

// A route id needs an entry here before it can be registered, since registerRoute looks its path
// up by id.
const std::map<int32_t, std::string>& IHttpApiBase::routeTable() {
    static const std::map<int32_t, std::string> table = {
        {kRouteReceiverInfos, "/monitor/receiver/infos"},
        {kRouteReceiverModel, "/monitor/receiver/model"},
        {kRouteDeviceMemory, "/monitor/device/memory"},
        {kRouteCheckDeviceMemory, "/monitor/check/device/memory"},
        {kRouteDeviceDisk, "/monitor/device/disk"},
        {kRouteCheckDeviceDisk, "/monitor/check/device/disk"},
        {kRouteDeviceCpu, "/monitor/device/cpu"},
        {kRouteCheckDeviceCpu, "/monitor/check/device/cpu"},
        {kRouteDeviceTemperature, "/monitor/device/temperature"},
        {kRouteCheckDeviceTemperature, "/monitor/check/device/temperature"},
        {kRouteHealthSetSettings, "/monitor/health/setSettings"},
        {kRouteHealthSettings, "/monitor/health/settings"},
        {kRouteHealthInputAlert, "/monitor/health/setBInputAlert"},
        {kRouteHealthInputSignal, "/monitor/health/setInputSignalInfo"},
        {kRouteHealthScreenFreeze, "/monitor/health/setScreenFreeze"},
        {kRouteHealthScreenBlack, "/monitor/health/setScreenBlack"},
        {kRouteHealthScreenLightZero, "/monitor/health/setScreenLightisZero"},
        {kRouteHealthCableErrorRate, "/monitor/health/setRcvCableErrorRate"},
        {kRouteHealthAlwaysDisplay, "/monitor/health/setBAlwaysDisplay"},
        {kRouteHealthConnectLayout, "/monitor/health/setRcvConnectLayout"},
        {kRouteHealthTemperature, "/monitor/health/setRcvTemperatureInfo"},
        {kRouteHealthHumidity, "/monitor/health/setRcvHumidity"},
        {kRouteHealthVoltage, "/monitor/health/setRcvVoltage"},
        {kRouteHealthPsu, "/monitor/health/setRcvPSU"},
        {kRouteHealthFan, "/monitor/health/setRcvFan"},
        {kRouteHealthEmailNotify, "/monitor/health/setBEmailNotify"},
        {kRouteHealthRecoveryNotify, "/monitor/health/setBRecoveryNotify"},
        {kRouteHealthSenderMail, "/monior/health/setSenderMail"},
        {kRouteHealthReceiverMails, "/monitor/health/setReceiverMails"},
        {kRouteHealthSendTestEmail, "/monitor/health/sendTestEmail"},
    };
    return table;
}

IHttpApiBase::IHttpApiBase(MonitorManager* owner) : m_routeTable(routeTable()), m_monitorManager(owner) {}

void IHttpApiBase::registerRoute(EMethod method, EMonitorRoute routeId, HttpHandler handler) {
    // at() throws std::out_of_range for an id without a path, so a forgotten table entry shows
    // when the object is constructed, not at the first request.
    const std::string& path = m_routeTable.at(routeId);
    HttpRouteMap& map = method == EMethod::Get ? m_getInterfaces : m_postInterfaces;
    map[path] = std::move(handler);
}

namespace {

// Calls `structural` with each character of JSON text that stands outside
// a string (a string's opening quote included); stops when it returns false.
template <typename Structural>
void scanOutsideStrings(std::string_view text, Structural structural) {
    // An escaped character never ends a string. For ["a]"] the callback sees the opening bracket,
    // the opening quote and the last bracket; the bracket inside the string and the closing quote
    // are passed over.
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
            // Once this turns false the scan stops, so a later closing bracket cannot make it true
            // again. With maxDepth 1, "[[]]" fails at its second bracket, while "[]" passes.
            within = ++depth <= maxDepth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for depth above 0 keeps a stray closing bracket from wrapping the unsigned
            // count.
            --depth;
        }
        return within;
    });
    return within;
}

// An opening bracket also stands for the first thing inside it, a colon for a member's value and a
// comma for what follows. {"a":1,"b":2} gives 5: the object, two keys and two numbers. An empty
// array or object counts one too many, so "[]" gives 2.
size_t IHttpApiBase::jsonValueCount(std::string_view text, size_t stopAfter) {
    size_t count = 0;
    bool any = false;
    scanOutsideStrings(text, [&](char c) {
        if (c == '[' || c == '{' || c == ',' || c == ':') {
            ++count;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // White space returns early so that blanks before the document are not taken for its
            // first value.
            return true;
        }
        // The first character that is not blank adds the outermost value itself: "7" gives 1, and
        // "[1,2]" gives 3.
        if (!any) {
            any = true;
            ++count;
        }
        // Counting ends just past the limit, so a result above stopAfter means only "more than
        // that", not the full number.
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
