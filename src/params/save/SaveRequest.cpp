#include "params/save/SaveRequest.h"

service::CUnwired& unwiredParamSaveRequests() {
    static auto* log = new service::CUnwired("save-request");  // never destroyed: read by the report at exit
    return *log;
}

CUnwiredSaveRequests& unwiredSaveRequestDefaults() {
    static auto* requests = new CUnwiredSaveRequests();  // never destroyed: used until exit
    return *requests;
}

ISaveRequests& handedSaveRequests(ISaveRequests* handed) {
    return handed != nullptr ? *handed : unwiredSaveRequestDefaults();
}
