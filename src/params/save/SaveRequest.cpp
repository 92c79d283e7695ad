#include "params/save/SaveRequest.h"

namespace {

service::CSlot<ISaveRequests>& saveSlot() {
    static auto* s = new service::CSlot<ISaveRequests>(unwiredSaveRequestDefaults());  // never destroyed
    return *s;
}

}  // namespace

service::CUnwired& unwiredParamSaveRequests() {
    static auto* log = new service::CUnwired("save-request");  // never destroyed: read by the report at exit
    return *log;
}

CUnwiredSaveRequests& unwiredSaveRequestDefaults() {
    static auto* requests = new CUnwiredSaveRequests();  // never destroyed: used until exit
    return *requests;
}

ISaveRequests& paramSaveRequests() { return saveSlot().get(); }

ISaveRequests* installParamSaveRequests(ISaveRequests* requests) { return saveSlot().install(requests); }
