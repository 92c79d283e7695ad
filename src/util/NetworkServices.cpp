#include "util/NetworkServices.h"

namespace {

service::CSlot<INetworkServices>& slot() {
    static auto* unwired = new CUnwiredNetworkServices();             // never destroyed: used until exit
    static auto* s = new service::CSlot<INetworkServices>(*unwired);  // never destroyed: used until exit
    return *s;
}

}  // namespace

service::CUnwired& unwiredNetworkServices() {
    static auto* log = new service::CUnwired("network");
    return *log;
}

INetworkServices& networkServices() { return slot().get(); }

INetworkServices* installNetworkServices(INetworkServices* services) { return slot().install(services); }
