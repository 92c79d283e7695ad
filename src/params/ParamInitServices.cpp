/*
 * Picks between a handed service object and a shared fallback, and turns the asynchronous OSD
 * redraw into a call that blocks for a bounded time.
 */
#include "params/ParamInitServices.h"

#include "core/workers/JobCompletion.h"

service::CUnwired& unwiredParamInitServices() {
    static auto* log = new service::CUnwired("param-init");
    return *log;
}

CUnwiredParamInitServices& unwiredParamInitServiceDefaults() {
    static auto* services = new CUnwiredParamInitServices();  // never destroyed: used until exit
    return *services;
}

IParamInitServices& handedParamInitServices(IParamInitServices* handed) {
    return handed != nullptr ? *handed : unwiredParamInitServiceDefaults();
}

bool redrawOsdAndWait(IParamInitServices& services, std::chrono::milliseconds limit) {
    // Only the OSD job's end counts.
    const std::shared_ptr<CJobDoneWait> wait = CJobDoneWait::create(EJobType_Osd);
    // With nothing posted no end notice can come, so && skips a wait that would only run out the
    // limit.
    return services.postOsdRedraw(wait) && wait->waitFor(limit);
}
