#include "core/CoreServices.h"

#include "core/FpgaParamWrite.h"

namespace {

service::CSlot<ICoreServices>& coreSlot() {
    static auto* s = new service::CSlot<ICoreServices>(unwiredCoreServiceDefaults());  // never destroyed: used until exit
    return *s;
}

}  // namespace

service::CUnwired& unwiredCoreServices() {
    static auto* log = new service::CUnwired("core");
    return *log;
}

CUnwiredCoreServices& unwiredCoreServiceDefaults() {
    static auto* services = new CUnwiredCoreServices();  // never destroyed: used until exit
    return *services;
}

ICoreServices& coreServices() { return coreSlot().get(); }

ICoreServices* installCoreServices(ICoreServices* services) { return coreSlot().install(services); }

void CUnwiredFpgaParamWrites::writeFpgaParams(const SFpgaParamWrite&) { unwiredCoreServices().note("writeFpgaParams"); }

IFpgaParamWrites& unwiredFpgaParamWrites() {
    static CUnwiredFpgaParamWrites unwired;
    return unwired;
}
