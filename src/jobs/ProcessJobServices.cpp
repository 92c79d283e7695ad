/*
 * Holds the process-wide defaults for jobs handed no services: each is built on first use and
 * never freed, so callers during exit still find it.
 */
#include "jobs/ProcessJobServices.h"

service::CUnwired& unwiredProcessJobServices() {
    static auto* log = new service::CUnwired("jobs");
    return *log;
}

CUnwiredProcessJobServices& unwiredProcessJobServiceDefaults() {
    static auto* services = new CUnwiredProcessJobServices();  // never destroyed: used until exit
    return *services;
}

IProcessJobServices& handedProcessJobServices(IProcessJobServices* handed) {
    return handed != nullptr ? *handed : unwiredProcessJobServiceDefaults();
}
