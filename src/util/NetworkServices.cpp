/*
 * Resolves a possibly null services pointer to a usable reference; the fallback and its call log
 * are built on first use and never freed.
 */
#include "util/NetworkServices.h"

service::CUnwired& unwiredNetworkServices() {
    static auto* log = new service::CUnwired("network");
    return *log;
}

CUnwiredNetworkServices& unwiredNetworkServiceDefaults() {
    static auto* services = new CUnwiredNetworkServices();  // never destroyed: used until exit
    return *services;
}

INetworkServices& handedNetworkServices(INetworkServices* handed) {
    return handed != nullptr ? *handed : unwiredNetworkServiceDefaults();
}
