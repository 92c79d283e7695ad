#include "protocol/PostChangeServices.h"

#include <cstring>

service::CUnwired& unwiredUploadRequests() {
    static auto* log = new service::CUnwired("upload-request");
    return *log;
}

CUnwiredUploadRequests& unwiredUploadRequestDefaults() {
    static auto* unwired = new CUnwiredUploadRequests();  // never destroyed: used until exit
    return *unwired;
}

SUploadRequest withReply(SUploadRequest request, const SReplyTarget& reply) {
    request.reply = reply;
    return request;
}
