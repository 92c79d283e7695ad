#include "params/ParamsServices.h"

namespace {

service::CSlot<IParamsServices>& slot() {
    static auto* s = new service::CSlot<IParamsServices>(unwiredParamsServiceDefaults());  // never destroyed
    return *s;
}

}  // namespace

service::CUnwired& unwiredParamsServices() {
    static auto* log = new service::CUnwired("params");
    return *log;
}

CUnwiredParamsServices& unwiredParamsServiceDefaults() {
    static auto* services = new CUnwiredParamsServices();  // never destroyed: used until exit
    return *services;
}

IParamsServices& paramsServices() { return slot().get(); }

IParamsServices* installParamsServices(IParamsServices* services) { return slot().install(services); }
