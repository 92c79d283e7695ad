#include "jobs/ProcessJobServices.h"

namespace {

service::CSlot<IProcessJobServices>& processJobSlot() {
    static auto* unwired = new CUnwiredProcessJobServices();                 // never destroyed: used until exit
    static auto* s = new service::CSlot<IProcessJobServices>(*unwired);      // never destroyed: used until exit
    return *s;
}

}  // namespace

service::CUnwired& unwiredProcessJobServices() {
    static auto* log = new service::CUnwired("jobs");
    return *log;
}

IProcessJobServices& processJobServices() { return processJobSlot().get(); }

IProcessJobServices* installProcessJobServices(IProcessJobServices* services) {
    return processJobSlot().install(services);
}
