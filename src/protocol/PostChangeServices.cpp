#include "protocol/PostChangeServices.h"

#include <cstring>

namespace {

template <class Interface, class Unwired>
service::CSlot<Interface>& slotOf() {
    static auto* unwired = new Unwired();                      // never destroyed: used until exit
    static auto* s = new service::CSlot<Interface>(*unwired);  // never destroyed: used until exit
    return *s;
}

auto& uploadSlot() { return slotOf<IUploadRequests, CUnwiredUploadRequests>(); }

}  // namespace

service::CUnwired& unwiredUploadRequests() {
    static auto* log = new service::CUnwired("upload-request");
    return *log;
}

CUnwiredUploadRequests& unwiredUploadRequestDefaults() {
    static auto* unwired = new CUnwiredUploadRequests();  // never destroyed: used until exit
    return *unwired;
}

IUploadRequests& uploadRequests() { return uploadSlot().get(); }

IUploadRequests* installUploadRequests(IUploadRequests* services) { return uploadSlot().install(services); }

void installPostChangeServices(const SPostChangeServices& services) {
    installUploadRequests(services.uploads);
}

CScopedPostChangeServices::CScopedPostChangeServices(const SPostChangeServices& services) {
    m_previous.uploads = installUploadRequests(services.uploads);
}

CScopedPostChangeServices::~CScopedPostChangeServices() { installPostChangeServices(m_previous); }

SUploadRequest withReply(SUploadRequest request, const SReplyTarget& reply) {
    request.reply = reply;
    return request;
}
