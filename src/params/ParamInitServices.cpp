#include "params/ParamInitServices.h"

#include <mutex>

namespace {

service::CSlot<IParamInitServices>& slot() {
    static auto* s = new service::CSlot<IParamInitServices>(unwiredParamInitServiceDefaults());  // never destroyed
    return *s;
}

}  // namespace

service::CUnwired& unwiredParamInitServices() {
    static auto* log = new service::CUnwired("param-init");
    return *log;
}

CUnwiredParamInitServices& unwiredParamInitServiceDefaults() {
    static auto* services = new CUnwiredParamInitServices();  // never destroyed: used until exit
    return *services;
}

IParamInitServices& paramInitServices() { return slot().get(); }

IParamInitServices* installParamInitServices(IParamInitServices* services) { return slot().install(services); }

void setParamInitServices(std::shared_ptr<IParamInitServices> services) {
    static std::mutex mutex;
    static std::shared_ptr<IParamInitServices> held;
    std::lock_guard<std::mutex> lock(mutex);
    installParamInitServices(services.get());
    held = std::move(services);
}
