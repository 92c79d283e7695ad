#pragma once
// The base of the monitoring HTTP API objects: the one fixed table from
// route id to path (every monitoring route of the service), the object's GET
// and POST maps of bound handlers, and the common way of reading a request
// body and writing an answer. An object fills its maps in its constructor
// and never changes them; handlers run on the HTTP server's worker threads
// and must not outlive their object.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/HttpRoutes.h"

class MonitorManager;

// Route ids of the monitoring API: every route is registered and looked up
// by its id here, its path is in routeTable().
enum EMonitorRoute : int32_t {
    kRouteReceiverInfos = 0x80100,
    kRouteReceiverModel = 0x80101,
    kRouteDeviceMemory = 0x80102,
    kRouteCheckDeviceMemory = 0x80103,
    kRouteDeviceDisk = 0x80104,
    kRouteCheckDeviceDisk = 0x80105,
    kRouteDeviceCpu = 0x80106,
    kRouteCheckDeviceCpu = 0x80107,
    kRouteDeviceTemperature = 0x80108,
    kRouteCheckDeviceTemperature = 0x80109,
    // The health-alert settings (HttpApiHealth), all POST.
    kRouteHealthSetSettings = 0x80200,
    kRouteHealthSettings = 0x80201,
    kRouteHealthInputAlert = 0x80202,
    kRouteHealthInputSignal = 0x80203,
    kRouteHealthScreenFreeze = 0x80204,
    kRouteHealthScreenBlack = 0x80205,
    kRouteHealthScreenLightZero = 0x80206,
    kRouteHealthCableErrorRate = 0x80207,
    kRouteHealthAlwaysDisplay = 0x80208,
    kRouteHealthConnectLayout = 0x80209,
    kRouteHealthTemperature = 0x80210,
    kRouteHealthHumidity = 0x80211,
    kRouteHealthVoltage = 0x80212,
    kRouteHealthPsu = 0x80213,
    kRouteHealthFan = 0x80214,
    kRouteHealthEmailNotify = 0x80215,
    kRouteHealthRecoveryNotify = 0x80216,
    kRouteHealthSenderMail = 0x80217,
    kRouteHealthReceiverMails = 0x80218,
    kRouteHealthSendTestEmail = 0x80219,
};

class IHttpApiBase {
public:
    virtual ~IHttpApiBase() = default;
    IHttpApiBase(const IHttpApiBase&) = delete;
    IHttpApiBase& operator=(const IHttpApiBase&) = delete;

    HttpRouteMap getHttpGetInterfaces() const { return m_getInterfaces; }
    HttpRouteMap getHttpPostInterfaces() const { return m_postInterfaces; }

    // The shared table, built once by the first object (thread-safe).
    static const std::map<int32_t, std::string>& routeTable();

    // The largest request body a handler reads; a longer one is refused
    // (the server refuses it before reading it, see CommManager).
    static constexpr size_t kMaxBodyBytes = 1u << 20;
    // The deepest nesting of arrays and objects a body or a stored document
    // may have: copying and writing a document recurse once per level.
    static constexpr size_t kMaxJsonDepth = 64;
    // Whether the text nests arrays and objects no deeper than maxDepth (a
    // scan of the bytes outside strings, before any parse; for well-formed
    // JSON it is the document's depth, and a text that is not JSON fails
    // its parse anyway).
    static bool jsonDepthWithin(std::string_view text, size_t maxDepth = kMaxJsonDepth);
    // The bounds every route checks before it parses a body: size and depth.
    static bool bodyWithinBounds(std::string_view body) {
        return body.size() <= kMaxBodyBytes && jsonDepthWithin(body);
    }
    // The most values (and keys) a body may make: its parse builds a node of
    // some tens of bytes for each, so a 1 MiB body of "[{},{},...]" would
    // cost tens of megabytes, whatever its bytes' bound.
    static constexpr size_t kMaxJsonValues = 100000;
    // The values and keys the text would make when parsed (counted outside
    // strings, before any parse; at least the document's for well-formed
    // JSON): each array or object, each member's key and each element
    // after a separator, and the first value.
    static size_t jsonValueCount(std::string_view text, size_t stopAfter = kMaxJsonValues);
    // The refusal of a body past kMaxJsonValues, before its parse: true
    // (413, logged, budgeted) when the request's body is past it.
    static bool refuseOverValues(const httplib::Request& request, httplib::Response& response);
    // The content type of every answer with a body (spelt as clients expect it).
    static constexpr const char* kJsonContentType = "appliation/json;charset=UTF-8";

protected:
    explicit IHttpApiBase(MonitorManager* owner);

    enum class EMethod { Get, Post };
    // Stores the handler under the path of the route id (replacing one there).
    void registerRoute(EMethod method, EMonitorRoute routeId, HttpHandler handler);

    // Sets the text as the JSON body and the status 200.
    static void writeAnswer(httplib::Response& response, const std::string& body);
    // Sets status 405 without a body.
    static void refuse(httplib::Response& response);
    // Counts a body about to be parsed (with the monitoring service's count).
    void countParse() const;

    std::map<int32_t, std::string> m_routeTable;
    MonitorManager* m_monitorManager;
    HttpRouteMap m_getInterfaces;
    HttpRouteMap m_postInterfaces;
};
