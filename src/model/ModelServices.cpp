#include "model/ModelServices.h"

namespace {

service::CSlot<IModelServices>& modelSlot() {
    static auto* s = new service::CSlot<IModelServices>(unwiredModelServiceDefaults());  // never destroyed: used until exit
    return *s;
}

}  // namespace

service::CUnwired& unwiredModelServices() {
    static auto* log = new service::CUnwired("model");
    return *log;
}

CUnwiredModelServices& unwiredModelServiceDefaults() {
    static auto* services = new CUnwiredModelServices();  // never destroyed: used until exit
    return *services;
}

IModelServices& modelServices() { return modelSlot().get(); }

IModelServices* installModelServices(IModelServices* services) { return modelSlot().install(services); }
