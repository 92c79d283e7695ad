#include "protocol/PostChangeServices.h"

#include <cstring>

namespace {

template <class Interface, class Unwired>
service::CSlot<Interface>& slotOf() {
    static auto* unwired = new Unwired();                      // never destroyed: used until exit
    static auto* s = new service::CSlot<Interface>(*unwired);  // never destroyed: used until exit
    return *s;
}

auto& saveSlot() { return slotOf<IParamSaveRequests, CUnwiredParamSaveRequests>(); }
auto& uploadSlot() { return slotOf<IUploadRequests, CUnwiredUploadRequests>(); }

}  // namespace

service::CUnwired& unwiredParamSaveRequests() {
    static auto* log = new service::CUnwired("save-request");
    return *log;
}

service::CUnwired& unwiredUploadRequests() {
    static auto* log = new service::CUnwired("upload-request");
    return *log;
}

CUnwiredUploadRequests& unwiredUploadRequestDefaults() {
    static auto* unwired = new CUnwiredUploadRequests();  // never destroyed: used until exit
    return *unwired;
}

IParamSaveRequests& paramSaveRequests() { return saveSlot().get(); }
IUploadRequests& uploadRequests() { return uploadSlot().get(); }

IParamSaveRequests* installParamSaveRequests(IParamSaveRequests* services) { return saveSlot().install(services); }
IUploadRequests* installUploadRequests(IUploadRequests* services) { return uploadSlot().install(services); }

void installPostChangeServices(const SPostChangeServices& services) {
    installParamSaveRequests(services.saves);
    installUploadRequests(services.uploads);
}

CScopedPostChangeServices::CScopedPostChangeServices(const SPostChangeServices& services) {
    m_previous.saves = installParamSaveRequests(services.saves);
    m_previous.uploads = installUploadRequests(services.uploads);
}

CScopedPostChangeServices::~CScopedPostChangeServices() { installPostChangeServices(m_previous); }

SUploadRequest withOrigin(SUploadRequest request, const SUploadOrigin& origin) {
    static_assert(sizeof(SFrameRouteHead) == sizeof(UploadRoute), "a route head is 24 bytes");
    request.requestId = origin.requestId;
    std::memcpy(request.route.data(), &origin.route, request.route.size());
    return request;
}

SUploadOrigin uploadOriginOf(const SUploadRequest& request) {
    SUploadOrigin origin;
    origin.requestId = request.requestId;
    std::memcpy(&origin.route, request.route.data(), sizeof(origin.route));
    return origin;
}
