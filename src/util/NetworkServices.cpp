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
    static CUnwiredNetworkServices services;
    return services;
}

service::CSlot<INetworkServices>& slot() {
    static service::CSlot<INetworkServices> s(unwired());
    return s;
}

}  // namespace

service::CUnwired& unwiredNetworkServices() {
    static service::CUnwired log("network");
    return log;
}

INetworkServices& networkServices() { return slot().get(); }

INetworkServices* installNetworkServices(INetworkServices* services) { return slot().install(services); }
