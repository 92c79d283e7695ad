#pragma once
// The monitoring HTTP API as a sub-manager: owns the API objects and merges
// their routes into one GET and one POST map (an entry of an object built
// earlier wins). The receiver, device and health APIs, in that order. Serves no request itself.

#include <vector>

#include "monitor/HttpRoutes.h"
#include "monitor/MonitorSubModel.h"

class IHttpApiBase;

class MonitorNetworkInterface : public MonitorSubModelManagerBase {
public:
    explicit MonitorNetworkInterface(MonitorManager* owner);
    ~MonitorNetworkInterface() override;

    void createHttpApis();
    HttpRouteMap getHttpGetInterfaces() const;
    HttpRouteMap getHttpPostInterfaces() const;

private:
    std::vector<IHttpApiBase*> m_httpApis;
};
