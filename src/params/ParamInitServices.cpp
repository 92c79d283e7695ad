#include "params/ParamInitServices.h"

#include "core/workers/JobCompletion.h"

#include "platform/Locks.h"

namespace {

service::CSlot<IParamInitServices>& paramInitSlot() {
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

IParamInitServices& paramInitServices() { return paramInitSlot().get(); }

IParamInitServices* installParamInitServices(IParamInitServices* services) { return paramInitSlot().install(services); }

void setParamInitServices(std::shared_ptr<IParamInitServices> services) {
    static platform::Mutex mutex;
    static std::shared_ptr<IParamInitServices> held;
    platform::LockGuard lock(mutex);
    installParamInitServices(services.get());
    held = std::move(services);
}

bool redrawOsdAndWait(IParamInitServices& services, std::chrono::milliseconds limit) {
    // Only the OSD job's end counts.
    const std::shared_ptr<CJobDoneWait> wait = CJobDoneWait::create(EJobType_Osd);
    return services.postOsdRedraw(wait) && wait->waitFor(limit);
}
