/*
 * Builds the HTTP API objects once, at construction, and owns them until destruction. Each getter
 * walks them in build order and returns a freshly merged route map by value, so a caller may
 * change its copy without touching the objects.
 */
#include "monitor/MonitorNetworkInterface.h"

#include "monitor/HttpApiDevice.h"
#include "monitor/HttpApiHealth.h"
#include "monitor/HttpApiReceiver.h"

MonitorNetworkInterface::MonitorNetworkInterface(MonitorManager* owner) : MonitorSubModelManagerBase(owner) {
    // The base has already stored the owner here; createHttpApis() reads it from m_owner to hand
    // it to the API objects.
    createHttpApis();
}

MonitorNetworkInterface::~MonitorNetworkInterface() {
    for (IHttpApiBase*& api : m_httpApis) {
        delete api;
        api = nullptr;
    }
    m_httpApis.clear();
}

// Build order decides which handler a path shared by two objects keeps.
void MonitorNetworkInterface::createHttpApis() {
    m_httpApis.push_back(new HttpApiReceiver(m_owner));
    m_httpApis.push_back(new HttpApiDevice(m_owner));
    m_httpApis.push_back(new HttpApiHealth(m_owner));
}

HttpRouteMap MonitorNetworkInterface::getHttpGetInterfaces() const {
    HttpRouteMap merged;
    for (const IHttpApiBase* api : m_httpApis) {
        // emplace() leaves an existing path alone, which is what gives the earlier object
        // precedence; assigning through operator[] would let the last one win.
        for (auto& [path, handler] : api->getHttpGetInterfaces()) merged.emplace(path, handler);
    }
    return merged;
}

HttpRouteMap MonitorNetworkInterface::getHttpPostInterfaces() const {
    HttpRouteMap merged;
    for (const IHttpApiBase* api : m_httpApis) {
        for (auto& [path, handler] : api->getHttpPostInterfaces()) merged.emplace(path, handler);
    }
    return merged;
}
