#include "util/NetworkServices.h"

namespace {

service::CSlot<INetworkServices>& networkSlot() {
    static auto* unwired = new CUnwiredNetworkServices();             // never destroyed: used until exit
    static auto* s = new service::CSlot<INetworkServices>(*unwired);  // never destroyed: used until exit
    return *s;
}

}  // namespace

service::CUnwired& unwiredNetworkServices() {
    static auto* log = new service::CUnwired("network");
    return *log;
}

INetworkServices& networkServices() { return networkSlot().get(); }

INetworkServices* installNetworkServices(INetworkServices* services) { return networkSlot().install(services); }
