#include "util/NetworkServices.h"

namespace {

class CUnwiredNetworkServices : public INetworkServices {
public:
    bool deviceNetworkInfo(SNetworkInfo&) override {
        unwiredNetworkServices().note("deviceNetworkInfo");
        return false;
    }
};

CUnwiredNetworkServices& unwired() {
    static auto* services = new CUnwiredNetworkServices();  // never destroyed: used until exit
    return *services;
}

service::CSlot<INetworkServices>& slot() {
    static auto* s = new service::CSlot<INetworkServices>(unwired());
    return *s;
}

}  // namespace

service::CUnwired& unwiredNetworkServices() {
    static auto* log = new service::CUnwired("network");
    return *log;
}

INetworkServices& networkServices() { return slot().get(); }

INetworkServices* installNetworkServices(INetworkServices* services) { return slot().install(services); }
