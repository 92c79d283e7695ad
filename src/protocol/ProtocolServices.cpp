/*
 * Supplies one shared set of unwired protocol services and substitutes it for a null pointer, so
 * callers get a usable reference either way.
 */
#include "protocol/ProtocolServices.h"

service::CUnwired& unwiredProtocolServices() {
    static auto* log = new service::CUnwired("protocol");
    return *log;
}

CUnwiredProtocolServices& unwiredProtocolServiceDefaults() {
    static auto* services = new CUnwiredProtocolServices();  // never destroyed: used until exit
    return *services;
}

IProtocolServices& handedProtocolServices(IProtocolServices* handed) {
    return handed != nullptr ? *handed : unwiredProtocolServiceDefaults();
}
