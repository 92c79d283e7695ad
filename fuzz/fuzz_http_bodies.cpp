// Feeds arbitrary request bodies to every POST route of the monitoring API
// that reads JSON (threshold checks, receiving-card queries, health
// settings) and to the health settings' load, as the HTTP server's workers
// and the parameter loader would. The first byte picks the route (one past
// the last is the load), the rest is the body. Every body is either
// answered 200 with JSON or refused with 405 and no body; the health
// document, which persists from input to input, is never saved past its
// bound.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "monitor/HttpApiDevice.h"
#include "monitor/HttpApiHealth.h"
#include "monitor/HttpApiReceiver.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"

namespace {

struct SHttpBodyRoutes {
    MonitorManager* monitor = nullptr;
    HttpApiHealth* health = nullptr;
    HttpApiDevice* device = nullptr;
    HttpApiReceiver* receiver = nullptr;
    std::vector<HttpHandler> posts;  // in path order
};

// Lives for the run, as in the service.
SHttpBodyRoutes& httpBodyRoutes() {
    static SHttpBodyRoutes routes = [] {
        fuzzsupport::dataRoot();
        fuzzsupport::quietLogging();
        SHttpBodyRoutes r;
        r.monitor = new MonitorManager();
        r.health = new HttpApiHealth(r.monitor);
        r.device = new HttpApiDevice(r.monitor);
        r.receiver = new HttpApiReceiver(r.monitor);
        HttpRouteMap merged = r.health->getHttpPostInterfaces();
        for (auto& [path, handler] : r.device->getHttpPostInterfaces()) merged[path] = handler;
        for (auto& [path, handler] : r.receiver->getHttpPostInterfaces()) merged[path] = handler;
        for (auto& [path, handler] : merged) r.posts.push_back(handler);
        // Every saved text is the whole document: none may pass the bound.
        MessageSubscriber<MonitorMessage::tagMonitorParams> saves;
        saves.owner = r.health;
        saves.handler = [](MonitorMessage::tagMonitorParams& message) {
            if (message.params.size() > HttpApiHealth::kMaxDocumentBytes) __builtin_trap();
        };
        SelfMessager::subscribe(monitorTopicName(kTopicMonitorInfoSaveParams), saves);
        return r;
    }();
    return routes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SHttpBodyRoutes& routes = httpBodyRoutes();
    if (size == 0) return 0;
    const size_t pick = data[0] % (routes.posts.size() + 1);
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (pick == routes.posts.size()) {
        MonitorMessage::tagMonitorParams message;
        message.isLoad = 1;
        message.params = body;
        routes.health->onMonitorLoadParams(message);
    } else {
        httplib::Request request;
        request.method = "POST";
        request.body = body;
        httplib::Response response;
        routes.posts[pick](request, response);
        if (response.status == 200) {
            if (nlohmann::json::parse(response.body, nullptr, false).is_discarded()) __builtin_trap();
        } else if (response.status != 405 || !response.body.empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
