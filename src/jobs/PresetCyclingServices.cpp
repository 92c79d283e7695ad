/*
 * Keeps one process-wide slot for the preset-cycling operations; callers reach whatever is
 * installed there, or the unwired default.
 */
#include "jobs/PresetCyclingServices.h"

namespace {

service::CSlot<IPresetCyclingServices>& presetCyclingSlot() {
    // Built on first use and ahead of the slot, which is constructed from it.
    static auto* unwired = new CUnwiredPresetCyclingServices();              // never destroyed: used until exit
    static auto* s = new service::CSlot<IPresetCyclingServices>(*unwired);  // never destroyed: used until exit
    return *s;
}

}  // namespace

service::CUnwired& unwiredPresetCyclingServices() {
    static auto* log = new service::CUnwired("jobs");
    return *log;
}

IPresetCyclingServices& presetCyclingServices() { return presetCyclingSlot().get(); }

IPresetCyclingServices* installPresetCyclingServices(IPresetCyclingServices* services) {
    return presetCyclingSlot().install(services);
}
