/*
 * Holds the process-wide fallbacks that stand in when no service is handed over, so callers get a
 * usable reference instead of testing for null.
 */
#include "core/CoreServices.h"

#include "core/FpgaParamWrite.h"

service::CUnwired& unwiredCoreServices() {
    // Never deleted, so destructors running at exit can still note a call.
    static auto* log = new service::CUnwired("core");
    return *log;
}

CUnwiredCoreServices& unwiredCoreServiceDefaults() {
    static auto* services = new CUnwiredCoreServices();  // never destroyed: used until exit
    return *services;
}

ICoreServices& handedCoreServices(ICoreServices* handed) {
    return handed != nullptr ? *handed : unwiredCoreServiceDefaults();
}

void CUnwiredFpgaParamWrites::writeFpgaParams(const SFpgaParamWrite&) { unwiredCoreServices().note("writeFpgaParams"); }

IFpgaParamWrites& unwiredFpgaParamWrites() {
    static CUnwiredFpgaParamWrites unwired;
    return unwired;
}
