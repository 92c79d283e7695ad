#include "protocol/ProtocolServices.h"

namespace {

service::CSlot<IProtocolServices>& protocolSlot() {
    static auto* s = new service::CSlot<IProtocolServices>(unwiredProtocolServiceDefaults());  // never destroyed
    return *s;
}

}  // namespace

service::CUnwired& unwiredProtocolServices() {
    static auto* log = new service::CUnwired("protocol");
    return *log;
}

CUnwiredProtocolServices& unwiredProtocolServiceDefaults() {
    static auto* services = new CUnwiredProtocolServices();  // never destroyed: used until exit
    return *services;
}

IProtocolServices& protocolServices() { return protocolSlot().get(); }

IProtocolServices* installProtocolServices(IProtocolServices* services) { return protocolSlot().install(services); }

IProtocolServices& handedProtocolServices(IProtocolServices* handed) {
    return handed != nullptr ? *handed : unwiredProtocolServiceDefaults();
}
